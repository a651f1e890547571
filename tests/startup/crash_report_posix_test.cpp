// The backtrace library's report read whole, and its helper that names the
// frames. A forked child of this test loads a copy of the library (alone,
// with the helper beside it, or with a script in the helper's place), meets
// a fault or is sent a crash signal with a chosen code and address (its
// clock set, for the time line), and the report it appends is checked line
// by line; the helper is also started on this process's own addresses.
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/backtrace/exchndl.h"
#include "crash_installation.h"
#include "startup_testing.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using pk_test::read_file;

namespace {

#define CRASH_FN __attribute__((noinline, no_sanitize("address", "undefined")))

std::string hex16(uintptr_t v) {
  char b[32];
  snprintf(b, sizeof(b), "0x%016llx", static_cast<unsigned long long>(v));
  return b;
}

std::string this_program() { return fs::read_symlink("/proc/self/exe").string(); }

// ---- What the child does: crashes of known places ----

// Read at run time, so the compiler cannot see the faults coming.
volatile uintptr_t g_bad_address = 16;

const int kBadWriteLine = __LINE__ + 2;
CRASH_FN void write_to_bad_address() {
  *reinterpret_cast<volatile int*>(g_bad_address) = 1;
}

const int kBadCallLine = __LINE__ + 4;
CRASH_FN void call_bad_address() {
  void (*volatile fn)() = nullptr;
  fn = reinterpret_cast<void (*)()>(g_bad_address);
  fn();
  __asm__ volatile("" ::: "memory");  // no tail call: the return address is on the stack
}

#if defined(__x86_64__)
volatile uintptr_t g_jump_target = 0;
// A jump, not a call, to g_jump_target with a zero on top of the stack: no
// return address to unwind from.
CRASH_FN void jump_with_no_way_back() {
  const uintptr_t target = g_jump_target;
  __asm__ volatile("pushq $0\n\tjmp *%0" : : "r"(target) : "memory");
}
#endif

// Faults `depth` calls deep (not tail calls: each adds to what it got).
CRASH_FN int fault_deep(int depth) {
  if (depth == 0) {
    write_to_bad_address();
    return 0;
  }
  return fault_deep(depth - 1) + static_cast<int>(g_bad_address);
}

}  // namespace

// Calls inlined into one another: the helper lists the innermost function
// first, then each function it was inlined into with the line of the call.
// Outside the unnamed namespace the inlined functions keep their linkage
// names, and the helper names them by those.
CRASH_FN void* crash_report_return_address() { return __builtin_return_address(0); }
namespace crash_report_inlining {
const int kInnermostLine = __LINE__ + 1;
__attribute__((always_inline)) inline void* innermost() { return crash_report_return_address(); }
const int kMiddleLine = __LINE__ + 3;
__attribute__((always_inline)) inline void* middle() {
  __asm__ volatile("" ::: "memory");
  void* p = innermost();
  __asm__ volatile("" ::: "memory");
  return p;
}
}  // namespace crash_report_inlining

namespace {

using crash_report_inlining::kInnermostLine;
using crash_report_inlining::kMiddleLine;
const int kOuterLine = __LINE__ + 2;
CRASH_FN void* outer() {
  void* p = crash_report_inlining::middle();
  __asm__ volatile("" ::: "memory");
  return p;
}

// A signal to this thread as the kernel would send it for a fault: the code
// and the address are the caller's.
void send_to_self(int sig, int code, uintptr_t addr) {
  siginfo_t si;
  memset(&si, 0, sizeof(si));
  si.si_signo = sig;
  si.si_code = code;
  si.si_addr = reinterpret_cast<void*>(addr);
  syscall(SYS_rt_tgsigqueueinfo, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), sig, &si);
}

// A crash signal to one thread of this process (queued: only the thread
// itself may send one with a fault's code).
void send_to_thread(pid_t tid, int sig) {
  siginfo_t si;
  memset(&si, 0, sizeof(si));
  si.si_signo = sig;
  si.si_code = SI_QUEUE;
  syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, sig, &si);
}

// What a handler installed before the library saw (in the child).
struct Seen {
  int calls = 0;
  int error = 0;  // errno as it came
  int sig = 0;
  int code = 0;
  uintptr_t addr = 0;
  bool context = false;
};
Seen g_seen;
void note_siginfo(int sig, siginfo_t* info, void* uctx) {
  g_seen.error = errno;
  ++g_seen.calls;
  g_seen.sig = sig;
  g_seen.code = info ? info->si_code : 999;
  g_seen.addr = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  g_seen.context = uctx != nullptr;
}
void note_plain(int sig) {
  ++g_seen.calls;
  g_seen.sig = sig;
}

// The handler below the library for the crash signals: SA_SIGINFO's
// note_siginfo, plain note_plain, or SIG_DFL / SIG_IGN.
enum class Below { kDefault, kIgnore, kSiginfo, kPlain };
void install_below(Below b) {
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sigemptyset(&sa.sa_mask);
    if (b == Below::kSiginfo) {
      sa.sa_sigaction = note_siginfo;
      sa.sa_flags = SA_SIGINFO;
    } else {
      sa.sa_handler = b == Below::kPlain ? note_plain : b == Below::kIgnore ? SIG_IGN : SIG_DFL;
    }
    sigaction(s, &sa, nullptr);
  }
}

// The recent-files list the child's library asks for.
struct Recent {
  const char* name;
  double seconds;
};
const Recent* g_recent = nullptr;
int g_recent_count = 0;
int recent_from_table(int idx, const char** name, double* seconds) {
  if (idx < 0 || idx >= g_recent_count) return 0;
  *name = g_recent[idx].name;
  *seconds = g_recent[idx].seconds;
  return 1;
}
int recent_without_end(int idx, const char** name, double* seconds) {
  static char names[100][8];
  snprintf(names[idx % 100], sizeof(names[0]), "f%d", idx);
  *name = names[idx % 100];
  *seconds = idx;
  return 1;
}

struct Library {
  void* handle = nullptr;
  ExcHndlSetLogFileNameAFn set_log = nullptr;
  ExcHndlSetBuildInfoAFn set_build = nullptr;
  ExcHndlSetRecentFilesCallbackFn set_recent = nullptr;
};

// In the child: loads the library or ends with exit code 90.
Library load(const std::string& path) {
  Library l;
  l.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!l.handle) _exit(90);
  l.set_log = reinterpret_cast<ExcHndlSetLogFileNameAFn>(dlsym(l.handle, "ExcHndlSetLogFileNameA"));
  l.set_build = reinterpret_cast<ExcHndlSetBuildInfoAFn>(dlsym(l.handle, "ExcHndlSetBuildInfoA"));
  l.set_recent = reinterpret_cast<ExcHndlSetRecentFilesCallbackFn>(
      dlsym(l.handle, "ExcHndlSetRecentFilesCallback"));
  if (!l.set_log || !l.set_build || !l.set_recent) _exit(91);
  return l;
}

