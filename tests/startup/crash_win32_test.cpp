// Crash handling on Windows: the unhandled-exception filter ends a crashing
// probe with the crash message and exit code 1 for every kind of exception,
// with the fake exchndl.dll's filter reporting first; a fault inside the
// filter; breakpoints in this process; the location file under %APPDATA%.
#include <windows.h>

#include <cpuid.h>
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

// True under qemu's user-mode emulation (the 32-bit build's tests on
// machines whose kernel refuses 32-bit programs), which names itself in the
// processor's brand string. Wine learns of faults there from the emulator's
// signals, and names an access violation an illegal instruction
// (0xc000001d) and a division by zero an invalid floating-point operation
// (0xc0000090); Windows and Wine on a real processor name them 0xc0000005
// and 0xc0000094.
bool emulated_by_qemu() {
  unsigned brand[12] = {};
  for (unsigned i = 0; i < 3; ++i)
    if (!__get_cpuid(0x80000002 + i, &brand[4 * i], &brand[4 * i + 1], &brand[4 * i + 2], &brand[4 * i + 3]))
      return false;
  return std::string(reinterpret_cast<const char*>(brand), sizeof brand).find("QEMU") != std::string::npos;
}

TEST_F(Installation, EveryKindOfExceptionEndsWithExitCodeOneTheMessageAndAReport) {
  with_backtrace_library();
  struct Case {
    const char* kind;
    const char* code;       // as the fake library's report names it
    const char* qemu_code;  // the same under qemu (emulated_by_qemu)
  } cases[] = {
      {"segv", "c0000005", "c000001d"}, {"call", "c0000005", "c000001d"},
      {"ill", "c000001d", "c000001d"},  {"fpe", "c0000094", "c0000090"},
      {"bus", "c0000006", "c0000006"},  {"stack", "c00000fd", "c00000fd"},
      {"trap", "80000003", "80000003"},
  };
  const bool qemu = emulated_by_qemu();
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
              std::string("fake exchndl report: exception 0x") + (qemu ? c.qemu_code : c.code) + "\n")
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

// The fault comes back to the filter in 64-bit processes, and the filter
// ends the process with exit code 1. The 32-bit Wine dispatches a fault
// raised inside the filter past the frame whose filter is running (the x86
// rule for nested exceptions), so there the process ends with the fault's
// own code. Either way at once and silently.
TEST_F(Installation, AFaultInsideTheFilterEndsTheProcessInsteadOfLooping) {
  sttest::Result r = probe({"crash-in-filter"});
  if (sizeof(void*) == 8) {
    EXPECT_EQ(r.code, 1);
  } else {
    const DWORD fault = emulated_by_qemu() ? EXCEPTION_ILLEGAL_INSTRUCTION : EXCEPTION_ACCESS_VIOLATION;
    EXPECT_TRUE(r.code == 1 || static_cast<DWORD>(r.code) == fault) << r.code;
  }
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

TEST(CrashRptLocation, UnderTheApplicationDataFolder) {
  pk_test::EnvVar appdata("APPDATA", "C:\\Users\\someone\\AppData\\Roaming");
  EXPECT_EQ(crashrpt_location_file(),
            "C:\\Users\\someone\\AppData\\Roaming\\PELIKRAM\\crashrpt_loc_api1.txt");
}

}  // namespace
