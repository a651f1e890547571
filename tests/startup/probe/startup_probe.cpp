// A small program the start-up tests run as a separate process (usually from
// a copy in a temporary directory, with crash libraries beside it): it reads
// console keys, runs the start-up sequence and reports what it did, crashes
// on purpose, or asks the crash libraries for reports, as its first argument
// says. Findings go to standard output, one "name=value" per line.
#include <errno.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/build_info.h"
#include "pelikram/startup/commandline.h"
#include "pelikram/startup/crash_handling.h"
#include "pelikram/startup/keys.h"
#include "pelikram/base/rt_errors.h"
#include "pelikram/startup/startup.h"
#include "pelikram/startup/startup_internal.h"
#include "pelikram/containers/hashtable.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/num/random.h"
#include "pelikram/os/crash.h"
#include "pelikram/os/os_dirs.h"
#include "pelikram/os/sysinfo.h"
#include "pelikram/runtime/rt_error.h"
#include "probe_sys.h"

namespace {

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof(b), "%02x", c);
    out += b;
  }
  return out;
}

// readkey N: N keys, one line of hex bytes each ("end" when input ended).
int read_keys(int n) {
  for (int i = 0; i < n; ++i) {
    std::string k = pk::READKEY();
    printf("%s\n", k.empty() ? "end" : hex(k).c_str());
    fflush(stdout);
  }
  return 0;
}

// args: the recorded arguments, each followed by "|".
int print_args() {
  for (const std::string& a : pk::process_args()) printf("%s|", a.c_str());
  printf("\n");
  return 0;
}

// ---- The start-up sequence, watched step by step ----

bool g_no_meminfo = false;

// At each step, what the earlier steps have left behind.
void watch_step(const char* step) {
  if (g_no_meminfo && strcmp(step, "cpu_check") == 0) pk::GETPROCESSMEMORYINFO = nullptr;
  printf(
      "step=%s timer=%d locale=%d os=%d hook=%d exename=%d handler=%d interned=%d\n", step,
      pk::PROGRAM_START_TIMER != 0, strcmp(setlocale(LC_CTYPE, nullptr), "C") != 0,
      pk::GETPROCESSMEMORYINFO != nullptr, pk::rt_get_end_hook() == pk::fb_End_hook,
      !pk::EXENAME.empty(), crash_handler_installed(), pk::INTERNED_STRINGS.CONSTRUCTED() ? 1 : 0);
}

bool no_sse2(uint32_t* edx) {
  *edx = 1u << 25;  // SSE without SSE2
  return true;
}

void print_state() {
  printf("crashrpt=%d\n", pk::LOADED_CRASHRPT);
  printf("drmingw=%d\n", pk::LOADED_DRMINGW);
  printf("report=%s\n", pk::CRASH_REPORT_FILE.c_str());
  printf("exename=%s\n", pk::EXENAME.c_str());
  printf("crashrpt_loaded_now=%d\n", library_loaded(pk::CRASHRPT_LIB_NAME) ? 1 : 0);
  fflush(stdout);
}

// Opens each file through the file layer, so that it is in the recent list.
void open_files(const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    int fnum = 0;
    if (pk::OPENFILE(f, pk::FOR_BINARY | pk::ACCESS_READ, fnum) == 0) pk::lazyclose(fnum);
  }
}

// ---- Crashes on purpose (not seen by the sanitizers, which would stop
// the program before the fault) ----

// Read at run time, so the compiler cannot see the fault coming.
volatile uintptr_t g_bad_address = 16;
volatile bool g_forever = true;

NO_SANITIZE void crash_with_bad_write() { *reinterpret_cast<volatile int*>(g_bad_address) = 1; }

NO_SANITIZE void crash_with_bad_call() {
  void (*volatile fn)() = nullptr;
  fn();
}

NO_SANITIZE void crash_with_illegal_instruction() { __builtin_trap(); }

NO_SANITIZE void crash_with_division() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 1, d = 0, zero = 0;
  __asm__ volatile("divl %2" : "+a"(a), "+d"(d) : "r"(zero));
#else
  raise_arithmetic_fault();
#endif
}

NO_SANITIZE int recurse_forever(int depth) {
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  return g_forever ? recurse_forever(depth + 1) + pad[0] : 0;
}

int crash(const std::string& kind) {
  printf("crashing=%s\n", kind.c_str());
  fflush(stdout);
  if (kind == "segv") crash_with_bad_write();
  if (kind == "call") crash_with_bad_call();
  if (kind == "ill") crash_with_illegal_instruction();
  if (kind == "fpe") crash_with_division();
  if (kind == "bus") crash_with_bus_error();
  if (kind == "stack") recurse_forever(0);
  if (kind == "trap") pk::interrupt_self();
  printf("survived=%s\n", kind.c_str());
  return 3;
}