// In the child: the library's calls of time() answer g_clock instead, its
// entry in the library's table of imported functions changed.
time_t g_clock = 0;
time_t fake_time(time_t* t) {
  if (t) *t = g_clock;
  return g_clock;
}
// (64-bit systems: their tables hold Elf64_Rela entries.)
bool redirect_time(const std::string& lib) {
#if __SIZEOF_POINTER__ != 8
  return false;
#else
  struct Search {
    const char* path;
    bool done;
  } search = {lib.c_str(), false};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        Search* s = static_cast<Search*>(data);
        if (strcmp(info->dlpi_name, s->path) != 0) return 0;
        const ElfW(Dyn)* dyn = nullptr;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        if (!dyn) return 0;
        // The loader has turned the table addresses into run-time ones.
        auto at = [&](ElfW(Addr) a) { return a < info->dlpi_addr ? a + info->dlpi_addr : a; };
        const ElfW(Sym)* symbols = nullptr;
        const char* names = nullptr;
        const ElfW(Rela)* tables[2] = {nullptr, nullptr};
        size_t sizes[2] = {0, 0};
        for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d) {
          if (d->d_tag == DT_SYMTAB) symbols = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr));
          if (d->d_tag == DT_STRTAB) names = reinterpret_cast<const char*>(at(d->d_un.d_ptr));
          if (d->d_tag == DT_JMPREL) tables[0] = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr));
          if (d->d_tag == DT_PLTRELSZ) sizes[0] = d->d_un.d_val;
          if (d->d_tag == DT_RELA) tables[1] = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr));
          if (d->d_tag == DT_RELASZ) sizes[1] = d->d_un.d_val;
        }
        if (!symbols || !names) return 0;
        const long page = sysconf(_SC_PAGESIZE);
        for (int t = 0; t < 2; ++t) {
          for (size_t k = 0; tables[t] && k < sizes[t] / sizeof(ElfW(Rela)); ++k) {
            const ElfW(Rela)& r = tables[t][k];
            if (strcmp(names + symbols[ELF64_R_SYM(r.r_info)].st_name, "time") != 0) continue;
            void** slot = reinterpret_cast<void**>(info->dlpi_addr + r.r_offset);
            void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(slot) & ~(page - 1));
            mprotect(start, static_cast<size_t>(page), PROT_READ | PROT_WRITE);
            *slot = reinterpret_cast<void*>(&fake_time);
            s->done = true;
          }
        }
        return 1;
      },
      &search);
  return search.done;
#endif
}

// How a child ended, and when.
struct Fate {
  pid_t pid = -1;
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;
  time_t started = 0, ended = 0;
};

template <class Body>
Fate in_child(Body body) {
  fflush(nullptr);
  Fate f;
  f.started = time(nullptr);
  f.pid = fork();
  if (f.pid == 0) {
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    alarm(60);  // a child that hangs ends
    body();
    _exit(0);
  }
  int status = 0;
  while (waitpid(f.pid, &status, 0) < 0 && errno == EINTR) {
  }
  f.ended = time(nullptr);
  if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) f.signal = WTERMSIG(status);
  return f;
}

// The report's time line: the UTC time between the child's start and end.
void expect_time_within(const std::string& line, const Fate& f) {
  std::tm tm{};
  ASSERT_EQ(sscanf(line.c_str(), "Time: %d-%d-%d %d:%d:%d UTC", &tm.tm_year, &tm.tm_mon,
                   &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec), 6)
      << line;
  EXPECT_TRUE(sttest::matches(line, "Time: %-%-% %:%:% UTC")) << line;
  EXPECT_EQ(line.size(), std::string("Time: 2027-01-02 03:04:05 UTC").size()) << line;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const time_t t = timegm(&tm);
  EXPECT_GE(t, f.started) << line;
  EXPECT_LE(t, f.ended) << line;
}

bool have_helper() { return !std::string(PK_EXCHNDL_HELPER).empty(); }

class CrashReport : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(PK_EXCHNDL_LIB).empty()) GTEST_SKIP() << "no backtrace library in this build";
    fs::create_directories(dir_.file("alone"));
    fs::copy_file(PK_EXCHNDL_LIB, alone());
    if (helper()) {
      fs::create_directories(dir_.file("named"));
      fs::copy_file(PK_EXCHNDL_LIB, named());
      fs::copy_file(PK_EXCHNDL_HELPER, dir_.file("named/exchndl-symbolize"));
    }
  }
  static bool helper() { return have_helper(); }
  std::string alone() { return dir_.file("alone/exchndl.so"); }
  std::string named() { return dir_.file("named/exchndl.so"); }
  std::string report_path() { return dir_.file("report.txt"); }
  std::string report() { return read_file(report_path()); }
  // The reports in the file, each from its "====" line to its end line.
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    const std::string all = report();
    const std::string end = "==== end ====\n\n";
    size_t start = 0;
    for (size_t at; (at = all.find(end, start)) != std::string::npos; start = at + end.size())
      out.push_back(all.substr(start, at + end.size() - start));
    EXPECT_EQ(start, all.size()) << "after the last report:\n" << all.substr(start);
    return out;
  }
  // The library in script/, with a shell script in the helper's place.
  std::string with_script_helper(const std::string& script,
                                 fs::perms mode = fs::perms::owner_all) {
    const std::string d = dir_.file("script");
    fs::create_directories(d);
    if (!pk_test::file_exists(d + "/exchndl.so")) fs::copy_file(PK_EXCHNDL_LIB, d + "/exchndl.so");
    pk_test::write_file(d + "/exchndl-symbolize", "#!/bin/sh\n" + script);
    fs::permissions(d + "/exchndl-symbolize", mode);
    return d + "/exchndl.so";
  }
  // In the child: the library loaded, writing to report.txt.
  Library load_writing(const std::string& lib, const char* build = "test build 7") {
    Library l = load(lib);
    l.set_log(report_path().c_str());
    l.set_build(build);
    return l;
  }

  pk_test::TempDir dir_;
};

// The lines of a report up to its backtrace; the fixed lines checked.
void expect_head(const std::vector<std::string>& l, const Fate& f, const std::string& title,
                 const std::string& build, const std::string& signal, const char* thread) {
  ASSERT_GE(l.size(), 7u);
  EXPECT_EQ(l[0], "==== " + title + " ====");
  expect_time_within(l[1], f);
  EXPECT_EQ(l[2], "Program: " + this_program() + " (pid " + std::to_string(f.pid) + ", thread " +
                      std::to_string(f.pid) + ")");
  size_t i = 3;
  if (!build.empty()) {
    EXPECT_EQ(l[i++], "Build: " + build);
  }
  EXPECT_EQ(l[i++], signal);
  EXPECT_EQ(l[i++], "");
  EXPECT_EQ(l[i++], std::string("Backtrace of the ") + thread + " thread:");
}

// ---- The report without the helper ----

