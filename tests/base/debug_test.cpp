// The console reporting sink: prefixes and print zones, cutting, one-time
// messages, hooks and the fatal paths.
#include "pelikram/base/debug.h"
#include "support/death.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace pk;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Calls debugc itself, not the installed hook, so the result is the sink's own text. Pass only
// levels below the fatal ones: a fatal report ends the process, and the capture with it.
std::string sink_output(ErrorLevel level, const char* msg) {
  CaptureStdout();
  debugc(level, msg);
  return GetCapturedStdout();
}

TEST(ConsoleSink, PrefixesArePaddedToPrintZones) {
  // Prefixes are filled up to 14-character zones: "ERROR: " is 7 characters plus 7 spaces, "(BUG)
  // " is 6 plus 8. A bug carries both, so its text starts at column 28, counted from 0.
  const std::string error = "ERROR: " + std::string(7, ' ');
  const std::string bug = "(BUG) " + std::string(8, ' ') + error;
  struct Case {
    ErrorLevel level;
    std::string prefix;
  } cases[] = {
      {errInfo, ""},       {errShowInfo, ""}, {errDebug, ""},        {errShowDebug, ""},
      {errError, error},   {errBug, bug},     {errShowError, error}, {errShowBug, bug},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sink_output(c.level, "text"), c.prefix + "text\n") << "level " << c.level;
}

TEST(ConsoleSink, ThrowErrorAddsTheSourceLocation) {
  CaptureStdout();
  _throw_error(errError, "some/file.cpp", 445, "value %d of %s", 7, "x");
  EXPECT_EQ(GetCapturedStdout(),
            "ERROR:        On line 445 in some/file.cpp: value 7 of x\n");
  CaptureStdout();
  // A null file name drops the whole location, so the 445 passed beside it does not appear.
  _throw_error(errDebug, nullptr, 445, "value %d", 7);
  EXPECT_EQ(GetCapturedStdout(), "value 7\n");
}

TEST(ConsoleSink, ThrowErrorCutsAt254Characters) {
  std::string longtext(1000, 'a');
  CaptureStdout();
  _throw_error(errInfo, nullptr, 0, "%s", longtext.c_str());
  EXPECT_EQ(GetCapturedStdout(), std::string(254, 'a') + "\n");
  // The location prefix counts toward the limit.
  std::string longname(300, 'f');
  CaptureStdout();
  _throw_error(errInfo, longname.c_str(), 1, "%s", "tail");
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.substr(0, 11), "On line 1 i");
  // A prefix longer than the limit leaves no room for any of the message.
  EXPECT_EQ(out, "On line 1 in " + longname.substr(0, 241) + "\n");
}

// These two routes skip the zones: showbug writes its prefixes with single spaces, and showerror
// writes the text with no prefix.
TEST(ConsoleSink, BugThroughShowbugHasNoPadding) {
  CaptureStdout();
  showbug("broken");
  EXPECT_EQ(GetCapturedStdout(), "(BUG) ERROR: broken\n");
  CaptureStdout();
  showerror("plain");
  EXPECT_EQ(GetCapturedStdout(), "plain\n");
}

TEST(ConsoleSink, OnetimeMessagesPrintOnceAndCompareCaseSensitively) {
  CaptureStdout();
  ONETIME_DEBUG(errError, "only once");
  ONETIME_DEBUG(errError, "only once");
  ONETIME_DEBUG(errInfo, "Only Once");
  EXPECT_EQ(GetCapturedStdout(), "ERROR:        only once\nOnly Once\n");
  size_t n;
  const std::string* list = silenced_messages(&n);
  // Other tests in the process may have silenced messages earlier, so a lower bound and the newest
  // entry are checked, not the exact count.
  ASSERT_GE(n, 2u);
  EXPECT_EQ(list[n - 1], "Only Once");
}

// The level given is errError, yet no prefix is printed. A null context also drops the ": "
// separator.
TEST(ConsoleSink, ReporterrWithAndWithoutContext) {
  CaptureStdout();
  REPORTERR("bad value", errError, "settings.ini");
  REPORTERR("bad value", errError, nullptr);
  EXPECT_EQ(GetCapturedStdout(), "settings.ini: bad value\nbad value\n");
}

TEST(ConsoleSink, NamedOperations) {
  CaptureStdout();
  DEBUG("d");
  DEBUGINFO("i");
  EARLY_DEBUGINFO("never shown");
  VISIBLE_DEBUG("v");
  DEBUGERROR("e");
  EXPECT_EQ(GetCapturedStdout(), "d\ni\nv\nERROR:        e\n");
}

std::string g_hooked;
// Records into a global because a hook is a plain function pointer with no state of its own.
void record_hook(ErrorLevel level, const char* msg) {
  g_hooked += std::to_string(level) + ":" + msg + ";";
}

TEST(DebugHook, ReplacedAndRestoredByNull) {
  g_hooked.clear();
  set_debug_hook(record_hook);
  PK_REPORT(errBug, "n=%d", 5);
  EXPECT_EQ(g_hooked, "6:n=5;");
  // Null does not leave the program without a hook: it puts debugc back, which later tests in this
  // process rely on.
  set_debug_hook(nullptr);
  EXPECT_EQ(get_debug_hook(), &debugc);
  CaptureStdout();
  PK_REPORT(errInfo, "back");
  EXPECT_EQ(GetCapturedStdout(), "back\n");
  EXPECT_EQ(g_hooked, "6:n=5;");
}

