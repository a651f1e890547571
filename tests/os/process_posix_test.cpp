// Child processes on POSIX: starting with and without
// output and on a channel, waiting, killing whole process groups, reaping,
// descriptors, process names and opening documents. The injected failures
// every system shares are in process_test.cpp.
#include "pelikram/os/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelikram/os/channel_internal.h"
#include "pelikram/os/process_internal.h"
#include "support/death.h"
#include "support/env_var.h"
#include "support/sys.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

const std::string kChild = PK_OS_CHILD;

std::vector<int> open_fds() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  int own = dirfd(d);
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' && atoi(e->d_name) != own) fds.push_back(atoi(e->d_name));
  closedir(d);
  return fds;
}

// True once nothing is left of the child: it has been reaped.
bool reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// The state letter and the process group and session of a process; false
// when it is gone.
bool proc_stat(pid_t pid, char* state, long* pgrp = nullptr, long* session = nullptr) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  long group = 0, sess = 0;
  if (sscanf(text.c_str() + close + 2, "%c %*d %ld %ld", state, &group, &sess) != 3) return false;
  if (pgrp) *pgrp = group;
  if (session) *session = sess;
  return true;
}

// Waits until the process has ended (gone or a zombie).
bool ends_within(pid_t pid, int ms) {
  for (int i = 0; i < ms; ++i) {
    char state;
    if (!proc_stat(pid, &state) || state == 'Z' || state == 'X') return true;
    usleep(1000);
  }
  return false;
}

class Process : public testing::Test {
 protected:
  void SetUp() override {
    CREATEPROC_OPTS = 0;
    process_sys = process_sys_default;
    process_pidfd_open = process_pidfd_open_default;
  }
  void TearDown() override {
    process_sys = process_sys_default;
    process_pidfd_open = process_pidfd_open_default;
    CREATEPROC_OPTS = 0;
  }

  // Runs the child program with a script, its output in this process's
  // standard output; answers what it printed and its exit code.
  std::string run_shown(const std::string& script, int32_t* code = nullptr) {
    CaptureStdout();
    ProcessRecord p = open_process(kChild, script, YES, YES);
    int32_t exit_code = p ? wait_for_process(p, 20000) : -99;
    if (code) *code = exit_code;
    return GetCapturedStdout();
  }

  TempDir runtime_, files_;
  pk_test::EnvVar runtime_var_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  pk_test::EnvVar path_var_{"PATH"};
};

TEST_F(Process, ChildSeesTheSplitArgumentsUntouchedByAnyShell) {
  const std::string args = "args \"two words\" a\\\"b $HOME 'q' ; \"\"";
  EXPECT_EQ(run_shown(args), "[two words]\n[a\"b]\n[$HOME]\n['q']\n[;]\n[]\n");
}

TEST_F(Process, OutputIsShownOnlyWhenAsked) {
  struct Case {
    int32_t opts, show;
    bool shown;
  } cases[] = {
      {0, NO, false}, {0, YES, true}, {1, YES, false}, {2, NO, true},   {3, NO, true},
      {4, NO, true},  {5, NO, true},  {6, NO, true},   {7, YES, false}, {8, YES, false},
  };
  for (const Case& c : cases) {
    CREATEPROC_OPTS = c.opts;
    CaptureStdout();
    ProcessRecord p = open_process(kChild, "print visible", NO, c.show);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(wait_for_process(p, 20000), 0);
    EXPECT_EQ(GetCapturedStdout(), c.shown ? "visible\n" : "") << c.opts << " " << c.show;
  }
}