TEST_F(CrashReport, WithoutTheHelperTheFramesAreRawAddressesFollowedByTheMemoryMap) {
  const Fate f = in_child([&] {
    install_below(Below::kDefault);
    load_writing(alone());
    call_bad_address();
  });
  EXPECT_EQ(f.signal, SIGSEGV) << f.exit_code;
  const std::vector<std::string> l = crashtest::lines(report());
  expect_head(l, f, "Crash report", "test build 7",
              "Signal: 11 SIGSEGV (segmentation violation), code 1, address 0x0000000000000010",
              "crashing");
  // The call to a bad address: the first frame is that address, the next
  // one the return address into the function that called it.
  size_t i = 7;
  ASSERT_GT(l.size(), i + 2);
  EXPECT_EQ(l[i], "#0  0x0000000000000010");
  const uintptr_t caller = reinterpret_cast<uintptr_t>(&call_bad_address);
  ASSERT_TRUE(sttest::matches(l[i + 1], "#1  0x*")) << l[i + 1];
  const uintptr_t ret = std::strtoull(l[i + 1].c_str() + 4, nullptr, 16);
  EXPECT_GT(ret, caller) << l[i + 1];
  EXPECT_LT(ret, caller + 64) << l[i + 1];
  int frames = 0;
  for (; i < l.size() && !l[i].empty(); ++i, ++frames) {
    const std::string number = "#" + std::to_string(frames) + "  0x";
    EXPECT_EQ(l[i].substr(0, number.size()), number) << l[i];
    EXPECT_EQ(l[i].size(), number.size() + 16) << l[i];
  }
  EXPECT_GE(frames, 3);  // down to this test's own frames
  EXPECT_LT(frames, 40);  // and the program's start, not the 64 frames room is left for
  ASSERT_LT(i + 1, l.size());
  EXPECT_EQ(l[++i], "Memory map:");
  // The process's memory map as it was, the library among it.
  int maps = 0;
  bool library_mapped = false, stack_mapped = false;
  // Each line whole, as the kernel wrote it: the range, the rights, the
  // offset, the device, the inode and the file. A file's mapping does not
  // cross a power of 16, so both ends of its range have as many digits (the
  // sanitizer's own anonymous mappings may).
  const std::regex map_line("([0-9a-f]+)-([0-9a-f]+) [r-][w-][x-][ps] [0-9a-f]{8} [0-9a-f]+:[0-9a-f]+ [0-9]+ *(.*)");
  for (++i; i < l.size() && !l[i].empty(); ++i, ++maps) {
    std::smatch m;
    const bool whole = std::regex_match(l[i], m, map_line);
    EXPECT_TRUE(whole && (m[3].str().rfind('/', 0) != 0 || m[1].length() == m[2].length())) << l[i];
    library_mapped |= l[i].size() > alone().size() &&
                      l[i].compare(l[i].size() - alone().size(), alone().size(), alone()) == 0;
    stack_mapped |= l[i].find("[stack]") != std::string::npos;
  }
  EXPECT_GE(maps, 5);
  EXPECT_TRUE(library_mapped);
  EXPECT_TRUE(stack_mapped);
  ASSERT_EQ(l.size(), i + 5);
  EXPECT_EQ(l[i + 1], "Recently opened files:");
  EXPECT_EQ(l[i + 2], "  (none)");
  EXPECT_EQ(l[i + 3], "==== end ====");
  EXPECT_EQ(l[i + 4], "");
}

// The signal line by signal, code and address; a breakpoint's report is a
// backtrace of the calling thread, without an address. With nothing below
// the library the default action follows: again for a signal sent with kill
// or raise (code 0 or less), by itself for a fault that happens again.
TEST_F(CrashReport, SignalLinesAndWhatFollowsWithNothingBelow) {
  struct Case {
    const char* name;
    void (*crash)();
    const char* title;
    const char* signal_line;  // a pattern
    int ends_by;              // the signal that ends the child; 0: it goes on
  } cases[] = {
      {"bus fault", [] { send_to_self(SIGBUS, BUS_ADRERR, 0x1234); }, "Crash report",
       "Signal: 7 SIGBUS (bus error), code 2, address 0x0000000000001234", 0},
      {"illegal instruction", [] { send_to_self(SIGILL, ILL_ILLOPN, 0xfedcba9876543210); },
       "Crash report", "Signal: 4 SIGILL (illegal instruction), code 2, address 0xfedcba9876543210",
       0},
      {"arithmetic", [] { send_to_self(SIGFPE, FPE_INTDIV, 0xabcdef); }, "Crash report",
       "Signal: 8 SIGFPE (arithmetic error), code 1, address 0x0000000000abcdef", 0},
      {"breakpoint", [] { send_to_self(SIGTRAP, TRAP_BRKPT, 0x99); }, "Backtrace",
       "Signal: 5 SIGTRAP (breakpoint), code 1", 0},
      {"bad write", [] { write_to_bad_address(); }, "Crash report",
       "Signal: 11 SIGSEGV (segmentation violation), code 1, address 0x0000000000000010", SIGSEGV},
      {"kill", [] { kill(getpid(), SIGSEGV); }, "Crash report",
       "Signal: 11 SIGSEGV (segmentation violation), code 0, address 0x*", SIGSEGV},
      {"raise", [] { raise(SIGFPE); }, "Crash report",
       "Signal: 8 SIGFPE (arithmetic error), code -6, address 0x*", SIGFPE},
      {"raised breakpoint", [] { raise(SIGTRAP); }, "Backtrace",
       "Signal: 5 SIGTRAP (breakpoint), code -6", SIGTRAP},
      // The library's handler taken over by the program for a signal it
      // has no name for.
      {"another signal",
       [] {
         struct sigaction library;
         sigaction(SIGSEGV, nullptr, &library);
         sigaction(SIGUSR1, &library, nullptr);
         send_to_self(SIGUSR1, 1, 0x42);
       },
       "Crash report", "Signal: 10 signal, code 1, address 0x0000000000000042", 0},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(report_path());
    const Fate f = in_child([&] {
      install_below(Below::kDefault);
      load_writing(alone(), "");
      c.crash();
      _exit(7);
    });
    if (c.ends_by) {
      EXPECT_EQ(f.signal, c.ends_by) << c.name << " exit " << f.exit_code;
    } else {
      EXPECT_EQ(f.exit_code, 7) << c.name << " signal " << f.signal;
    }
    const std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 1u) << c.name;
    const std::vector<std::string> l = crashtest::lines(r[0]);
    ASSERT_GE(l.size(), 6u) << c.name;
    EXPECT_TRUE(sttest::matches(l[3], c.signal_line)) << c.name << ": " << l[3];
    expect_head(l, f, c.title, "", l[3],
                std::string(c.title) == "Backtrace" ? "calling" : "crashing");
    EXPECT_TRUE(sttest::matches(l[6], "#0  0x*")) << c.name << ": " << l[6];
  }
}

