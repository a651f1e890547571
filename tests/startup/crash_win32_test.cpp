// Crash handling on Windows: the unhandled-exception filter ends a crashing
// probe with the crash message and exit code 1 for every kind of exception,
// with the fake exchndl.dll's filter reporting first; a fault inside the
// filter; breakpoints in this process; the location file under %APPDATA%.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash_installation.h"
#include "pelikram/os/crash.h"
#include "pelikram/os/sysinfo.h"
#include "pelikram/startup/crash_handling.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::read_file;

namespace {

using namespace crashtest;

TEST_F(Installation, EveryKindOfExceptionEndsWithExitCodeOneTheMessageAndAReport) {
  with_backtrace_library();
  struct Case {
    const char* kind;
    const char* code;  // as the fake library's report names it
  } cases[] = {
      {"segv", "c0000005"}, {"call", "c0000005"}, {"ill", "c000001d"}, {"fpe", "c0000094"},
      {"bus", "c0000006"},  {"stack", "c00000fd"}, {"trap", "80000003"},
  };
  for (const Case& c : cases) {
    // Under Wine a stack overflow ends the process before any exception
    // filter runs (the same in the other thread's test).
    if (get_wine_version() && std::string(c.kind) == "stack") continue;
    std::filesystem::remove(work("crash-report.txt"));
    sttest::Result r = probe({"crash", c.kind});
    EXPECT_EQ(r.code, 1) << c.kind << r.err;
    EXPECT_EQ(r.out, std::string("crashing=") + c.kind + "\n");
    EXPECT_EQ(r.err, kMessageWithReport) << c.kind;
    EXPECT_EQ(read_file(work("crash-report.txt")),
              std::string("fake exchndl report: exception 0x") + c.code + "\n")
        << c.kind;
  }
  // Without any crash library the filter alone ends it.
  std::filesystem::remove(bin_ + "\\" + EXCHNDL_LIB_NAME);
  sttest::Result r = probe({"crash", "ill"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kMessageWithout);
}

// exchndl is told its report file at start-up, and again whenever a host
// opens or closes its debug log.
TEST_F(Installation, ExchndlIsToldWhereToWriteItsReport) {
  with_backtrace_library();
  const std::string log = work("host_debug.txt");
  sttest::Result r = probe({"init", "--log", log, "--close-log"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake_exchndl_log(),
            "exchndl loaded\n"
            "ExcHndlSetLogFileNameA crash-report.txt\n"
            "ExcHndlSetLogFileNameA " + log + "\n"
            "ExcHndlSetLogFileNameA crash-report.txt\n");
  EXPECT_TRUE(contains(r.out, "\ndrmingw=-1\n")) << r.out;
}

TEST_F(Installation, AFaultInsideTheFilterEndsTheProcessInsteadOfLooping) {
  sttest::Result r = probe({"crash-in-filter"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "crashing=segv\n");
  EXPECT_EQ(r.err, "");
}

int g_filter_calls = 0;
int count_filter(const CrashInfo& info) {
  ++g_filter_calls;
  EXPECT_EQ(info.kind, CrashKind::BREAKPOINT);
  EXPECT_EQ(static_cast<DWORD>(info.signal), static_cast<DWORD>(EXCEPTION_BREAKPOINT));
  return CRASH_CONTINUE;
}

LONG WINAPI earlier_filter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

TEST(CrashHandler, BreakpointsContinueAndRemovalRestoresThePreviousFilter) {
  LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(earlier_filter);
  ASSERT_TRUE(os_install_crash_handler(count_filter));
  os_raise_breakpoint();
  os_raise_breakpoint();
  EXPECT_EQ(g_filter_calls, 2);
  os_remove_crash_handler();
  EXPECT_EQ(SetUnhandledExceptionFilter(before), earlier_filter);
}

TEST(CrashRptLocation, UnderTheApplicationDataFolderWhenItIsAbsolute) {
  struct Case {
    const char* appdata;  // null: unset
    std::string file;
  } cases[] = {
      {"C:\\Users\\someone\\AppData\\Roaming",
       "C:\\Users\\someone\\AppData\\Roaming\\PELIKRAM\\crashrpt_loc_api1.txt"},
      {"d:/profiles/x", "d:/profiles/x\\PELIKRAM\\crashrpt_loc_api1.txt"},
      {"\\\\server\\home", "\\\\server\\home\\PELIKRAM\\crashrpt_loc_api1.txt"},
      // Each of these would put the file where the current drive or folder
      // says, the drive's root for an unset one.
      {nullptr, ""},
      {"", ""},
      {"AppData", ""},
      {"\\Users\\someone", ""},
      {"C:relative", ""},
      {"\\\\\\x", ""},
  };
  for (const Case& c : cases) {
    pk_test::EnvVar appdata("APPDATA", c.appdata);
    EXPECT_EQ(crashrpt_location_file(), c.file) << (c.appdata ? c.appdata : "(unset)");
  }
}

}  // namespace