void cleanup_note() { fputs("cleanup ran\n", stderr); }

TEST(FatalReports, EndWithExitCodeOne) {
  PK_EXPECT_EXIT(FATALERROR(""), testing::ExitedWithCode(1), "^$");
  // Reports go to standard output while the death test matches standard error, so the child first
  // points descriptor 1 at descriptor 2. The call above skips that step and therefore expects
  // empty text.
  PK_EXPECT_EXIT(
      {
        dup2(2, 1);
        FATALERROR("gone");
      },
      testing::ExitedWithCode(1), "^ERROR: gone\n$");
  // The message must come out before the clean-up runs. A fatal bug gets a plain "ERROR: ",
  // without "(BUG)" or zone padding. CLEANUP_FUNCTION is changed in the child process alone.
  PK_EXPECT_EXIT(
      {
        CLEANUP_FUNCTION = cleanup_note;
        dup2(2, 1);
        PK_REPORT(errFatalBug, "impossible %d", 3);
      },
      testing::ExitedWithCode(1), "^ERROR: impossible 3\ncleanup ran\n$");
  PK_EXPECT_EXIT(
      {
        dup2(2, 1);
        debugc(errDie, "dead");
      },
      testing::ExitedWithCode(1), "^ERROR: dead\n$");
}

// A host hook that shows the report and returns, as a logging hook would.
void returning_hook(ErrorLevel level, const char* msg) { fprintf(stderr, "hook %d: %s\n", level, msg); }

// However a fatal report is made, the process ends after the hook: the code
// that made it never goes on, even when the hook returns.
TEST(FatalReports, EndTheProcessEvenWhenTheHookReturns) {
  struct Case {
    const char* name;
    // Held as a callable so that the report is made inside the child and not while the table is
    // built.
    std::function<void()> report;
    const char* expected;  // on stderr
  } cases[] = {
      {"throw_error", [] { _throw_error(errFatalError, nullptr, 0, "fatal %d", 1); }, "^hook 9: fatal 1\n$"},
      {"PK_ERR", [] { PK_ERR(errFatalBug, "fatal bug"); }, "^hook 10: On line [0-9]+ in .*: fatal bug\n$"},
      {"PK_REPORT", [] { PK_REPORT(errDie, "die"); }, "^hook 11: die\n$"},
      {"PK_FATAL", [] { PK_FATAL_REPORT(errFatalBug, "never returns"); }, "^hook 10: never returns\n$"},
      {"PK_FATAL below fatal", [] { PK_FATAL_REPORT(errError, "raised"); }, "^hook 9: raised\n$"},
  };
  for (const Case& c : cases) {
    // The closing $ of the expected text does the work: had the report returned, the extra line
    // would break the match. PK_FATAL_REPORT with errError reaches the hook as level 9, the level
    // of errFatalError.
    PK_EXPECT_EXIT(
        {
          set_debug_hook(returning_hook);
          c.report();
          fputs("went on after the report\n", stderr);
        },
        testing::ExitedWithCode(1), c.expected)
        << c.name;
  }
  // Reports below the fatal levels return to their caller.
  PK_EXPECT_EXIT(
      {
        set_debug_hook(returning_hook);
        PK_REPORT(errShowBug, "not fatal");
        fputs("went on\n", stderr);
        exit(0);
      },
      testing::ExitedWithCode(0), "^hook 8: not fatal\nwent on\n$");
}

void fatal_cleanup() {
  fputs("cleanup ran\n", stderr);
  fflush(stderr);  // the Windows C library buffers a redirected stderr
  // This second fatal report must not start the clean-up again, or the two would call each other
  // without end.
  FATALERROR("again");
}

TEST(FatalReports, AFatalReportDuringTheCleanUpEndsAtOnce) {
  PK_EXPECT_EXIT(
      {
        CLEANUP_FUNCTION = fatal_cleanup;
        dup2(2, 1);
        FATALERROR("first");
      },
      testing::ExitedWithCode(1), "^ERROR: first\ncleanup ran\nERROR: again\n$");
}

void buffered_cleanup() { fputs("cleanup ran", stdout); }  // no line end: still buffered
void end_at_once() { _Exit(3); }

// What the report and the clean-up printed is out before the at-exit
// handlers run, so a handler that ends the process at once loses none of it.
TEST(FatalReports, OutputIsOutBeforeTheAtExitHandlersRun) {
  PK_EXPECT_EXIT(
      {
        dup2(2, 1);
        CLEANUP_FUNCTION = buffered_cleanup;
        atexit(end_at_once);
        FATALERROR("gone");
      },
      testing::ExitedWithCode(3), "^ERROR: gone\ncleanup ran$");
}

TEST(SystemHelpers, MessageBoxPrintsTitleAndTextOnStderr) {
  testing::internal::CaptureStderr();
  error_message_box("Something broke");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PELIKRAM Error\nSomething broke\n");
}

}  // namespace
