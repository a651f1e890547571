// The fault handler on POSIX: sigaction, on an alternate signal stack.
#include "pelikram/os/crash.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace pk {

namespace {

// Routes five crash signals through one handler, on_crash, which hands a CrashInfo to the filter
// held in g_filter. g_owner admits one thread at a time: the others sleep in a loop until the
// owner resumes from a breakpoint or ends the process. Installing records the replaced handlers in
// g_prev, with g_saved marking the entries that removal has to put back.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
// g_prev and g_saved are indexed by the signal number itself, so each entry of kSignals must stay
// below this bound.
constexpr int kMaxSignal = 32;
constexpr size_t kAltStackSize = 128 * 1024;

std::atomic<CrashFilter> g_filter{nullptr};
struct sigaction g_prev[kMaxSignal];
bool g_saved[kMaxSignal];
std::atomic<long> g_owner{0};  // thread id inside the handler, 0 when none

// clang-format off
CrashKind kind_of(int sig) {
  switch (sig) {
    case SIGSEGV: return CrashKind::SEGFAULT;
    case SIGBUS: return CrashKind::BUS_ERROR;
    case SIGILL: return CrashKind::ILLEGAL_INSTRUCTION;
    case SIGFPE: return CrashKind::ARITHMETIC;
    default: return CrashKind::BREAKPOINT;
  }
}
// clang-format on

void reset_to_default(int sig) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
}

void on_crash(int sig, siginfo_t* si, void*) {
  // After a breakpoint the interrupted code goes on and may be about to read errno, which the
  // filter's system calls can change.
  int saved_errno = errno;
  long self = syscall(SYS_gettid);
  long expected = 0;
  // A failed exchange writes the current owner into expected; that is what the comparison with
  // self reads, and why expected goes back to 0 before the next try.
  while (!g_owner.compare_exchange_strong(expected, self)) {
    if (expected == self) {
      // Only reachable if a crash signal was unblocked inside the filter:
      // never run the filter twice on one thread.
      reset_to_default(sig);
      // A code of 0 or less marks a signal sent by a process, which would not recur by itself as a
      // fault does on return, so it is sent again to meet the default action.
      if (si->si_code <= 0) raise(sig);
      return;
    }
    const struct timespec tick = {0, 10 * 1000 * 1000};
    nanosleep(&tick, nullptr);
    expected = 0;
  }
  CrashInfo info{kind_of(sig), sig, sig == SIGTRAP ? nullptr : si->si_addr};
  CrashFilter filter = g_filter.load();
  int answer = filter ? filter(info) : CRASH_END;
  if (answer == CRASH_CONTINUE && sig == SIGTRAP) {
    g_owner.store(0);
    errno = saved_errno;
    return;
  }
  // _exit runs no atexit handlers and flushes no stdio buffers, neither of which is allowed in a
  // signal handler.
  _exit(1);
}

}  // namespace

bool os_prepare_thread_for_crashes() {
  stack_t current;
  // Alternate stacks belong to a thread; one that is already set is kept, so repeated calls
  // allocate nothing.
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
  void* mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return false;
  stack_t ss = {};
  ss.ss_sp = mem;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, kAltStackSize);
    return false;
  }
  return true;
}

bool os_install_crash_handler(CrashFilter filter) {
  // Stored before the first sigaction, so that a crash during installation already finds the
  // filter.
  g_filter.store(filter);
  os_prepare_thread_for_crashes();
  struct sigaction sa = {};
  sa.sa_sigaction = on_crash;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  bool ok = true;
  for (int s : kSignals) {
    struct sigaction prev;
    if (sigaction(s, &sa, &prev) != 0) {
      // One refused signal makes the result false, but the remaining signals are still installed.
      ok = false;
      continue;
    }
    // Keep the first handler we replaced, also when installed twice.
    if (!g_saved[s]) {
      g_prev[s] = prev;
      g_saved[s] = true;
    }
  }
  return ok;
}

void os_remove_crash_handler() {
  for (int s : kSignals) {
    if (!g_saved[s]) continue;
    sigaction(s, &g_prev[s], nullptr);
    g_saved[s] = false;
  }
  // Cleared only after the old handlers are back; on_crash treats a null filter as CRASH_END.
  g_filter.store(nullptr);
}

void os_raise_breakpoint() { raise(SIGTRAP); }

void os_write_stderr(const char* text, size_t len) {
  while (len > 0) {
    // write may take only part of the text, so the loop advances by what was accepted; an
    // interrupted call is repeated and any other failure drops the rest.
    ssize_t w = write(2, text, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    len -= static_cast<size_t>(w);
  }
}

void os_show_crash_message(const char* title_line_and_text) {
  os_write_stderr(title_line_and_text, strlen(title_line_and_text));
}

}  // namespace pk