// The handler that was there before the library gets the signal as it came;
// one that ignores it counts as none (the default action).
TEST_F(CrashReport, TheSignalGoesOnToTheHandlerBelow) {
  struct Case {
    Below below;
    int exit_code;  // the child's, -1: ended by the signal
    int calls, sig, code;
    uintptr_t addr;
    bool context;
  } cases[] = {
      {Below::kSiginfo, 7, 2, SIGBUS, BUS_ADRALN, 0x5678, true},
      {Below::kPlain, 7, 2, SIGBUS, 0, 0, false},
      {Below::kIgnore, 7, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(report_path());
    const Fate f = in_child([&] {
      install_below(c.below);
      load_writing(alone());
      send_to_self(SIGBUS, BUS_ADRALN, 0x5678);
      // A handler below that returns keeps the library's: a second report.
      if (c.below != Below::kIgnore) send_to_self(SIGBUS, BUS_ADRALN, 0x5678);
      struct sigaction now;
      sigaction(SIGBUS, nullptr, &now);
      const bool library_still_there = (now.sa_flags & SA_SIGINFO) != 0;
      if (g_seen.calls != c.calls || g_seen.sig != c.sig) _exit(20 + g_seen.calls);
      if (c.below == Below::kSiginfo &&
          (g_seen.code != c.code || g_seen.addr != c.addr || !g_seen.context))
        _exit(30);
      // Ignored below: after the first report the default action is back.
      _exit(library_still_there == (c.below != Below::kIgnore) ? 7 : 40);
    });
    EXPECT_EQ(f.exit_code, c.exit_code) << static_cast<int>(c.below) << " signal " << f.signal;
    EXPECT_EQ(reports().size(), c.below == Below::kIgnore ? 1u : 2u);
  }
  // Ignored below, a second signal meets the default action.
  const Fate f = in_child([&] {
    install_below(Below::kIgnore);
    load_writing(alone());
    send_to_self(SIGBUS, BUS_ADRALN, 1);
    send_to_self(SIGBUS, BUS_ADRALN, 2);
    _exit(7);
  });
  EXPECT_EQ(f.signal, SIGBUS) << f.exit_code;
}

// The recent files with their open times: seven decimals, rounded; a
// negative time with its sign, one that is not a number or is too large
// in words; 64 at most.
TEST_F(CrashReport, RecentFilesWithTheirOpenTimes) {
  static const Recent kFiles[] = {
      {"first.qmu", 1.5},
      {"/a/longer/path/second.mid", 0},
      {nullptr, 12.25},
      {"rounded down", 2.00000004},
      {"rounded up", 2.00000006},
      {"negative", -3.0000001},
      {"not a number", std::numeric_limits<double>::quiet_NaN()},
      {"largest", 1e12},
      {"too large", 1.5e12},
      {"far back", -2e12},
      {"big", 98765.4321},
  };
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    Library l = load_writing(alone());
    g_recent = kFiles;
    g_recent_count = 11;
    l.set_recent(recent_from_table);
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    g_recent_count = 0;  // no file at all
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    l.set_recent(recent_without_end);
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    l.set_recent(nullptr);
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
  });
  EXPECT_EQ(f.exit_code, 0) << f.signal;
  const std::vector<std::string> r = reports();
  ASSERT_EQ(r.size(), 4u);
  auto recent_part = [](const std::string& report) {
    const std::string head = "\nRecently opened files:\n";
    size_t at = report.find(head);
    return at == std::string::npos ? "(missing)" : report.substr(at + head.size());
  };
  EXPECT_EQ(recent_part(r[0]),
            "  first.qmu  (opened 1.5000000 s after start)\n"
            "  /a/longer/path/second.mid  (opened 0.0000000 s after start)\n"
            "    (opened 12.2500000 s after start)\n"
            "  rounded down  (opened 2.0000000 s after start)\n"
            "  rounded up  (opened 2.0000001 s after start)\n"
            "  negative  (opened -3.0000001 s after start)\n"
            "  not a number  (opened ? s after start)\n"
            "  largest  (opened 1000000000000.0000000 s after start)\n"
            "  too large  (opened (huge) s after start)\n"
            "  far back  (opened -(huge) s after start)\n"
            "  big  (opened 98765.4321000 s after start)\n"
            "==== end ====\n\n");
  EXPECT_EQ(recent_part(r[1]), "  (none)\n==== end ====\n\n");
  std::string sixty_four;
  for (int i = 0; i < 64; ++i)
    sixty_four += "  f" + std::to_string(i) + "  (opened " + std::to_string(i) +
                  ".0000000 s after start)\n";
  EXPECT_EQ(recent_part(r[2]), sixty_four + "==== end ====\n\n");
  EXPECT_EQ(recent_part(r[3]), "  (none)\n==== end ====\n\n");
}

// The time line for dates a test can set: leap days of years that are and
// are not centuries, the first second of an era of the calendar and the
// last one before it, times before 1970.
TEST_F(CrashReport, TheTimeLineInUtcForAnyDate) {
  struct Case {
    int64_t t;
    const char* line;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {946684799, "1999-12-31 23:59:59"},
      {951827696, "2000-02-29 12:34:56"},
      {951868800, "2000-03-01 00:00:00"},
      {4107542399, "2100-02-28 23:59:59"},
      {4107542400, "2100-03-01 00:00:00"},
      {1709194150, "2024-02-29 08:09:10"},
      {1830297599, "2027-12-31 23:59:59"},
      {1830294005, "2027-12-31 23:00:05"},
      {253402300799, "9999-12-31 23:59:59"},
      {-1, "1969-12-31 23:59:59"},
      {-2203891200, "1900-03-01 00:00:00"},
      {-11670994677, "1600-02-29 01:02:03"},
      {-62135596800, "1-01-01 00:00:00"},
      {-62162035200, "0-03-01 00:00:00"},
      {-62162035201, "0-02-29 23:59:59"},
      {-62167219201, "-1-12-31 23:59:59"},
  };
  if (sizeof(void*) != 8) GTEST_SKIP() << "the clock is set through 64-bit tables";
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    load_writing(alone());
    if (!redirect_time(alone())) _exit(60);
    for (const Case& c : cases) {
      g_clock = static_cast<time_t>(c.t);
      send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    }
  });
  ASSERT_EQ(f.exit_code, 0) << f.signal;
  const std::vector<std::string> r = reports();
  ASSERT_EQ(r.size(), std::size(cases));
  for (size_t i = 0; i < r.size(); ++i)
    EXPECT_EQ(crashtest::lines(r[i])[1], std::string("Time: ") + cases[i].line + " UTC") << cases[i].t;
}

// Every day of a year with a leap day, each at another time of day, as the
// C library's gmtime has it.
TEST_F(CrashReport, TheTimeLineOnEveryDayOfAYear) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "the clock is set through 64-bit tables";
  const time_t first = 1677628800;  // 2023-03-01 00:00:00
  const int days = 366;
  auto clock_of = [&](int day) { return first + day * 86400 + (day * 4057) % 86400; };
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    load_writing(alone());
    if (!redirect_time(alone())) _exit(60);
    for (int day = 0; day < days; ++day) {
      g_clock = clock_of(day);
      send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    }
  });
  ASSERT_EQ(f.exit_code, 0) << f.signal;
  const std::vector<std::string> r = reports();
  ASSERT_EQ(r.size(), static_cast<size_t>(days));
  for (int day = 0; day < days; ++day) {
    const time_t t = clock_of(day);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char line[64];
    strftime(line, sizeof(line), "Time: %Y-%m-%d %H:%M:%S UTC", &tm);
    EXPECT_EQ(crashtest::lines(r[static_cast<size_t>(day)])[1], line);
  }
}

// The setters: the report file ("crash-report.txt" in the working folder
// until set, and again for an empty name), the build line cut to 1023
// bytes and left out when empty.
TEST_F(CrashReport, TheReportFileAndTheBuildLine) {
  const std::string cwd = dir_.file("cwd");
  fs::create_directories(cwd);
  const std::string long_build(1500, 'b');
  const std::string elsewhere = dir_.file("elsewhere.txt");
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    if (chdir(cwd.c_str()) != 0) _exit(80);
    Library l = load(alone());
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);  // never set
    l.set_log(elsewhere.c_str());
    l.set_build(long_build.c_str());
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    l.set_log("");
    l.set_build("");
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    l.set_log(elsewhere.c_str());
    l.set_log(nullptr);
    l.set_build("short");
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    l.set_build(nullptr);
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
  });
  EXPECT_EQ(f.exit_code, 0) << f.signal;
  const std::vector<std::string> in_cwd = crashtest::lines(read_file(cwd + "/crash-report.txt"));
  const std::vector<std::string> set = crashtest::lines(read_file(elsewhere));
  std::vector<std::string> titles, builds;
  for (const std::string& line : in_cwd) {
    if (line.rfind("==== Backtrace", 0) == 0) titles.push_back(line);
    if (line.rfind("Build: ", 0) == 0) builds.push_back(line);
  }
  EXPECT_EQ(titles.size(), 4u);
  EXPECT_EQ(builds, std::vector<std::string>{"Build: short"});
  ASSERT_GE(set.size(), 5u);
  EXPECT_EQ(set[0], "==== Backtrace ====");
  EXPECT_EQ(set[3], "Build: " + long_build.substr(0, 1023));
  EXPECT_EQ(set[4], "Signal: 5 SIGTRAP (breakpoint), code 1");
}

