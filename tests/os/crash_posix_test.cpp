// The crash handler on POSIX: what its filter is told of each fault, and
// its text going to standard error whole and once. The start-up tests
// (tests/startup/crash_posix_test.cpp) run it with the crash report.
#include "pelikram/os/crash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "support/death.h"

namespace {

// Standard error into a pipe while the test writes, then what came.
class StderrCapture {
 public:
  StderrCapture() {
    if (pipe(pipe_) != 0) return;
    saved_ = dup(2);
    dup2(pipe_[1], 2);
  }
  ~StderrCapture() { finish(); }
  std::string finish() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
      close(pipe_[1]);
      char buf[256];
      for (ssize_t n; (n = read(pipe_[0], buf, sizeof buf)) > 0;)
        got_.append(buf, static_cast<size_t>(n));
      close(pipe_[0]);
    }
    return got_;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  std::string got_;
};

// An interrupted call before leaves EINTR in errno: a write that succeeds
// is not taken for an interrupted one and repeated.
TEST(CrashOutput, TextGoesToStandardErrorWholeAndOnce) {
  StderrCapture err;
  errno = EINTR;
  pk::os_write_stderr("abc", 3);
  pk::os_write_stderr("ignored", 0);
  errno = EINTR;
  pk::os_show_crash_message("Title\nWhat happened\n");
  EXPECT_EQ(err.finish(), "abcTitle\nWhat happened\n");
}

// Without a standard error the text is given up, not retried.
TEST(CrashOutput, WithoutStandardErrorNothingIsWritten) {
  const int saved = dup(2);
  ASSERT_GE(saved, 0);
  close(2);
  pk::os_write_stderr("lost", 4);
  const int err = errno;
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(err, EBADF);
}

// The filter says what it was told: the kind and whether the address is
// the one written to (or null), then ends the process or goes on.
volatile uintptr_t g_bad_address = 16;
const char* const kKinds[] = {"segfault", "bus error", "illegal instruction", "arithmetic",
                              "breakpoint"};
int telling_filter(const pk::CrashInfo& info) {
  const char* kind = kKinds[static_cast<int>(info.kind)];
  pk::os_write_stderr(kind, strlen(kind));
  const char* where = !info.address ? " at null\n"
                      : reinterpret_cast<uintptr_t>(info.address) == g_bad_address
                          ? " at the address written\n"
                          : " elsewhere\n";
  pk::os_write_stderr(where, strlen(where));
  return info.kind == pk::CrashKind::BREAKPOINT ? pk::CRASH_CONTINUE : pk::CRASH_END;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void bad_write() {
  *reinterpret_cast<volatile int*>(g_bad_address) = 1;
}

// Installed twice, the handler still remembers the handlers from before the
// first time, and its removal puts those back: every crash signal's.
void host_handler(int) {}
TEST(CrashHandler, InstalledTwiceRemovalRestoresTheHandlersFromBefore) {
  const int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
  struct sigaction host = {}, saved[5];
  host.sa_handler = host_handler;
  sigemptyset(&host.sa_mask);
  for (int i = 0; i < 5; ++i) sigaction(signals[i], &host, &saved[i]);
  EXPECT_TRUE(pk::os_install_crash_handler(telling_filter));
  EXPECT_TRUE(pk::os_install_crash_handler(telling_filter));
  struct sigaction during[5], after[5];
  for (int i = 0; i < 5; ++i) sigaction(signals[i], nullptr, &during[i]);
  pk::os_remove_crash_handler();
  for (int i = 0; i < 5; ++i) sigaction(signals[i], nullptr, &after[i]);
  for (int i = 0; i < 5; ++i) sigaction(signals[i], &saved[i], nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(during[i].sa_flags & SA_SIGINFO) << signals[i];
    EXPECT_NE(during[i].sa_sigaction, nullptr) << signals[i];
    EXPECT_EQ(after[i].sa_handler, host_handler) << signals[i];
  }
}

// A thread asks for an alternate stack once; asking again keeps the one it
// has.
TEST(CrashHandler, AThreadKeepsTheAlternateStackItHas) {
  stack_t first = {}, again = {};
  bool made = false, kept = false;
  std::thread([&] {
    made = pk::os_prepare_thread_for_crashes();
    sigaltstack(nullptr, &first);
    kept = pk::os_prepare_thread_for_crashes();
    sigaltstack(nullptr, &again);
  }).join();
  EXPECT_TRUE(made);
  EXPECT_TRUE(kept);
  EXPECT_FALSE(first.ss_flags & SS_DISABLE);
  EXPECT_NE(first.ss_sp, nullptr);
  EXPECT_EQ(again.ss_sp, first.ss_sp);
  EXPECT_EQ(again.ss_size, first.ss_size);
}

TEST(CrashHandlerDeathTest, TheFilterIsToldTheKindAndTheAddress) {
  PK_EXPECT_EXIT(
      {
        pk::os_install_crash_handler(telling_filter);
        bad_write();
      },
      testing::ExitedWithCode(1), "^segfault at the address written\n$");
  struct Case {
    int sig;
    const char* told;
  } cases[] = {
      {SIGBUS, "^bus error"}, {SIGILL, "^illegal instruction"}, {SIGFPE, "^arithmetic"},
  };
  for (const Case& c : cases) {
    PK_EXPECT_EXIT(
        {
          pk::os_install_crash_handler(telling_filter);
          raise(c.sig);
        },
        testing::ExitedWithCode(1), c.told);
  }
  // A breakpoint has no address, and the process goes on after it.
  PK_EXPECT_EXIT(
      {
        pk::os_install_crash_handler(telling_filter);
        pk::os_raise_breakpoint();
        pk::os_write_stderr("went on\n", 8);
        exit(5);
      },
      testing::ExitedWithCode(5), "^breakpoint at null\nwent on\n$");
}

// A filter that lets the crash signal through again and then crashes: the
// second crash ends the process by that signal, with no second run of the
// filter, both for a fault of its own and for the signal sent to it.
volatile bool g_send_the_second = false;
int crashing_filter(const pk::CrashInfo&) {
  pk::os_write_stderr("filter\n", 7);
  sigset_t segv;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  pthread_sigmask(SIG_UNBLOCK, &segv, nullptr);
  if (g_send_the_second)
    kill(getpid(), SIGSEGV);
  else
    bad_write();
  pk::os_write_stderr("went on\n", 8);
  return pk::CRASH_END;
}

void crash_twice(bool send) {
  struct rlimit no_core = {};
  setrlimit(RLIMIT_CORE, &no_core);
  g_send_the_second = send;
  pk::os_install_crash_handler(crashing_filter);
  raise(SIGSEGV);
}

TEST(CrashHandlerDeathTest, ACrashInsideTheFilterEndsTheProcessByItsSignal) {
  for (bool send : {false, true}) {
    PK_EXPECT_EXIT(crash_twice(send), testing::KilledBySignal(SIGSEGV), "^filter\n$")
        << (send ? "sent" : "a fault");
  }
}

}  // namespace