// Until a program sets the options, a child stays in its session: the
// options start at 0. Seen in a fresh process, as no test has set them.
TEST(ProcessOptionsDeathTest, StartAt0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PK_EXPECT_EXIT(
      {
        ProcessRecord p = open_process(kChild, "sleep 20000", NO, NO);
        if (!p) exit(4);
        const bool same_session = getsid(p->pid) == getsid(0);
        kill_process(p);
        cleanup_process(p);
        exit(same_session ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Process, EveryChildLeadsItsOwnProcessGroup) {
  for (int32_t opts : {0, 1, 8}) {
    CREATEPROC_OPTS = opts;
    ProcessRecord p = open_process(kChild, "sleep 20000", NO, NO);
    ASSERT_NE(p, nullptr);
    const pid_t pid = p->pid;
    char state;
    long pgrp = 0, session = 0;
    ASSERT_TRUE(proc_stat(pid, &state, &pgrp, &session));
    EXPECT_EQ(pgrp, pid) << opts;
    if (opts == 0)
      EXPECT_EQ(session, getsid(0));
    else
      EXPECT_EQ(session, pid) << opts;  // detached: a session of its own
    EXPECT_EQ(wait_for_process(p, 0), -2);
  }
}

TEST_F(Process, WaitingGivesTheExitCodeOrKillsAtTheTimeOut) {
  struct Case {
    std::string script;
    int32_t timeout;
    int32_t result;
  } cases[] = {
      {"exit 7", -1, 7},      {"exit 0", 20000, 0},     {"sleep 50 exit 255", 20000, 255},
      {"sleep 20000", 0, -2}, {"sleep 20000", 150, -2},
  };
  for (bool pidfd : {true, false}) {
    if (!pidfd) process_pidfd_open = [](pid_t) { return -1; };
    for (const Case& c : cases) {
      ProcessRecord p = open_process(kChild, c.script, YES, NO);
      ASSERT_NE(p, nullptr);
      const pid_t pid = p->pid;
      CaptureStdout();
      EXPECT_EQ(wait_for_process(p, c.timeout), c.result) << c.script << " pidfd " << pidfd;
      EXPECT_EQ(GetCapturedStdout(), "");
      EXPECT_EQ(p, nullptr);
      EXPECT_TRUE(reaped(pid)) << c.script;
    }
  }
}

// Processor time this thread has used, in milliseconds.
double thread_cpu_ms() {
  timespec t = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A wait without limit sleeps until the end comes, with and without a
// process descriptor: it does not spin.
TEST_F(Process, AWaitWithoutLimitDoesNotSpin) {
  for (bool pidfd : {true, false}) {
    if (!pidfd) process_pidfd_open = [](pid_t) { return -1; };
    ProcessRecord p = open_process(kChild, "sleep 50 exit 4", YES, NO);
    ASSERT_NE(p, nullptr);
    const double before = thread_cpu_ms();
    EXPECT_EQ(wait_for_process(p, -1), 4);
    EXPECT_LT(thread_cpu_ms() - before, 25.0) << "pidfd " << pidfd;
  }
}

// With SIGCHLD ignored the system reaps the child at once and its exit
// code is lost: the wait reports a failure the caller can tell from any
// exit code, with and without a process descriptor.
TEST_F(Process, AFailedWaitIsAFailure) {
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  for (bool pidfd : {true, false}) {
    if (!pidfd) process_pidfd_open = [](pid_t) { return -1; };
    // The child outlives the change of SIGCHLD: one that ended before it
    // would stay a zombie and be waited for as usual.
    for (const char* script : {"sleep 300 exit 0", "sleep 300 exit 7"}) {
      ProcessRecord p = open_process(kChild, script, YES, NO);
      ASSERT_NE(p, nullptr);
      sigaction(SIGCHLD, &ignore, &saved);
      CaptureStdout();
      const int32_t r = wait_for_process(p, 20000);
      const std::string log = GetCapturedStdout();
      sigaction(SIGCHLD, &saved, nullptr);
      EXPECT_EQ(r, WAIT_FAILED) << script << " pidfd " << pidfd;
      EXPECT_EQ(log, "process_running failed: " + std::string(strerror(ECHILD)) + "\n");
      EXPECT_EQ(p, nullptr);
    }
  }
}

// The signal state a child starts with, as the header promises: nothing
// blocked and every signal at its default action (one ignored and one
// blocked here included), but for the C library's internal signals 32 and 33.
TEST_F(Process, AChildStartsWithDefaultSignalActions) {
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &saved);
  sigset_t usr2, was_blocked;  // and one blocked here
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &was_blocked);
  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  pthread_sigmask(SIG_SETMASK, &was_blocked, nullptr);
  sigaction(SIGUSR1, &saved, nullptr);
  ASSERT_NE(p, nullptr);
  const std::string status_file = "/proc/" + std::to_string(p->pid) + "/status";
  std::string status;
  for (int i = 0; i < 2000; ++i) {  // until the program runs, not the spawn
    status = read_file(status_file);
    if (status.find("pk_os_child") != std::string::npos) break;
    usleep(1000);
  }
  auto field = [&](const std::string& name) {
    size_t at = status.find("\n" + name + ":\t");
    return at == std::string::npos ? std::string("?") : status.substr(at + name.size() + 3, 16);
  };
  EXPECT_EQ(field("SigBlk"), "0000000000000000");
  EXPECT_EQ(field("SigIgn"), "0000000180000000") << "only signals 32 and 33";
  kill_process(p);
  cleanup_process(p);
}

TEST_F(Process, PollingAndKilling) {
  int32_t code = 99;
  EXPECT_EQ(process_running(nullptr, &code), NO);
  EXPECT_EQ(code, 99);

  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(process_running(p, &code), YES);
  EXPECT_EQ(_process_running(p, &code, 30), YES);
  EXPECT_EQ(code, 99);  // untouched while it runs
  kill_process(p);
  ASSERT_NE(p, nullptr);  // killing does not release
  EXPECT_EQ(process_running(p, &code), NO);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(process_running(p, nullptr), NO);
  const pid_t pid = p->pid;
  EXPECT_FALSE(reaped(pid));
  cleanup_process(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(reaped(pid));
  cleanup_process(p);  // null: nothing
  kill_process(nullptr);

  // Ended by a signal from elsewhere: 128 + its number.
  p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  kill(p->pid, SIGTERM);
  EXPECT_EQ(wait_for_process(p, 20000), 128 + SIGTERM);
  // SIGKILL too, when it did not come from kill_process.
  p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  kill(p->pid, SIGKILL);
  EXPECT_EQ(wait_for_process(p, 20000), 128 + SIGKILL);
}

// An end once seen is kept with its exit code, also when something else
// reaps the process before the record is released.
TEST_F(Process, AnEndOnceSeenIsKept) {
  ProcessRecord p = open_process(kChild, "exit 7", YES, NO);
  ASSERT_NE(p, nullptr);
  int32_t code = -1;
  for (int i = 0; i < 20000 && process_running(p, &code); ++i) usleep(1000);
  EXPECT_EQ(code, 7);
  ASSERT_EQ(waitpid(p->pid, nullptr, 0), p->pid);  // reaped behind the record's back
  code = -1;
  CaptureStdout();
  EXPECT_EQ(process_running(p, &code), NO);
  EXPECT_EQ(wait_for_process(p, 0), 7);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(code, 7);
}

TEST_F(Process, KillEndsTheGrandchildStartedThroughAShell) {
  const std::string pidfile = files_.file("grandchild.pid");
  ProcessRecord p =
      open_process("/bin/sh", "-c \"sleep 60 & echo $! > '" + pidfile + "'; wait\"", YES, NO);
  ASSERT_NE(p, nullptr);
  const pid_t pid = p->pid;
  std::string text;
  for (int i = 0; i < 20000 && text.find('\n') == std::string::npos; ++i) {
    text = read_file(pidfile);
    usleep(1000);
  }
  const pid_t grandchild = atoi(text.c_str());
  ASSERT_GT(grandchild, 0);
  char state;
  ASSERT_TRUE(proc_stat(grandchild, &state));
  CaptureStdout();
  EXPECT_EQ(wait_for_process(p, 100), -2);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(ends_within(grandchild, 20000));
}

// Processes that have ended, though no call has looked at them yet, are
// reaped while their records are released, not some time later.
TEST_F(Process, ReleasingAnEndedProcessReapsItAtOnce) {
  std::vector<ProcessRecord> records;
  std::vector<pid_t> pids;
  for (const char* script : {"exit 0", "exit 3", "exit 0"}) {
    records.push_back(open_process(kChild, script, YES, NO));
    ASSERT_NE(records.back(), nullptr);
    pids.push_back(records.back()->pid);
  }
  for (pid_t pid : pids) ASSERT_TRUE(ends_within(pid, 20000));  // seen from outside the record
  for (ProcessRecord& p : records) cleanup_process(p);
  for (pid_t pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
}

TEST_F(Process, ReleasingARunningProcessLeavesItRunningAndReapsItLater) {
  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  const pid_t pid = p->pid;
  cleanup_process(p);
  EXPECT_EQ(p, nullptr);
  char state = 0;
  ASSERT_TRUE(proc_stat(pid, &state));
  EXPECT_NE(state, 'Z');
  kill(pid, SIGKILL);
  bool gone = false;
  for (int i = 0; i < 20000 && !gone; ++i) {
    gone = !proc_stat(pid, &state);
    usleep(1000);
  }
  EXPECT_TRUE(gone);  // reaped, not left a zombie
}

size_t thread_count() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// A released process that the system reaps itself (SIGCHLD ignored when it
// ends) has nothing left to reap: what waited to reap it gives up and is
// gone, instead of trying for ever.
TEST_F(Process, AReleasedProcessTheSystemReapedLeavesNothingWaiting) {
  const size_t threads = thread_count();
  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  const pid_t pid = p->pid;
  cleanup_process(p);
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &saved);
  kill(pid, SIGKILL);
  size_t now = thread_count();
  for (int i = 0; i < 5000 && now > threads; ++i) {
    usleep(1000);
    now = thread_count();
  }
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_LE(now, threads);
  EXPECT_TRUE(reaped(pid));
}

TEST_F(Process, ChildrenInheritOnlyTheirStandardStreams) {
  const std::vector<int> before = open_fds();
  // Without close-on-exec: one right after the standard streams (what was
  // there moved aside for the while), one far above them.
  const int flags3 = fcntl(3, F_GETFD);
  const int moved = fcntl(3, F_DUPFD_CLOEXEC, 200);
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(dup2(leaky, 3), 3);
  ASSERT_EQ(dup2(leaky, 150), 150);
  if (leaky != 3) close(leaky);
  const std::string fds = run_shown("fds");
  close(150);
  if (moved >= 0) {
    dup2(moved, 3);
    fcntl(3, F_SETFD, flags3);
    close(moved);
  } else {
    close(3);
  }
  EXPECT_EQ(fds, "0\n1\n2\n");

  int32_t code = -1;
  EXPECT_EQ(run_shown("print x exit 3", &code), "x\n");
  EXPECT_EQ(code, 3);
  EXPECT_EQ(open_fds(), before);
}

// What descriptor FD of process PID is ("/dev/null", "socket:[...]") and
// how it was opened (O_RDONLY, O_WRONLY or O_RDWR).
std::string fd_target(pid_t pid, int fd) {
  char buf[256];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}
int fd_access(pid_t pid, int fd) {
  const std::string info =
      read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  size_t at = info.find("flags:\t");
  return at == std::string::npos ? -1 : static_cast<int>(strtol(info.c_str() + at + 7, nullptr, 8)) & O_ACCMODE;
}
// Waits until the child runs its own program, not the spawn's.
void wait_for_program(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    if (read_file("/proc/" + std::to_string(pid) + "/status").find("pk_os_child") != std::string::npos)
      return;
    usleep(1000);
  }
}

// A child whose output is not shown reads from and writes to /dev/null; a
// piped child reads and writes its channel's socket, its errors go to
// /dev/null.
TEST_F(Process, StandardStreamsOfHiddenAndPipedChildren) {
  // This process's standard input is a pipe for the while: not what a
  // hidden child may get.
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  const int saved_input = fcntl(0, F_DUPFD_CLOEXEC, 3);
  dup2(in[0], 0);
  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  if (saved_input >= 0) {
    dup2(saved_input, 0);
    close(saved_input);
  } else {
    close(0);
  }
  close(in[0]);
  close(in[1]);
  ASSERT_NE(p, nullptr);
  wait_for_program(p->pid);
  const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    EXPECT_EQ(fd_target(p->pid, fd), "/dev/null") << fd;
    EXPECT_EQ(fd_access(p->pid, fd), modes[fd]) << fd;
  }
  kill_process(p);
  cleanup_process(p);

  IPCChannel pipe = nullptr;
  p = open_piped_process(kChild, "sleep 20000", pipe);
  ASSERT_NE(p, nullptr);
  wait_for_program(p->pid);
  EXPECT_EQ(fd_target(p->pid, 0).rfind("socket:", 0), 0u) << fd_target(p->pid, 0);
  EXPECT_EQ(fd_target(p->pid, 1), fd_target(p->pid, 0));
  EXPECT_EQ(fd_access(p->pid, 0), O_RDWR);
  EXPECT_EQ(fd_target(p->pid, 2), "/dev/null");
  EXPECT_EQ(fd_access(p->pid, 2), O_WRONLY);
  kill_process(p);
  cleanup_process(p);
  channel_close(pipe);
}

// With standard input closed a child's process descriptor is 0: it serves
// the wait as any other and goes with the record.
TEST_F(Process, AProcessDescriptorOfZero) {
  // Asked of the kernel itself, not of the call under test.
#ifdef SYS_pidfd_open
  const int own = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
#else
  const int own = -1;
#endif
  if (own < 0) GTEST_SKIP() << "no process descriptors on this kernel";
  close(own);
  const int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved, 0);
  close(0);
  ProcessRecord p = open_process(kChild, "sleep 20 exit 5", YES, NO);
  const int pidfd = p ? p->pidfd : -2;
  const int32_t code = p ? wait_for_process(p, 20000) : -99;
  const bool released = fcntl(0, F_GETFD) == -1;
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(pidfd, 0);
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(released);
}