// With standard input closed the report is descriptor 0: it is written
// all the same, the helper's output in it.
TEST_F(CrashReport, AReportOpenedAsDescriptorZeroIsWritten) {
  const std::string lib =
      with_script_helper("echo \"helper $1\"\necho \"on stderr\" >&2\nexit 0\n");
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    load_writing(lib);
    close(0);
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    _exit(g_seen.calls == 1 ? 7 : 9);
  });
  EXPECT_EQ(f.exit_code, 7) << f.signal;
  const std::vector<std::string> l = crashtest::lines(report());
  ASSERT_EQ(l.size(), 14u) << report();
  expect_head(l, f, "Backtrace", "test build 7", "Signal: 5 SIGTRAP (breakpoint), code 1", "calling");
  EXPECT_EQ(l[7], "helper " + hex16(static_cast<uintptr_t>(f.pid)));
  EXPECT_EQ(l[8], "on stderr");
  EXPECT_EQ(l[10], "Recently opened files:");
  EXPECT_EQ(l[12], "==== end ====");
}

// A report file that cannot be opened: no report, and the signal goes on
// to the handler below with errno as it was.
TEST_F(CrashReport, AReportThatCannotBeOpenedStillPassesTheSignalOn) {
  const std::string nowhere = dir_.file("missing/report.txt");
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    Library l = load(alone());
    l.set_log(nowhere.c_str());
    errno = 1234;
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    const int after = errno;
    l.set_log(report_path().c_str());
    errno = 4321;
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    _exit(g_seen.calls == 2 && after == 1234 && g_seen.error == 4321 && errno == 4321 ? 7 : 9);
  });
  EXPECT_EQ(f.exit_code, 7) << f.signal;
  EXPECT_FALSE(pk_test::file_exists(nowhere));
  EXPECT_EQ(reports().size(), 1u);
}

// The helper is looked for beside the library, in a path of at most 4095
// bytes: a library folder of 4078 bytes leaves just room for its name.
std::string folder_of_length(const std::string& base, size_t length) {
  std::string d = base;
  while (d.size() + 1 < length)
    d += "/" + std::string(std::min<size_t>(200, length - d.size() - 2), 'd');
  return d + "/";
}
TEST_F(CrashReport, AHelperWhosePathJustFitsIsUsed) {
  const std::string folder = folder_of_length(dir_.file("deep"), 4078);
  ASSERT_EQ(folder.size(), 4078u);
  fs::create_directories(folder);
  fs::copy_file(PK_EXCHNDL_LIB, folder + "exchndl.so");
  pk_test::write_file(folder + "exchndl-symbolize", "#!/bin/sh\necho named\n");
  fs::permissions(folder + "exchndl-symbolize", fs::perms::owner_all);
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    load_writing(folder + "exchndl.so");
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
  });
  EXPECT_EQ(f.exit_code, 0) << f.signal;
  const std::vector<std::string> l = crashtest::lines(report());
  ASSERT_GT(l.size(), 8u);
  EXPECT_EQ(l[7], "named");
  EXPECT_EQ(l[8], "");
}

// The program's path in full, up to the longest one the system runs (4095
// bytes): the library loaded with LD_PRELOAD into a shell that sends itself
// a breakpoint.
TEST_F(CrashReport, TheProgramLineHoldsTheLongestPathWhole) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "a preloaded library built with the sanitizer needs its run-time first";
#endif
  const std::string folder = folder_of_length(dir_.file("long"), 4093);
  const std::string shell = folder + "sh";
  ASSERT_EQ(shell.size(), 4095u);
  fs::create_directories(folder);
  fs::copy_file(fs::canonical("/bin/sh"), shell);
  sttest::Spawn s;
  s.argv = {shell, "-c", "kill -TRAP $$"};
  s.env = {"LD_PRELOAD=" + alone()};
  s.cwd = dir_.path();
  const sttest::Result r = sttest::run(s, 60);
  EXPECT_EQ(r.code, 128 + SIGTRAP) << r.err;
  const std::vector<std::string> l = crashtest::lines(read_file(dir_.file("crash-report.txt")));
  ASSERT_GT(l.size(), 2u);
  EXPECT_TRUE(sttest::matches(l[2], "Program: " + shell + " (pid %, thread %)"))
      << l[2].substr(0, 40) << "..." << l[2].substr(l[2].size() - 40);
}

// Writes that fail (a full device) end the report there; the signal still
// goes on.
TEST_F(CrashReport, AReportOnAFullDeviceEndsAtTheFirstFailedWrite) {
  const Fate f = in_child([&] {
    alarm(10);
    install_below(Below::kSiginfo);
    Library l = load(alone());
    l.set_log("/dev/full");
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    _exit(g_seen.calls == 1 ? 7 : 8);
  });
  EXPECT_EQ(f.exit_code, 7) << f.signal;
}

// A report path longer than 4095 bytes is cut there.
TEST_F(CrashReport, AReportPathIsCutAt4095Bytes) {
  const std::string folder = folder_of_length(dir_.file("long"), 4000);
  fs::create_directories(folder);
  const std::string path = folder + std::string(4095 - folder.size(), 'r');
  ASSERT_EQ(path.size(), 4095u);
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    Library l = load(alone());
    l.set_log((path + "-longer").c_str());
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
  });
  EXPECT_EQ(f.exit_code, 0) << f.signal;
  EXPECT_EQ(read_file(path).substr(0, 20), "==== Backtrace ====\n");
}

// Unloading the library puts back the handlers it replaced, unless another
// one has been installed over it since.
TEST_F(CrashReport, UnloadingPutsBackTheHandlersBelow) {
  const Fate f = in_child([&] {
    install_below(Below::kPlain);
    Library l = load(alone());
    struct sigaction over;
    memset(&over, 0, sizeof(over));
    over.sa_handler = SIG_IGN;
    sigaction(SIGFPE, &over, nullptr);
    dlclose(l.handle);
    struct sigaction now;
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGTRAP}) {
      sigaction(s, nullptr, &now);
      if (now.sa_handler != note_plain) _exit(10 + s);
    }
    sigaction(SIGFPE, nullptr, &now);
    if (now.sa_handler != SIG_IGN) _exit(50);
    _exit(7);
  });
  EXPECT_EQ(f.exit_code, 7) << f.signal;
}

