// The backtrace library: a fault handler that appends a crash report to a
// file and hands the signal on. See exchndl.h for the contract.
//
// Everything the handler needs is prepared when the library is loaded (the
// program path, the helper's path, the unwinder warmed up), so the handler
// itself only formats into static buffers and makes async-signal-safe calls.
#include "exchndl.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>

extern char** environ;

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr int kMaxSignal = 32;
constexpr int kMaxFrames = 64;  // in the report
// Unwound: room for the handler's own frames too, which come first.
constexpr int kMaxUnwound = kMaxFrames + 16;
constexpr int kMaxRecentFiles = 64;
constexpr int kHelperSeconds = 20;

struct sigaction g_prev[kMaxSignal];
bool g_installed[kMaxSignal];

char g_report_path[4096] = "crash-report.txt";
char g_build_info[1024] = "";
char g_program[4096] = "";
char g_helper[4096] = "";
std::atomic<ExcHndlRecentFilesFn> g_recent_files{nullptr};
std::atomic<int> g_busy{0};

// Copies with truncation; dest always ends in a zero byte.
void copy_text(char* dest, size_t size, const char* src) {
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dest, src, n);
  dest[n] = '\0';
}

// ---- Formatting into a fixed buffer, without the C library's printf ----

class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  ~Out() { flush(); }
  Out& str(const char* s) {
    while (s && *s) put(*s++);
    return *this;
  }
  Out& dec(int64_t v) {
    char tmp[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) put('-');
    while (n) put(tmp[--n]);
    return *this;
  }
  // Zero-padded to `width` digits.
  Out& dec_padded(int64_t v, int width) {
    char tmp[24];
    int n = 0;
    uint64_t u = static_cast<uint64_t>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    while (n < width) tmp[n++] = '0';
    while (n) put(tmp[--n]);
    return *this;
  }
  Out& hex(uintptr_t v) {
    put('0').put('x');
    for (int shift = static_cast<int>(sizeof(v) * 8) - 4; shift >= 0; shift -= 4)
      put("0123456789abcdef"[(v >> shift) & 0xF]);
    return *this;
  }
  // Seconds with seven decimals.
  Out& seconds(double s) {
    if (!(s == s)) return str("?");
    if (s < 0) {
      put('-');
      s = -s;
    }
    if (s > 1e12) return str("(huge)");
    // Up to 1e19 units: unsigned, as a signed 64-bit number would overflow.
    uint64_t units = static_cast<uint64_t>(s * 1e7 + 0.5);
    dec(static_cast<int64_t>(units / 10000000)).put('.').dec_padded(units % 10000000, 7);
    return *this;
  }
  Out& put(char c) {
    if (len_ == sizeof(buf_)) flush();
    buf_[len_++] = c;
    return *this;
  }
  void flush() {
    size_t done = 0;
    while (done < len_) {
      ssize_t w = write(fd_, buf_ + done, len_ - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    len_ = 0;
  }

 private:
  int fd_;
  char buf_[1024];
  size_t len_ = 0;
};

// UTC calendar date from a time_t (days-from-civil inverted), since gmtime
// is not async-signal-safe.
void put_utc_time(Out& out, time_t t) {
  int64_t secs = t;
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) y += 1;
  out.dec(y).put('-').dec_padded(m, 2).put('-').dec_padded(d, 2).put(' ');
  out.dec_padded(rem / 3600, 2).put(':').dec_padded(rem / 60 % 60, 2).put(':');
  out.dec_padded(rem % 60, 2).str(" UTC");
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (segmentation violation)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGFPE:
      return "SIGFPE (arithmetic error)";
    case SIGTRAP:
      return "SIGTRAP (breakpoint)";
    default:
      return "signal";
  }
}

// ---- Capturing the return addresses ----

struct Frames {
  uintptr_t pc[kMaxUnwound];
  int count = 0;
};

_Unwind_Reason_Code collect_frame(struct _Unwind_Context* ctx, void* arg) {
  Frames* f = static_cast<Frames*>(arg);
  if (f->count == kMaxUnwound) return _URC_END_OF_STACK;
  uintptr_t pc = _Unwind_GetIP(ctx);
  if (pc == 0) return _URC_END_OF_STACK;  // the outermost frame's marker
  f->pc[f->count++] = pc;
  return _URC_NO_REASON;
}

// The faulting frame's program counter and stack pointer in the saved
// context (x86; null elsewhere).
struct FaultRegs {
  greg_t* pc = nullptr;
  greg_t* sp = nullptr;
};

FaultRegs fault_regs(void* uctx) {
  FaultRegs r;
  if (!uctx) return r;
  ucontext_t* uc = static_cast<ucontext_t*>(uctx);
#if defined(__x86_64__)
  r.pc = &uc->uc_mcontext.gregs[REG_RIP];
  r.sp = &uc->uc_mcontext.gregs[REG_RSP];
#elif defined(__i386__)
  r.pc = &uc->uc_mcontext.gregs[REG_EIP];
  r.sp = &uc->uc_mcontext.gregs[REG_ESP];
#else
  (void)uc;
#endif
  return r;
}