TEST_F(Process, PipedChildTalksOverTheChannel) {
  const std::vector<int> before = open_fds();
  IPCChannel pipe = nullptr;
  ProcessRecord p = open_piped_process(kChild, "stdecho", pipe);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(pipe, nullptr);
  for (const std::string text : {"hello", "", "again"}) {
    ASSERT_EQ(channel_write_line(pipe, text), YES);
    std::string line;
    for (int i = 0; i < 20000 && pipe && !channel_input_line(pipe, line); ++i) usleep(1000);
    EXPECT_EQ(line, "echo:" + text);
  }
  channel_close(pipe);  // the child reads the end of its input and ends
  EXPECT_EQ(wait_for_process(p, 20000), 0);
  EXPECT_EQ(open_fds(), before);
  std::string why;
  DIR* d = opendir(channel_dir(&why).c_str());
  int entries = 0;
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 0);

  // Its standard error goes nowhere; it has no other descriptor.
  ProcessRecord q = open_piped_process(kChild, "fds", pipe);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(wait_for_process(q, 20000), 0);
  std::string all, line;
  CaptureStdout();
  while (pipe && channel_input_line(pipe, line)) all += line + ",";
  EXPECT_EQ(GetCapturedStdout(), "PeekNamedPipe error (closing) : Broken pipe\n");
  EXPECT_EQ(all, "0,1,2,");
  channel_close(pipe);
}