// A helper beside the library that could not name the frames (exit status
// not 0): what it wrote stays in the report, then the raw addresses follow.
// It is given this process's id and the frames' addresses; what it writes on
// both of its outputs goes into the report. One that cannot be run is not
// tried.
TEST_F(CrashReport, TheHelperGetsTheAddressesAndTheRawOnesFollowWhenItFails) {
  struct Case {
    const char* end;  // how the helper ends
    fs::perms mode;
    bool removed;  // after the library was loaded
    bool runs, raw;
  } cases[] = {
      {"exit 1", fs::perms::owner_all, false, true, true},
      {"exit 0", fs::perms::owner_all, false, true, false},
      {"kill -KILL $$", fs::perms::owner_all, false, true, true},
      {"exit 0", fs::perms::owner_read | fs::perms::owner_write, false, false, true},
      {"exit 0", fs::perms::owner_all, true, false, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(report_path());
    const std::string lib = with_script_helper(
        std::string("echo \"helper $*\"\necho \"on stderr\" >&2\n") + c.end + "\n", c.mode);
    const Fate f = in_child([&] {
      install_below(Below::kDefault);
      load_writing(lib);
      if (c.removed) unlink(dir_.file("script/exchndl-symbolize").c_str());
      write_to_bad_address();
    });
    EXPECT_EQ(f.signal, SIGSEGV) << f.exit_code;
    const std::string all = report();
    const std::vector<std::string> l = crashtest::lines(all);
    ASSERT_GT(l.size(), 10u) << all;
    size_t i = 7;
    std::string args;
    if (c.runs) {
      ASSERT_TRUE(sttest::matches(l[i], "helper *")) << all;
      args = l[i++];
      EXPECT_EQ(l[i++], "on stderr");
    }
    if (!c.raw) {
      EXPECT_EQ(l[i], "") << all;
      EXPECT_EQ(all.find("Memory map:"), std::string::npos);
      continue;
    }
    std::string raw = "helper " + hex16(static_cast<uintptr_t>(f.pid));
    int frames = 0;
    for (; i < l.size() && !l[i].empty(); ++i, ++frames) {
      ASSERT_TRUE(sttest::matches(l[i], "#%  0x*")) << l[i];
      raw += " " + l[i].substr(l[i].find("0x"));
    }
    EXPECT_GE(frames, 3);
    if (c.runs) {
      EXPECT_EQ(args, raw);
    }
    EXPECT_EQ(l[i + 1], "Memory map:");
    // One report, with one memory map.
    EXPECT_EQ(reports().size(), 1u) << c.end;
    EXPECT_EQ(all.find("Memory map:"), all.rfind("Memory map:")) << c.end;
  }
}

// In the child: from now on no new process can be made (clone fails with
// EAGAIN), as when a system has run out of them.
bool refuse_new_processes() {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(code)), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In the child: from now on every read fails with EIO.
bool fail_reads() {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(code)), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A memory map that cannot be read: the report goes on without it.
TEST_F(CrashReport, AMemoryMapThatCannotBeReadIsLeftOut) {
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    load_writing(alone());
    if (!fail_reads()) _exit(80);
    alarm(10);  // a report that never ends
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    _exit(g_seen.calls == 1 ? 7 : 9);
  });
  EXPECT_EQ(f.exit_code, 7) << f.signal;
  const std::vector<std::string> l = crashtest::lines(report());
  size_t i = 7;
  while (i < l.size() && sttest::matches(l[i], "#%  0x*")) ++i;
  EXPECT_GE(i, 10u) << report();
  ASSERT_EQ(l.size(), i + 7) << report();
  EXPECT_EQ(l[i + 1], "Memory map:");
  EXPECT_EQ(l[i + 2], "");
  EXPECT_EQ(l[i + 3], "Recently opened files:");
  EXPECT_EQ(l[i + 5], "==== end ====");
}

// The handler called by the program itself with neither the signal's
// information nor a context (as a handler above it may pass a signal on):
// no code in the signal line, and the frames are those of the call, the
// handler's own first, after a null faulting address.
TEST_F(CrashReport, TheHandlerCalledWithoutInformationOrContext) {
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    load_writing(alone());
    struct sigaction library;
    sigaction(SIGBUS, nullptr, &library);
    library.sa_sigaction(SIGBUS, nullptr, nullptr);
    _exit(g_seen.calls == 1 && g_seen.code == 999 && !g_seen.context ? 7 : 9);
  });
  EXPECT_EQ(f.exit_code, 7) << f.signal;
  const std::vector<std::string> l = crashtest::lines(report());
  expect_head(l, f, "Crash report", "test build 7", "Signal: 7 SIGBUS (bus error)", "crashing");
  ASSERT_GT(l.size(), 12u) << report();
  EXPECT_EQ(l[7], "#0  0x0000000000000000");
  size_t i = 8;
  while (i < l.size() && sttest::matches(l[i], "#%  0x*")) ++i;
  EXPECT_GE(i - 7, 5u) << report();  // the handler's frames and this test's
  ASSERT_LT(i + 1, l.size());
  EXPECT_EQ(l[i + 1], "Memory map:");
}

// When the helper cannot be started the raw addresses are written.
TEST_F(CrashReport, WhenTheHelperCannotBeStartedTheRawAddressesAreWritten) {
  const std::string lib = with_script_helper("echo named\n");
  const Fate f = in_child([&] {
    install_below(Below::kDefault);
    load_writing(lib);
    if (!refuse_new_processes()) _exit(60);
    write_to_bad_address();
  });
  EXPECT_EQ(f.signal, SIGSEGV) << f.exit_code;
  const std::vector<std::string> l = crashtest::lines(report());
  ASSERT_GT(l.size(), 9u);
  EXPECT_TRUE(sttest::matches(l[7], "#0  0x*")) << l[7];
  EXPECT_NE(report().find("\nMemory map:\n"), std::string::npos);
}

// A program that ignores SIGCHLD has its children reaped by the system: the
// library cannot learn how the helper ended, and adds the raw addresses at
// once instead of waiting out the helper's time limit.
TEST_F(CrashReport, WithChildrenReapedByTheSystemTheRawAddressesFollowAtOnce) {
  const std::string lib = with_script_helper("echo named\nexit 0\n");
  const Fate f = in_child([&] {
    signal(SIGCHLD, SIG_IGN);
    install_below(Below::kDefault);
    load_writing(lib);
    write_to_bad_address();
  });
  EXPECT_EQ(f.signal, SIGSEGV) << f.exit_code;
  EXPECT_LT(f.ended - f.started, 10);
  const std::vector<std::string> l = crashtest::lines(report());
  ASSERT_GT(l.size(), 9u);
  EXPECT_EQ(l[7], "named");
  EXPECT_TRUE(sttest::matches(l[8], "#0  0x*")) << l[8];
  EXPECT_NE(report().find("\nMemory map:\n"), std::string::npos);
}

// A SIGCHLD handler of the program's interrupts the library's wait for the
// helper; the memory map is still copied to its end, once.
int g_sigchld = 0;
void on_sigchld(int) { ++g_sigchld; }
TEST_F(CrashReport, AHandlerOfTheProgramInterruptingTheWaitChangesNothing) {
  const std::string lib = with_script_helper("sleep 0.05\nexit 1\n");
  const Fate f = in_child([&] {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_sigchld;  // without SA_RESTART
    sigaction(SIGCHLD, &sa, nullptr);
    install_below(Below::kSiginfo);
    load_writing(lib);
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    _exit(g_sigchld == 1 ? 7 : 8);
  });
  EXPECT_EQ(f.exit_code, 7) << f.signal;
  const std::string r = report();
  const size_t map = r.find("\nMemory map:\n");
  ASSERT_NE(map, std::string::npos) << r;
  EXPECT_EQ(r.find("\nMemory map:\n", map + 1), std::string::npos);
  EXPECT_EQ(r.substr(r.find("\nRecently opened files:")),
            "\nRecently opened files:\n  (none)\n==== end ====\n\n");
}

