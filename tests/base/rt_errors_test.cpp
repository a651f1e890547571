// Run-time errors: the abort message, the end hook and the fallback handler.
#include "pelikram/base/rt_errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "pelikram/base/boolean.h"
#include "pelikram/base/build_info.h"
#include "pelikram/base/debug.h"
#include "pelikram/runtime/rt_array.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_file.h"
#include "support/death.h"

using namespace pk;

namespace {

// A zero line number leaves out the "at line" part and a null module leaves out the "of" or "in"
// part, so code 25 with neither ends right after the number. A module without a function still
// gets the parentheses, as in "M()". Code 0 has an empty name and prints "()", while -1 has no
// name at all and prints no parentheses.
TEST(AbortMessage, Formatting) {
  struct Case {
    int err, line;
    const char* mod;
    const char* fun;
    const char* expected;
  } cases[] = {
      {6, 329, "M", "F", "Aborting due to runtime error 6 (out of bounds array access) at line 329 of M::F()"},
      {25, 0, nullptr, nullptr, "Aborting due to runtime error 25"},
      {2, 0, "M", "F", "Aborting due to runtime error 2 (file not found) in M::F()"},
      {3, 12, "M", nullptr, "Aborting due to runtime error 3 (file I/O error) at line 12 of M()"},
      {13, 0, nullptr, nullptr, "Aborting due to runtime error 13 (\"termination request\" signal)"},
      {0, 0, nullptr, nullptr, "Aborting due to runtime error 0 ()"},
      {-1, 5, nullptr, nullptr, "Aborting due to runtime error -1 at line 5"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(format_FB_error_message(c.err, c.line, c.mod, c.fun), c.expected);
  // The name lookup answers null on both sides of the valid range, and RTERR_MAX itself is still
  // inside it. A new error code needs its name added together with a raised maximum, or the last
  // check fails.
  EXPECT_EQ(rt_error_name(-1), nullptr);
  EXPECT_EQ(rt_error_name(RTERR_MAX + 1), nullptr);
  EXPECT_NE(rt_error_name(RTERR_MAX), nullptr);
}

// Two names of 5000 characters each far exceed the room for the message. The result has exactly
// 1023 characters, which with the closing zero makes 1024 bytes.
TEST(AbortMessage, LongNamesAreCutInsideTheBuffer) {
  std::string huge(5000, 'm');
  std::string msg = format_FB_error_message(1, 1, huge.c_str(), huge.c_str());
  EXPECT_EQ(msg.size(), 1023u);
}

// Runs `trigger` with standard output sent to standard error, so that death
// tests can match what the process printed.
#define EXPECT_STDOUT_EXIT(statement, code, regex) \
  PK_EXPECT_EXIT(                                      \
      {                                             \
        dup2(2, 1);                                 \
        statement;                                  \
      },                                            \
      testing::ExitedWithCode(code), regex)

// File number 77 was never opened, so the read raises error 1. The module in the message is the
// bare name of this source file and the function is the TestBody that GoogleTest generates, so
// renaming the file breaks the pattern. The line number is matched loosely to let the test move.
TEST(RuntimeErrors, ReadThroughABadFileNumberEndsWithTheAbortMessage) {
  EXPECT_STDOUT_EXIT(
      {
        hook_fb_End();
        char b;
        file_get(77, 1, &b, 1);
      },
      1,
      "^ERROR: \nAborting due to runtime error 1 \\(illegal function call\\) at line [0-9]+ of "
      "rt_errors_test.cpp::TestBody\\(\\)\n\n\n$");
}

// Both bounds of the array belong to it, so with -1 to 3 the index 4 is the first one past the
// end.
TEST(RuntimeErrors, IndexOutOfRangeIsErrorSix) {
  EXPECT_STDOUT_EXIT(
      {
        hook_fb_End();
        RArray<int> a(-1, 3);
        a[4] = 1;
      },
      1, "^ERROR: \nAborting due to runtime error 6 \\(out of bounds array access\\)");
}

TEST(RuntimeErrors, NullPointerIsErrorSeven) {
  EXPECT_STDOUT_EXIT(
      {
        hook_fb_End();
        int* p = nullptr;
        rt_check_ptr(p);
      },
      1, "runtime error 7 \\(null pointer access\\)");
}

void earlier_hook() { fputs("earlier hook ran\n", stderr); }

// Both ends run in a child process, so the hooks set there never reach the other tests. The first
// pattern is anchored at both ends: the earlier hook must print exactly once, with no abort
// message beside it, since rt_end is a normal end.
TEST(EndHook, NormalEndKeepsItsCodeAndRunsTheEarlierHook) {
  PK_EXPECT_EXIT(
      {
        rt_set_end_hook(earlier_hook);
        hook_fb_End();
        hook_fb_End();  // installing twice must not make the hook call itself
        rt_end(3);
      },
      testing::ExitedWithCode(3), "^earlier hook ran\n$");
  PK_EXPECT_EXIT(
      {
        rt_set_end_hook(earlier_hook);
        hook_fb_End();
        rt_end(0);
      },
      testing::ExitedWithCode(0), "earlier hook ran");
}

// This one runs in the test process itself and calls the hook directly. fb_End_hook first has to
// give way to the hook it replaced, which is why the earlier hook is the current one again
// afterwards. The final null keeps earlier_hook from running when the test program ends.
TEST(EndHook, HookRunsOnceAndUnhookRestores) {
  rt_set_end_hook(earlier_hook);
  EXPECT_EQ(hook_fb_End(), YES);
  EXPECT_EQ(hook_fb_End(), YES);  // installing twice keeps one hook
  EXPECT_EQ(rt_get_end_hook(), &fb_End_hook);
  unhook_fb_End();
  EXPECT_EQ(rt_get_end_hook(), &earlier_hook);
  hook_fb_End();
  testing::internal::CaptureStderr();
  fb_End_hook();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "earlier hook ran\n");
  EXPECT_EQ(rt_get_end_hook(), &earlier_hook);
  rt_set_end_hook(nullptr);
}

// Here the message follows "ERROR: " on the same line. On the path without the handler a line end
// comes between them, which tells the two paths apart.
TEST(FallbackHandler, ReportsTheErrorAndEndsWithOne) {
  EXPECT_STDOUT_EXIT(
      {
        SETUP_FB_ERROR_HANDLER();
        rt_raise(RTERR_OUT_OF_BOUNDS);
      },
      1, "^ERROR: Aborting due to runtime error 6 \\(out of bounds array access\\) at line");
}

// The count in the pattern is exact: two identical lines and nothing before them, so a signal gets
// no "ERROR: " prefix.
TEST(FallbackHandler, TerminationSignalPrintsTwice) {
  EXPECT_STDOUT_EXIT(
      {
        SETUP_FB_ERROR_HANDLER();
        rt_raise(RTERR_SIGTERM);
      },
      1, "^(Aborting due to runtime error 13 [^\n]*\n){2}$");
}

TEST(FallbackHandler, QuitSignalPrintsTwiceAndIsNoBug) {
  EXPECT_STDOUT_EXIT(
      {
        SETUP_FB_ERROR_HANDLER();
        rt_raise(RTERR_SIGQUIT);
      },
      1, "^(Aborting due to runtime error 15 [^\n]*\n){2}$");
}

// The clean-up prints (into the buffer, no line end) and then fails: what it
// printed still comes out before the process ends.
void raise_again() {
  fputs("cleaning up", stdout);
  // Raised while the first error is still being handled, which is what makes the handler give up.
  rt_raise(RTERR_NULL_PTR);
}

// Exit code 99 sets a failure inside the handling apart from the ordinary code 1. The pattern ends
// right after "cleaning up", so the second error, the null pointer, gets no message of its own.
TEST(FallbackHandler, ErrorWhileHandlingEndsWith99) {
  EXPECT_STDOUT_EXIT(
      {
        SETUP_FB_ERROR_HANDLER();
        CLEANUP_FUNCTION = raise_again;
        rt_raise(RTERR_FILE_IO);
      },
      99, "^ERROR: Aborting due to runtime error 3 [^\n]*\ncleaning up$");
}

// The handler is shared by the whole process, so the test removes it at the end; otherwise a later
// test would start with it installed.
TEST(FallbackHandler, RemovedHandlerLeavesTheAbortPath) {
  SETUP_FB_ERROR_HANDLER();
  EXPECT_NE(rt_get_error_handler(), nullptr);
  REMOVE_FB_ERROR_HANDLER();
  EXPECT_EQ(rt_get_error_handler(), nullptr);
  // Once removed, it can be set up again.
  SETUP_FB_ERROR_HANDLER();
  EXPECT_NE(rt_get_error_handler(), nullptr);
  REMOVE_FB_ERROR_HANDLER();
  EXPECT_EQ(rt_get_error_handler(), nullptr);
}

void host_handler() {}

// Setting up again, as a second subsystem starting might, leaves alone a
// handler the host installed in between.
TEST(FallbackHandler, SettingUpAgainKeepsAHandlerInstalledSince) {
  SETUP_FB_ERROR_HANDLER();
  // Kept to compare with later, as the handler's own name is not used here.
  RtErrorHandler ours = rt_get_error_handler();
  rt_set_error_handler(host_handler);
  SETUP_FB_ERROR_HANDLER();
  EXPECT_EQ(rt_get_error_handler(), &host_handler);
  REMOVE_FB_ERROR_HANDLER();
  SETUP_FB_ERROR_HANDLER();  // after removal it is installed anew
  EXPECT_EQ(rt_get_error_handler(), ours);
  REMOVE_FB_ERROR_HANDLER();
}

// The call returns to its caller, unlike the fatal reports, so its output can be captured in this
// process.
TEST(LowlevelError, ShowsTheMessageBox) {
  testing::internal::CaptureStderr();
  LOWLEVEL_ERROR("no SSE2");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PELIKRAM Error\nno SSE2\n");
}

TEST(BuildInfo, StringsAreComposedFromTheBuildValues) {
  EXPECT_GT(VERSION_DATE, 20000000);
  EXPECT_EQ(SHORT_VERSION, "PELIKRAM " + VERSION_BRANCH + " " + std::to_string(VERSION_DATE));
  std::string date_rev = std::to_string(VERSION_DATE) + "." + std::to_string(VERSION_REVISION);
  // rfind with position 0 matches only at the very start, so this checks a prefix. What lies
  // between the prefix and the part checked next is left open, since it depends on the build.
  EXPECT_EQ(LONG_VERSION.rfind("PELIKRAM " + VERSION_BRANCH + " " + date_rev + " ", 0), 0u)
      << LONG_VERSION;
  EXPECT_NE(LONG_VERSION.find(" " + VERSION_ARCH + " SSE2 buildname=" + VERSION_BUILDNAME +
                              "  Built on "),
            std::string::npos)
      << LONG_VERSION;
  EXPECT_EQ(VERSION_BUILD.rfind(date_rev + " ", 0), 0u);
  EXPECT_EQ(VERSION_RELEASE_TAG, "-" + VERSION_BRANCH);
  EXPECT_EQ(VERSION_BRANCH_REVISION, VERSION_REVISION);
  // These two hold their initial values only as long as nothing in this test program sets them.
  EXPECT_EQ(PROGRAM_START_TIMER, 0.0);
  EXPECT_TRUE(EXENAME.empty());
}

}  // namespace