TEST_F(Process, PipedStartReplacesAnOpenChannelAndCleansUpOnFailure) {
  IPCChannel old_server = nullptr, pipe = nullptr;
  ASSERT_EQ(channel_open_server(old_server, "\\\\.\\pipe\\old"), YES);
  pipe = old_server;
  const std::vector<int> before_failure = open_fds();
  CaptureStdout();
  ProcessRecord p = open_piped_process("/nonexistent/program", "a b", pipe);
  EXPECT_EQ(GetCapturedStdout(),
            "Error: open_piped_process found open IPCChannel argument\n"
            "CreateProcess(/nonexistent/program, a b) failed: No such file or directory\n");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pipe, nullptr);
  EXPECT_LT(open_fds().size(), before_failure.size());  // the old channel's too are gone

  // No channel directory: no channel, no process.
  setenv("XDG_RUNTIME_DIR", files_.file("missing/dir").c_str(), 1);
  CaptureStdout();
  p = open_piped_process(kChild, "stdecho", pipe);
  std::string said = GetCapturedStdout();
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pipe, nullptr);
  EXPECT_NE(said.find("Could not open IPC channel: "), std::string::npos) << said;
  EXPECT_EQ(said.substr(said.size() - 28), "\nopen_piped_process failed.\n");
}