#if defined(__x86_64__)
// A fault where neither the unwinder nor the top of the stack leads back
// into the program: what there is, the handler's own frames, is listed after
// the address.
TEST_F(CrashReport, AFaultWithNoWayBackListsTheHandlersFrames) {
  const Fate f = in_child([&] {
    install_below(Below::kDefault);
    load_writing(alone());
    g_jump_target = 0;
    jump_with_no_way_back();
  });
  EXPECT_EQ(f.signal, SIGSEGV) << f.exit_code;
  const std::vector<std::string> l = crashtest::lines(report());
  ASSERT_GT(l.size(), 9u);
  EXPECT_EQ(l[4], "Signal: 11 SIGSEGV (segmentation violation), code 1, address " + hex16(0));
  EXPECT_EQ(l[7], "#0  " + hex16(0));
  EXPECT_TRUE(sttest::matches(l[8], "#1  0x*")) << l[8];
  EXPECT_TRUE(sttest::matches(l[9], "#2  0x*")) << l[9];
  if (!have_helper()) return;
  // Named: the handler's frames from the innermost, where it unwound.
  std::filesystem::remove(report_path());
  const Fate g = in_child([&] {
    install_below(Below::kDefault);
    load_writing(named());
    g_jump_target = 0;
    jump_with_no_way_back();
  });
  EXPECT_EQ(g.signal, SIGSEGV) << g.exit_code;
  const std::vector<std::string> n = crashtest::lines(report());
  ASSERT_GT(n.size(), 9u);
  EXPECT_EQ(n[7], "#0  " + hex16(0) + " in ??");
  EXPECT_TRUE(sttest::matches(n[8], "#1  0x* in *capture* [" + named() + "]")) << report();
}

// At an address that cannot be read the unwinder is not asked at all: the
// one frame there is, named by the helper.
TEST_F(CrashReport, AJumpToABadAddressWithNoWayBackIsOneFrame) {
  if (!have_helper()) GTEST_SKIP() << "no helper in this build";
  const Fate f = in_child([&] {
    install_below(Below::kDefault);
    load_writing(named());
    g_jump_target = 0x10;
    jump_with_no_way_back();
  });
  EXPECT_EQ(f.signal, SIGSEGV) << f.exit_code;
  const std::vector<std::string> l = crashtest::lines(report());
  ASSERT_GT(l.size(), 9u);
  EXPECT_EQ(l[4], "Signal: 11 SIGSEGV (segmentation violation), code 1, address " + hex16(0x10));
  EXPECT_EQ(l[7], "#0  " + hex16(0x10) + " in ??");
  EXPECT_EQ(l[8], "");
  EXPECT_EQ(l[9], "Recently opened files:");
}
#endif

// A thread that crashes while another one's report is being written skips
// its own report and goes straight to the handler below; once the report is
// written the next crash has its own again.
std::atomic<pid_t> g_other_thread{0};
std::atomic<bool> g_other_stop{false};
int recent_while_another_thread_crashes(int idx, const char**, double*) {
  if (idx == 0 && g_seen.calls == 0) {
    send_to_thread(g_other_thread.load(), SIGTRAP);
    for (int i = 0; i < 5000 && __atomic_load_n(&g_seen.calls, __ATOMIC_SEQ_CST) == 0; ++i)
      usleep(1000);
  }
  return 0;
}
TEST_F(CrashReport, AThreadCrashingDuringAnotherOnesReportSkipsItsOwn) {
  const Fate f = in_child([&] {
    install_below(Below::kSiginfo);
    Library l = load_writing(alone());
    std::thread other([] {
      g_other_thread = static_cast<pid_t>(syscall(SYS_gettid));
      while (!g_other_stop) usleep(1000);
    });
    while (!g_other_thread) usleep(1000);
    l.set_recent(recent_while_another_thread_crashes);
    send_to_self(SIGTRAP, TRAP_BRKPT, 0);
    const int seen_during = g_seen.calls;  // the other thread's and this one's
    send_to_thread(g_other_thread.load(), SIGTRAP);
    for (int i = 0; i < 5000 && __atomic_load_n(&g_seen.calls, __ATOMIC_SEQ_CST) < 3; ++i)
      usleep(1000);
    g_other_stop = true;
    other.join();
    _exit(seen_during == 2 && g_seen.calls == 3 ? 7 : 10 + g_seen.calls);
  });
  EXPECT_EQ(f.exit_code, 7) << f.signal;
  const std::vector<std::string> r = reports();
  ASSERT_EQ(r.size(), 2u) << report();
  // The first report is this thread's, whole; the second the other's.
  EXPECT_TRUE(sttest::matches(crashtest::lines(r[0])[2], "Program: * (pid %, thread " +
                                                        std::to_string(f.pid) + ")"))
      << r[0];
  EXPECT_FALSE(sttest::matches(crashtest::lines(r[1])[2], "Program: * (pid %, thread " +
                                                         std::to_string(f.pid) + ")"))
      << r[1];
}

// At most 64 frames, the innermost ones.
TEST_F(CrashReport, AtMost64Frames) {
  const Fate f = in_child([&] {
    install_below(Below::kDefault);
    load_writing(alone());
    fault_deep(100);
  });
  EXPECT_EQ(f.signal, SIGSEGV) << f.exit_code;
  const std::vector<std::string> l = crashtest::lines(report());
  int frames = 0;
  for (size_t i = 7; i < l.size() && !l[i].empty(); ++i) frames += l[i][0] == '#';
  EXPECT_EQ(frames, 64);
  if (!have_helper()) return;
  std::filesystem::remove(report_path());
  const Fate g = in_child([&] {
    install_below(Below::kDefault);
    load_writing(named());
    fault_deep(100);
  });
  EXPECT_EQ(g.signal, SIGSEGV) << g.exit_code;
  const std::vector<std::string> n = crashtest::lines(report());
  ASSERT_GT(n.size(), 7u + 64u);
  EXPECT_TRUE(sttest::matches(n[7], "#0  0x* in (anonymous namespace)::write_to_bad_address()*"))
      << n[7];
  EXPECT_TRUE(sttest::matches(n[8], "#1  0x* in (anonymous namespace)::fault_deep(int)*")) << n[8];
  EXPECT_TRUE(sttest::matches(n[70], "#63 0x* in (anonymous namespace)::fault_deep(int)*"))
      << n[70];
  EXPECT_EQ(n[71], "");
}

// ---- With the helper: frames named ----