uintptr_t fault_pc(void* uctx) {
#if defined(__aarch64__)
  if (uctx) return static_cast<uintptr_t>(static_cast<ucontext_t*>(uctx)->uc_mcontext.pc);
#endif
  FaultRegs r = fault_regs(uctx);
  return r.pc ? static_cast<uintptr_t>(*r.pc) : 0;
}

// Reads one word of this process's memory without faulting on a bad address.
bool read_word(uintptr_t addr, uintptr_t* out) {
  struct iovec local = {out, sizeof(*out)};
  struct iovec remote = {reinterpret_cast<void*>(addr), sizeof(*out)};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof(*out));
}

int find_pc(const Frames& f, uintptr_t pc) {
  for (int i = 0; i < f.count; ++i)
    if (f.pc[i] == pc) return i;
  return -1;
}

void append_from(Frames& out, const Frames& all, int start) {
  for (int i = start; i < all.count && out.count < kMaxFrames; ++i) out.pc[out.count++] = all.pc[i];
}

// The crashing thread's frames, starting at the faulting instruction: the
// handler's own frames and the signal trampoline are dropped.
void capture(Frames& out, void* uctx) {
  Frames all;
  uintptr_t pc = fault_pc(uctx);
  // Where it has no unwind information the unwinder reads the code at the
  // address (looking for a signal trampoline): never at one that cannot be
  // read, as after a call to a bad address, which would fault the handler.
  uintptr_t code = 0;
  if (pc == 0 || read_word(pc, &code)) _Unwind_Backtrace(collect_frame, &all);
  out.count = 0;
  int start = find_pc(all, pc);
  if (start >= 0) {
    append_from(out, all, start);
    return;
  }
  // The unwinder could not step into the faulting frame: a call or jump to
  // a bad address. Right after a call the return address is on top of the
  // stack; unwind once more as if the call had returned there, then put the
  // saved context back as it was.
  out.pc[out.count++] = pc;
  FaultRegs r = fault_regs(uctx);
  uintptr_t ret = 0;
  if (r.pc && r.sp && read_word(static_cast<uintptr_t>(*r.sp), &ret) && ret &&
      read_word(ret, &code)) {
    const greg_t saved_pc = *r.pc, saved_sp = *r.sp;
    *r.pc = static_cast<greg_t>(ret);
    *r.sp = saved_sp + static_cast<greg_t>(sizeof(uintptr_t));
    Frames again;
    _Unwind_Backtrace(collect_frame, &again);
    *r.pc = saved_pc;
    *r.sp = saved_sp;
    int at = find_pc(again, ret);
    if (at >= 0) {
      append_from(out, again, at);
      return;
    }
  }
  append_from(out, all, 0);  // what there is, the handler's frames included
}

// ---- The helper that names the frames ----

char g_arg_text[kMaxFrames + 1][2 + 2 * sizeof(uintptr_t) + 1];
char* g_argv[kMaxFrames + 3];

void format_hex_arg(char* dest, uintptr_t v) {
  dest[0] = '0';
  dest[1] = 'x';
  int n = 2;
  for (int shift = static_cast<int>(sizeof(v) * 8) - 4; shift >= 0; shift -= 4)
    dest[n++] = "0123456789abcdef"[(v >> shift) & 0xF];
  dest[n] = '\0';
}

pid_t fork_for_exec() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return _Fork();  // no fork handlers: safe in a signal handler
#else
  return fork();
#endif
}

// Runs the helper with the report file as its output; true when it named
// the frames (exit status 0).
bool symbolize_with_helper(int fd, const Frames& frames) {
  if (!g_helper[0] || frames.count == 0) return false;
  int n = 0;
  g_argv[n++] = const_cast<char*>("exchndl-symbolize");
  format_hex_arg(g_arg_text[0], static_cast<uintptr_t>(getpid()));
  g_argv[n++] = g_arg_text[0];
  for (int i = 0; i < frames.count; ++i) {
    format_hex_arg(g_arg_text[i + 1], frames.pc[i]);
    g_argv[n++] = g_arg_text[i + 1];
  }
  g_argv[n] = nullptr;

  pid_t child = fork_for_exec();
  if (child < 0) return false;
  if (child == 0) {
    if (fd != 1) dup2(fd, 1);
    if (fd != 2) dup2(fd, 2);
    execve(g_helper, g_argv, environ);
    _exit(127);
  }
  // Wait, sleeping, for at most kHelperSeconds.
  const struct timespec tick = {0, 10 * 1000 * 1000};
  for (int waited = 0;; ++waited) {
    int status = 0;
    pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno != EINTR) return false;
    if (waited >= kHelperSeconds * 100) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    nanosleep(&tick, nullptr);
  }
}

void copy_file_to(Out& out, const char* path) {
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char buf[512];
  for (;;) {
    ssize_t r = read(in, buf, sizeof(buf));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i) out.put(buf[i]);
  }
  close(in);
}