TEST_F(Process, StartFailuresAreReported) {
  // A search path of one empty folder: one the user may not enter (root's
  // folders in the path of another user) would answer "Permission denied".
  pk_test::EnvVar path("PATH", files_.path().c_str());
  const std::string with_zero("a\0b", 3);
  struct Case {
    std::string program, args, why;
  } cases[] = {
      {"/nonexistent/program", "a b", "No such file or directory"},
      {"pk-no-such-program", "", "No such file or directory"},
      {"", "x", "No such file or directory"},
      {"/dev/null", "", "Permission denied"},
  };
  for (const Case& c : cases) {
    for (int console = 0; console < 2; ++console) {
      CaptureStdout();
      ProcessRecord p = console ? open_console_process(c.program, c.args)
                                : open_process(c.program, c.args, NO, NO);
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(GetCapturedStdout(),
                "CreateProcess(" + c.program + ", " + c.args + ") failed: " + c.why + "\n");
    }
  }
  // A zero byte cannot be passed to a program; the report ends where it is.
  CaptureStdout();
  EXPECT_EQ(open_process(kChild, with_zero, NO, NO), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "CreateProcess(" + kChild + ", a\n");
}

TEST_F(Process, ProgramsAreFoundOnThePathOrByEitherSeparator) {
  const std::string dir = kChild.substr(0, kChild.rfind('/'));
  const std::string name = kChild.substr(kChild.rfind('/') + 1);
  setenv("PATH", ("/nonexistent:" + dir).c_str(), 1);
  // A bare name is looked for on the path alone, never in the current
  // directory: found from a directory without it, not found from its own
  // directory when the path lacks that.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(chdir(files_.path().c_str()), 0);
  CaptureStdout();
  ProcessRecord p = open_console_process(name, "print found");
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(wait_for_process(p, 20000), 0);
  std::string backslashed = kChild;
  for (char& ch : backslashed)
    if (ch == '/') ch = '\\';
  p = open_console_process(backslashed, "print backslashes");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(wait_for_process(p, 20000), 0);
  EXPECT_EQ(GetCapturedStdout(), "found\nbackslashes\n");

  pk_test::EnvVar path("PATH", files_.path().c_str());
  ASSERT_EQ(chdir(dir.c_str()), 0);
  CaptureStdout();
  p = open_console_process(name, "print not-on-the-path");
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(GetCapturedStdout(), "CreateProcess(" + name +
                                     ", print not-on-the-path) failed: No such file or directory\n");
  EXPECT_EQ(p, nullptr);
  if (p) wait_for_process(p, 20000);
}