TEST_F(CrashReport, WithTheHelperFramesAreNamedWithFileAndLine) {
  if (!helper()) GTEST_SKIP() << "no helper in this build";
  const bool lines = sttest::has_debug_info(this_program());
  const std::string program = this_program();
  struct Case {
    void (*crash)();
    std::vector<std::string> frames;  // patterns of the first frames
  } cases[] = {
      {write_to_bad_address,
       {"#0  0x* in (anonymous namespace)::write_to_bad_address()" +
        (lines ? " at *crash_report_posix_test.cpp:" + std::to_string(kBadWriteLine) : "") +
        " [" + program + "]"}},
      {call_bad_address,
       {"#0  0x0000000000000010 in ??",
        "#1  0x* in (anonymous namespace)::call_bad_address()" +
            (lines ? " at *crash_report_posix_test.cpp:" + std::to_string(kBadCallLine) : "") +
            " [" + program + "]"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(report_path());
    const Fate f = in_child([&] {
      install_below(Below::kDefault);
      load_writing(named());
      c.crash();
    });
    EXPECT_EQ(f.signal, SIGSEGV) << f.exit_code;
    const std::vector<std::string> l = crashtest::lines(report());
    expect_head(l, f, "Crash report", "test build 7",
                "Signal: 11 SIGSEGV (segmentation violation), code 1, address 0x0000000000000010",
                "crashing");
    ASSERT_GT(l.size(), 7 + c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_TRUE(sttest::matches(l[7 + i], c.frames[i])) << l[7 + i] << "\n" << report();
    // Every frame named, none raw; no memory map.
    size_t i = 7;
    for (; i < l.size() && !l[i].empty(); ++i)
      EXPECT_TRUE(sttest::matches(l[i], "#% * in *") || sttest::matches(l[i], "      inlined into *"))
          << l[i];
    // Down to the program's entry point, and no further.
    EXPECT_TRUE(sttest::matches(l[i - 1], "#%*0x* in _start [" + program + "]")) << l[i - 1];
    EXPECT_EQ(report().find("Memory map:"), std::string::npos);
    ASSERT_EQ(l.size(), i + 5) << report();
    EXPECT_EQ(l[i + 1], "Recently opened files:");
  }
}

// ---- The helper by itself, on this process ----

// Bytes in this file's code that no function holds: their compile unit has
// debug information, but no function scope lies around them.
__asm__(".pushsection .text\n"
        "pk_bytes_of_no_function:\n"
        "  .byte 0x90, 0x90, 0x90, 0x90\n"
        ".popsection\n");
extern "C" const unsigned char pk_bytes_of_no_function[];
// Defined at the end of this file, on line 1 of a file of its own.
extern "C" int pk_on_line_one(int x);

sttest::Result symbolize(const std::vector<std::string>& args) {
  sttest::Spawn s;
  s.argv = {PK_EXCHNDL_HELPER};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  return sttest::run(s, 60);
}

TEST(SymbolizeHelper, RefusesWhatIsNoProcessOrNoAddress) {
  if (!have_helper()) GTEST_SKIP() << "no helper in this build";
  const std::string usage =
      "Usage: exchndl-symbolize PID ADDR0 [ADDR1 ...]\n"
      "Names the frames of a crashed process for its crash report.\n";
  const std::string pid = std::to_string(getpid());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;  // err is a pattern
  } cases[] = {
      {{}, 2, "", usage},
      {{pid}, 2, "", usage},
      {{"abc", "0x10"}, 2, "", "exchndl-symbolize: not a process id: abc\n"},
      {{"12x", "0x10"}, 2, "", "exchndl-symbolize: not a process id: 12x\n"},
      {{"0", "0x10"}, 2, "", "exchndl-symbolize: not a process id: 0\n"},
      {{"-5", "0x10"}, 2, "", "exchndl-symbolize: not a process id: -5\n"},
      {{"0x7fffffff", "0x10"}, 1, "",
       "exchndl-symbolize: cannot read the modules of process 2147483647: *\n"},
      // A word that is no address is passed over, its number left out.
      {{pid, "0x10", "zz", "32"}, 0,
       "#0  0x0000000000000010 in ??\n#2  0x0000000000000020 in ??\n",
       "exchndl-symbolize: not an address: zz\n"},
  };
  // Process 1 is one (whether its modules can be read or not).
  sttest::Result init = symbolize({"1", "0x10"});
  EXPECT_NE(init.code, 2) << init.err;
  EXPECT_FALSE(sttest::matches(init.err, "*not a process id*")) << init.err;
  for (const Case& c : cases) {
    sttest::Result r = symbolize(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_TRUE(sttest::matches(r.err, c.err)) << what << ": " << r.err;
  }
}

TEST(SymbolizeHelper, NamesFunctionsWithFileLineAndTheCallsInlined) {
  if (!have_helper()) GTEST_SKIP() << "no helper in this build";
  const std::string program = this_program();
  const uintptr_t ret = reinterpret_cast<uintptr_t>(outer());
  const uintptr_t entry = reinterpret_cast<uintptr_t>(&write_to_bad_address);
  // No symbol holds the C library's first bytes (its ELF header).
  Dl_info dl;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &dl), 0);
  const uintptr_t libc = reinterpret_cast<uintptr_t>(dl.dli_fbase);
  sttest::Result header = symbolize({std::to_string(getpid()), hex16(libc)});
  EXPECT_TRUE(sttest::matches(header.out, "#0  " + hex16(libc) + " in ?? [*libc*]\n"))
      << header.out;
  // Code outside every function of a compile unit: named by its symbol.
  const uintptr_t loose = reinterpret_cast<uintptr_t>(pk_bytes_of_no_function) + 1;
  sttest::Result none = symbolize({std::to_string(getpid()), hex16(loose)});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.err, "");
  EXPECT_TRUE(sttest::matches(none.out, "#0  " + hex16(loose) + " in pk_bytes_of_no_function*[" +
                                            program + "]\n"))
      << none.out;
  sttest::Result r = symbolize({std::to_string(getpid()), hex16(entry), hex16(ret)});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> l = crashtest::lines(r.out);
  ASSERT_EQ(l.size(), sttest::has_debug_info(program) ? 4u : 2u) << r.out;
  // The first address is the faulting instruction itself, the others
  // return addresses (named by the call before them).
  EXPECT_TRUE(sttest::matches(
      l[0], "#0  " + hex16(entry) + " in (anonymous namespace)::write_to_bad_address()*[" +
                program + "]"))
      << l[0];
  if (!sttest::has_debug_info(program)) return;
  const std::string file = " at *crash_report_posix_test.cpp:";
  EXPECT_TRUE(sttest::matches(l[0], "#0  0x* in *" + file + "% [*]")) << l[0];
  EXPECT_TRUE(sttest::matches(l[1], "#1  " + hex16(ret) + " in crash_report_inlining::innermost()" +
                                        file + std::to_string(kInnermostLine) + " [" + program +
                                        "]"))
      << r.out;
  EXPECT_TRUE(sttest::matches(l[2], "      inlined into crash_report_inlining::middle()" + file +
                                        std::to_string(kMiddleLine)))
      << r.out;
  EXPECT_TRUE(sttest::matches(l[3], "      inlined into (anonymous namespace)::outer()" + file +
                                        std::to_string(kOuterLine)))
      << r.out;
}

// Line 1 is a line like any other.
TEST(SymbolizeHelper, NamesTheFirstLineOfAFile) {
  if (!have_helper()) GTEST_SKIP() << "no helper in this build";
  const std::string program = this_program();
  if (!sttest::has_debug_info(program)) GTEST_SKIP() << "no debug information";
  const uintptr_t at = reinterpret_cast<uintptr_t>(&pk_on_line_one);
  sttest::Result r = symbolize({std::to_string(getpid()), hex16(at)});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(sttest::matches(r.out, "#0  " + hex16(at) + " in pk_on_line_one* at *line_one.cpp:1 [" +
                                         program + "]\n"))
      << r.out;
}

}  // namespace

// Last in the file: the lines after a #line directive count from it.
#line 1 "line_one.cpp"
extern "C" __attribute__((noinline, used)) int pk_on_line_one(int x) { return x * 3 + 1; }