// ---- The report ----

void write_report(int sig, siginfo_t* info, void* uctx) {
  // Never through a link planted at the report's name.
  int fd = open(g_report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  Frames frames;
  capture(frames, uctx);
  bool requested = sig == SIGTRAP;
  {
    Out out(fd);
    out.str("==== ").str(requested ? "Backtrace" : "Crash report").str(" ====\n");
    out.str("Time: ");
    put_utc_time(out, time(nullptr));
    out.put('\n');
    out.str("Program: ").str(g_program[0] ? g_program : "?").str(" (pid ").dec(getpid());
    out.str(", thread ").dec(static_cast<int64_t>(syscall(SYS_gettid))).str(")\n");
    if (g_build_info[0]) out.str("Build: ").str(g_build_info).put('\n');
    out.str("Signal: ").dec(sig).put(' ').str(signal_name(sig));
    if (info) {
      out.str(", code ").dec(info->si_code);
      if (sig != SIGTRAP) out.str(", address ").hex(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    out.str("\n\nBacktrace of the ").str(requested ? "calling" : "crashing").str(" thread:\n");
  }
  if (!symbolize_with_helper(fd, frames)) {
    Out out(fd);
    for (int i = 0; i < frames.count; ++i)
      out.put('#').dec(i).str("  ").hex(frames.pc[i]).put('\n');
    out.str("\nMemory map:\n");
    copy_file_to(out, "/proc/self/maps");
  }
  {
    Out out(fd);
    out.str("\nRecently opened files:\n");
    ExcHndlRecentFilesFn recent = g_recent_files.load();
    int listed = 0;
    for (int i = 0; recent && i < kMaxRecentFiles; ++i) {
      const char* name = nullptr;
      double secs = 0;
      if (!recent(i, &name, &secs)) break;
      out.str("  ").str(name ? name : "").str("  (opened ").seconds(secs).str(" s after start)\n");
      ++listed;
    }
    if (!listed) out.str("  (none)\n");
    out.str("==== end ====\n\n");
  }
  close(fd);
}

// ---- The handler and its chaining ----

void pass_on(int sig, siginfo_t* info, void* uctx) {
  const struct sigaction& prev = g_prev[sig];
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    prev.sa_sigaction(sig, info, uctx);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // Nothing below us: the default action. A fault re-executes its
  // instruction when the handler returns and then meets the default; a
  // signal sent with kill or raise must be sent again.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  if (!info || info->si_code <= 0) raise(sig);
}

void on_fault(int sig, siginfo_t* info, void* uctx) {
  int saved_errno = errno;
  if (g_busy.exchange(1) == 0) {
    write_report(sig, info, uctx);
    g_busy.store(0);
  }
  errno = saved_errno;
  pass_on(sig, info, uctx);
}

// Where the library lies, for finding the helper beside it.
void locate_helper() {
  Dl_info dl;
  if (!dladdr(reinterpret_cast<void*>(&locate_helper), &dl) || !dl.dli_fname) return;
  const char* slash = strrchr(dl.dli_fname, '/');
  size_t dir_len = slash ? static_cast<size_t>(slash - dl.dli_fname + 1) : 0;
  static const char kName[] = "exchndl-symbolize";
  if (dir_len + sizeof(kName) > sizeof(g_helper)) return;
  char path[sizeof(g_helper)];
  memcpy(path, dl.dli_fname, dir_len);
  memcpy(path + dir_len, kName, sizeof(kName));
  if (access(path, X_OK) == 0) copy_text(g_helper, sizeof(g_helper), path);
}

__attribute__((constructor)) void install() {
  ssize_t n = readlink("/proc/self/exe", g_program, sizeof(g_program) - 1);
  g_program[n > 0 ? n : 0] = '\0';
  locate_helper();
  // Prepares the unwinder outside any handler; one frame is enough.
  _Unwind_Backtrace([](struct _Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);

  struct sigaction sa = {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kSignals) g_installed[s] = sigaction(s, &sa, &g_prev[s]) == 0;
}

__attribute__((destructor)) void uninstall() {
  for (int s : kSignals) {
    if (!g_installed[s]) continue;
    struct sigaction cur;
    if (sigaction(s, nullptr, &cur) == 0 && (cur.sa_flags & SA_SIGINFO) &&
        cur.sa_sigaction == on_fault)
      sigaction(s, &g_prev[s], nullptr);
  }
}

}  // namespace

EXPORT void ExcHndlSetLogFileNameA(const char* path) {
  copy_text(g_report_path, sizeof(g_report_path), path && *path ? path : "crash-report.txt");
}

EXPORT void ExcHndlSetBuildInfoA(const char* text) {
  copy_text(g_build_info, sizeof(g_build_info), text);
}

EXPORT void ExcHndlSetRecentFilesCallback(ExcHndlRecentFilesFn fn) { g_recent_files.store(fn); }