// A filter that faults itself: the process must end, not call it again.
NO_SANITIZE int faulting_filter(const pk::CrashInfo&) {
  crash_with_bad_write();
  return pk::CRASH_END;
}

// A recent-files list that faults, for the backtrace library's handler.
NO_SANITIZE int faulting_recent_files(int, const char**, double*) {
  crash_with_bad_write();
  return 0;
}

// The fake report-sending library's own call that plays a crash report.
int simulate_crashrpt_crash() {
  auto simulate = reinterpret_cast<int (*)()>(
      loaded_symbol(pk::CRASHRPT_LIB_NAME, "fake_crashrpt_simulate_crash"));
  if (!simulate) return 4;
  printf("callback=%d\n", simulate());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  binary_stdout();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cmd = args.empty() ? "" : args[0];
  if (cmd == "readkey" && args.size() > 1) return read_keys(atoi(args[1].c_str()));
  if (cmd == "args") return print_args();

  // Options before the start-up sequence.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::vector<std::string> files;
  std::string logfile;
  std::vector<std::string> removals;
  bool close_log = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--watch")
      pk::startup_observer = watch_step;
    else if (rest[i] == "--no-meminfo")
      g_no_meminfo = true, pk::startup_observer = watch_step;
    else if (rest[i] == "--old-cpu")
      pk::cpu_features_probe = no_sse2;
    else if (rest[i] == "--open" && i + 1 < rest.size())
      files.push_back(rest[++i]);
    else if (rest[i] == "--log" && i + 1 < rest.size())
      logfile = rest[++i];
    else if (rest[i] == "--close-log")
      close_log = true;
    else if (rest[i] == "--remove" && i + 1 < rest.size())
      removals.push_back(rest[++i]);
  }

  pk::LOWLEVEL_INIT();
  open_files(files);
  // Files the layer keeps open for a lazy close cannot be removed on
  // Windows: close them first.
  if (!removals.empty()) pk::close_lazy_files();
  for (const std::string& f : removals) std::remove(f.c_str());
  if (!logfile.empty()) pk::os_open_logfile(logfile.c_str());
  if (close_log) pk::os_close_logfile();

  if (cmd == "init") {
    print_state();
    return 0;
  }
  if (cmd == "crash" && rest.size() > 0) return crash(rest[0]);
  if (cmd == "thread-stack") {
    // A thread of its own, with the alternate stack it asked for.
    std::thread t([] {
      pk::os_prepare_thread_for_crashes();
      recurse_forever(0);
    });
    t.join();
    return 3;
  }
  if (cmd == "crash-in-filter") {
    pk::os_install_crash_handler(faulting_filter);
    return crash("segv");
  }
  if (cmd == "crash-in-report") {
    auto set = reinterpret_cast<void (*)(int (*)(int, const char**, double*))>(
        loaded_symbol(pk::EXCHNDL_LIB_NAME, "ExcHndlSetRecentFilesCallback"));
    if (!set) return 4;
    set(faulting_recent_files);
    return crash("segv");
  }
  if (cmd == "backtrace") {
    int show = !rest.empty() && rest[0] == "show" ? pk::YES : pk::NO;
    printf("saved=%d\n", pk::save_backtrace(show));
    printf("alive=1\n");
    return 0;
  }
  if (cmd == "send" && !rest.empty()) {
    printf("sent=%d\n", pk::send_bug_report(rest[0]));
    return 0;
  }
  if (cmd == "callback") return simulate_crashrpt_crash();
  if (cmd == "fpu") {
    volatile long double one = 1.0L, tiny = 0x1p-60L;
    volatile long double sum = one + tiny;
    printf("precision=%d\nrounds_as_double=%d\n", pk::x87_precision_control(), sum == one ? 1 : 0);
    return 0;
  }
  if (cmd == "version") {
    printf("version=%s\n", pk::get_windows_runtime_info().c_str());
    return 0;
  }
  if (cmd == "sleep" && !rest.empty()) {
    std::this_thread::sleep_for(std::chrono::seconds(atoi(rest[0].c_str())));
    return 0;
  }
  if (cmd == "setup-again") {  // what the start-up's own call answered, asked again
    printf("setup=%d\n", pk::setup_exception_handler());
    return 0;
  }
  if (cmd == "random") {
    for (int i = 0; i < 4; ++i) printf("%d\n", pk::RANDINT(1000000000));
    return 0;
  }
  if (cmd == "locale") {
    char num[32];
    snprintf(num, sizeof(num), "%.2f", 1.5);
    printf("number=%s\nstrerror=%s\nctype=%s\n", num, strerror(ENOENT),
           setlocale(LC_CTYPE, nullptr));
    return 0;
  }
  fprintf(stderr, "Usage: startup_probe COMMAND [options]\n");
  fprintf(stderr,
          "Commands: readkey N, args, init, crash KIND, backtrace [show], send MSG, callback, fpu, "
          "version, sleep SECONDS, locale, random, setup-again\n");
  return 2;
}