TEST_F(Process, ProcessIdsAndNames) {
  EXPECT_EQ(get_process_id(), getpid());
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  EXPECT_EQ(get_process_name(getpid()), std::string(self, static_cast<size_t>(n)));

  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  char* real = realpath(kChild.c_str(), nullptr);
  EXPECT_EQ(get_process_name(p->pid), real);
  free(real);
  kill_process(p);
  // Ended but not yet released: a zombie has no image any more.
  EXPECT_EQ(get_process_name(p->pid), "");
  const pid_t gone = p->pid;
  cleanup_process(p);
  CaptureStdout();
  for (int32_t pid : {gone, 0, -1, 0x3ffffff0}) EXPECT_EQ(get_process_name(pid), "") << pid;
  EXPECT_EQ(GetCapturedStdout(), "");
}

// The state of a process and, once it has ended but is not reaped yet, its
// exit code as the system gives it, also for a program whose name holds
// what looks like the fields after it.
TEST_F(Process, TheStateAndExitCodeOfAProcess) {
  const std::string odd = files_.file("a) Z 1 2 3");
  ASSERT_EQ(symlink(kChild.c_str(), odd.c_str()), 0);
  struct Case {
    std::string program, script;
    int signal;  // sent to it, or 0
    uint32_t code;
  } cases[] = {
      {kChild, "exit 3", 0, 3},
      {kChild, "exit 0", 0, 0},
      {kChild, "exit 255", 0, 255},
      {odd, "exit 5", 0, 5},
      {kChild, "sleep 20000", SIGTERM, 128 + SIGTERM},
      {kChild, "sleep 20000", SIGKILL, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    ProcessRecord p = open_process(c.program, c.script, YES, NO);
    ASSERT_NE(p, nullptr) << c.script;
    if (c.signal) kill(p->pid, c.signal);
    for (int i = 0; i < 20000 && process_running(p, nullptr); ++i) usleep(1000);
    char state = 0;
    uint32_t code = 99;
    int err = 0;
    EXPECT_TRUE(read_proc_state(p->pid, &state, &code, &err)) << c.script << " " << err;
    EXPECT_EQ(state, 'Z') << c.script;
    EXPECT_EQ(code, c.code) << c.program << " " << c.script;
    cleanup_process(p);
  }

  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  char state = 0;
  uint32_t code = 99;
  int err = 0;
  EXPECT_TRUE(read_proc_state(p->pid, &state, &code, &err));
  EXPECT_NE(state, 'Z');
  EXPECT_EQ(code, 0u);  // none while it runs
  const pid_t gone = p->pid;
  EXPECT_EQ(wait_for_process(p, 0), WAIT_KILLED);
  EXPECT_FALSE(read_proc_state(gone, &state, &code, &err));
  EXPECT_EQ(err, ENOENT);
}

TEST_F(Process, AnotherUsersProcessHasAnUnknownName) {
  // Asked from a process of another user than the one owning process 1.
  if (const std::string& why = pk_test::unprivileged_user_missing(); !why.empty()) GTEST_SKIP() << why;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (!pk_test::become_unprivileged().empty()) _exit(2);
    struct stat st;
    if (stat("/proc/1", &st) != 0 || st.st_uid == geteuid()) _exit(77);
    std::string name = get_process_name(1);
    fflush(stdout);
    _exit(name == "<unknown>" ? 0 : 1);
  }
  close(out[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "process 1 belongs to this user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(said, "get_process_name: GetProcessImageFileName err 13 Permission denied\n");
}

class OpenDocument : public Process {
 protected:
  // A stand-in for xdg-open on PATH that records its arguments and ends
  // with `code`.
  void fake_opener(int code) {
    const std::string script = files_.file("bin/xdg-open");
    mkdir(files_.file("bin").c_str(), 0700);
    write_file(script, "#!/bin/sh\necho $$ > '" + files_.file("opener.pid") + "'\nprintf '%s\\n' \"$@\" > '" +
                           files_.file("opened") + "'\nexit " + std::to_string(code) + "\n");
    chmod(script.c_str(), 0700);
    setenv("PATH", files_.file("bin").c_str(), 1);
  }
};

TEST_F(OpenDocument, GoesThroughXdgOpen) {
  struct Case {
    int code;
    std::string file, passed, result;
  } cases[] = {
      {0, "doc file.txt", "doc file.txt\n", ""},
      {0, "-rf", "./-rf\n", ""},
      {0, "https://example.org/?a=1&b", "https://example.org/?a=1&b\n", ""},
      {1, "x", "x\n", "xdg-open: error in command line syntax"},
      {2, "missing.txt", "missing.txt\n",
       "xdg-open: one of the files passed on the command line did not exist"},
      {3, "x", "x\n", "xdg-open: a required tool could not be found"},
      {4, "x", "x\n", "xdg-open: the action failed"},
      {9, "x", "x\n", "xdg-open: ended with exit code 9"},
  };
  for (const Case& c : cases) {
    fake_opener(c.code);
    const std::vector<int> fds = open_fds();
    EXPECT_EQ(os_open_document(c.file), c.result) << c.file;
    EXPECT_EQ(read_file(files_.file("opened")), c.passed) << c.file;
    // Nothing of the opener is left: no descriptor, no unreaped process.
    EXPECT_EQ(open_fds(), fds) << c.file;
    EXPECT_TRUE(reaped(atoi(read_file(files_.file("opener.pid")).c_str()))) << c.file;
  }
}

// A host that ignores SIGCHLD makes the system reap children at once, and
// their exit codes are lost: that is a failure, not an exit code of 0.
TEST_F(OpenDocument, AFailedWaitIsAFailure) {
  fake_opener(0);
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &saved);
  CaptureStdout();
  const std::string result = os_open_document("doc.txt");
  GetCapturedStdout();
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_EQ(result, "xdg-open: could not wait for it to end: " + std::string(strerror(ECHILD)));
}

// The opener is the first executable file of that name on the path: a
// directory or a file that may not be run is passed over, and an empty
// entry of the path is the current directory.
TEST_F(OpenDocument, TheOpenerIsTheFirstExecutableFileOnThePath) {
  fake_opener(0);
  const std::string bin = files_.file("bin");
  mkdir(files_.file("dir").c_str(), 0700);
  mkdir(files_.file("dir/xdg-open").c_str(), 0700);
  mkdir(files_.file("plain").c_str(), 0700);
  write_file(files_.file("plain/xdg-open"), "#!/bin/sh\nexit 4\n");
  chmod(files_.file("plain/xdg-open").c_str(), 0600);
  setenv("PATH", (files_.file("dir") + ":" + files_.file("plain") + ":" + bin).c_str(), 1);
  EXPECT_EQ(os_open_document("first.txt"), "");
  EXPECT_EQ(read_file(files_.file("opened")), "first.txt\n");

  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  for (const std::string path : {"/nonexistent:", ":/nonexistent", "/nonexistent::/nonexistent"}) {
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(chdir(bin.c_str()), 0);
    const std::string result = os_open_document(path + ".txt");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(result, "") << path;
    EXPECT_EQ(read_file(files_.file("opened")), path + ".txt\n") << path;
  }
  free(cwd);
}

// An opener that is no program the system can start: its reason.
TEST_F(OpenDocument, AnOpenerThatCannotStartSaysWhy) {
  fake_opener(0);
  write_file(files_.file("bin/xdg-open"), "not a program\n");
  EXPECT_EQ(os_open_document("doc.txt"), std::string(strerror(ENOEXEC)));
  EXPECT_FALSE(pk_test::file_exists(files_.file("opened")));
}

TEST_F(OpenDocument, WithoutXdgOpenSaysSo) {
  setenv("PATH", files_.path().c_str(), 1);
  EXPECT_EQ(os_open_document("doc.txt"), "xdg-open not found: no program to open documents with");
}

}  // namespace
