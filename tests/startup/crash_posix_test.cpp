// Crash handling on POSIX: every kind of crash signal with the real
// backtrace library's report, faults inside the handlers, links at the
// report's name, the signal handlers themselves, and the location file
// under the XDG configuration directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "crash_installation.h"
#include "pelikram/base/boolean.h"
#include "pelikram/base/build_info.h"
#include "pelikram/startup/crash_handling.h"
#include "startup_testing.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace pk;
namespace fs = std::filesystem;
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::write_file;

namespace {

using namespace crashtest;

// ---- The backtrace library ----

struct CrashKind {
  const char* kind;
  const char* signal;    // the report's signal line starts so
  const char* function;  // a frame of the report names it
};

// The report's time line: the time in UTC, every field at its full width,
// within a minute of now.
void expect_time_is_now(const std::string& line) {
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
      << line;
  std::tm tm{};
  ASSERT_EQ(sscanf(line.c_str(), "Time: %d-%d-%d %d:%d:%d UTC", &tm.tm_year, &tm.tm_mon,
                   &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec), 6) << line;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  EXPECT_LE(std::abs(static_cast<double>(timegm(&tm) - time(nullptr))), 60.0) << line;
}

TEST_F(Installation, EveryKindOfCrashEndsWithExitCodeOneAndAReport) {
  with_backtrace_library();
  const CrashKind kinds[] = {
      {"segv", "Signal: 11 SIGSEGV (segmentation violation), code 1, address 0x0000000000000010",
       "crash_with_bad_write()"},
      {"call", "Signal: 11 SIGSEGV", "crash(std::"},
      {"ill", "Signal: 4 SIGILL", "crash_with_illegal_instruction()"},
      {"fpe", "Signal: 8 SIGFPE", "crash_with_division()"},
      {"bus", "Signal: 7 SIGBUS", "crash_with_bus_error()"},
      {"stack", "Signal: 11 SIGSEGV", "recurse_forever(int)"},
      {"trap", "Signal: 5 SIGTRAP", "crash(std::"},  // the calls down to raise are tail calls
  };
  write_file(work("opened.qmu"), "CBMF");
  const bool probe_has_debug_info = sttest::has_debug_info(PK_STARTUP_PROBE);
  for (const CrashKind& k : kinds) {
    fs::remove(work("crash-report.txt"));
    sttest::Result r = probe({"crash", k.kind, "--open", work("opened.qmu")});
    EXPECT_EQ(r.code, 1) << k.kind << r.err;
    EXPECT_EQ(r.out, std::string("crashing=") + k.kind + "\n");
    EXPECT_EQ(r.err, kMessageWithReport) << k.kind;
    std::string report = read_file(work("crash-report.txt"));
    const bool breakpoint = std::string(k.kind) == "trap";
    EXPECT_TRUE(contains(report, breakpoint ? "==== Backtrace ====\n" : "==== Crash report ====\n"))
        << k.kind;
    EXPECT_TRUE(contains(report, "\nBuild: " + LONG_VERSION + "\n")) << report;
    EXPECT_TRUE(contains(report, "Program: " + bin_ + "/startup_probe (pid ")) << report;
    EXPECT_TRUE(contains(report, std::string("\n") + k.signal)) << report;
    expect_time_is_now(line_with(report, "Time: "));
    EXPECT_TRUE(
        sttest::has_line(report, "  " + work("opened.qmu") + "  (opened %.% s after start)"))
        << report;
    if (symbolizer()) {
      // The frame is named, with its source file and line where the probe
      // carries debug information (as the tools, in every build type).
      std::string frame = line_with(report, k.function);
      EXPECT_TRUE(sttest::matches(frame, probe_has_debug_info ? "#%*0x* in * at *.cpp:% [*]"
                                                              : "#%*0x* in * [*]"))
          << k.kind << "\n" << report;
    }
  }
}

// A link planted at the report's name does not lead the report elsewhere.
TEST_F(Installation, TheReportIsNeverWrittenThroughALink) {
  with_backtrace_library();
  const std::string victim = root_.file("victim.txt");
  pk_test::write_file(victim, "untouched");
  ASSERT_EQ(symlink(victim.c_str(), work("crash-report.txt").c_str()), 0);
  sttest::Result r = probe({"backtrace"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(victim), "untouched");
}

TEST_F(Installation, AFaultInsideTheHandlersEndsTheProcessInsteadOfLooping) {
  with_backtrace_library();
  for (const char* cmd : {"crash-in-filter", "crash-in-report"}) {
    sttest::Result r = probe({cmd});
    EXPECT_EQ(r.code, 128 + SIGSEGV) << cmd;
    EXPECT_EQ(r.out, "crashing=segv\n") << cmd;
  }
}

// ---- In this process ----

int32_t g_filter_calls = 0;
int count_filter(const CrashInfo&) {
  ++g_filter_calls;
  return CRASH_CONTINUE;
}

TEST(CrashHandler, BreakpointsContinueAndRemovalRestoresThePreviousHandlers) {
  struct sigaction before;
  ASSERT_EQ(sigaction(SIGTRAP, nullptr, &before), 0);
  ASSERT_TRUE(os_install_crash_handler(count_filter));
  struct sigaction during;
  sigaction(SIGTRAP, nullptr, &during);
  EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
  os_raise_breakpoint();
  os_raise_breakpoint();
  EXPECT_EQ(g_filter_calls, 2);
  os_remove_crash_handler();
  struct sigaction after;
  sigaction(SIGTRAP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
}

TEST(CrashRptLocation, UnderTheConfigDirectoryWhenItIsAbsolute) {
  struct Case {
    const char* config;  // XDG_CONFIG_HOME; null: unset
    const char* home;    // HOME; null: unset
    std::string file;
  } cases[] = {
      {"/cfg", "/home/x", "/cfg/PELIKRAM/crashrpt_loc_api1.txt"},
      {"/cfg", nullptr, "/cfg/PELIKRAM/crashrpt_loc_api1.txt"},
      {"", "/home/x", "/home/x/.config/PELIKRAM/crashrpt_loc_api1.txt"},
      {nullptr, "/home/x", "/home/x/.config/PELIKRAM/crashrpt_loc_api1.txt"},
      // A relative folder is passed over as the base directory rules say.
      {"cfg", "/home/x", "/home/x/.config/PELIKRAM/crashrpt_loc_api1.txt"},
      // Resolved against the current folder or the root: none at all.
      {"cfg", "home", ""},
      {nullptr, "", ""},
      {nullptr, nullptr, ""},
      {"./cfg", "../home", ""},
  };
  for (const Case& c : cases) {
    pk_test::EnvVar config("XDG_CONFIG_HOME", c.config);
    pk_test::EnvVar home("HOME", c.home);
    EXPECT_EQ(crashrpt_location_file(), c.file)
        << (c.config ? c.config : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
