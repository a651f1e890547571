// Child processes on POSIX: posix_spawn, process groups and pidfds.
#include "pelikram/os/process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "pelikram/base/debug.h"
#include "pelikram/os/channel_internal.h"
#include "pelikram/os/process_internal.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_file.h"

extern char** environ;

namespace pk {

namespace {

std::string err_text(int err) { return win_error_str(err); }

// Where the child's standard streams go.
enum class StdStreams { Inherit, DevNull, Channel };

struct Launch {
  std::string program;
  std::vector<std::string> argv;
  StdStreams streams = StdStreams::Inherit;
  int channel_fd = -1;  // for StdStreams::Channel
  bool new_session = false;
};

Launch make_launch(const std::string& program, const std::string& args) {
  Launch l;
  l.program = program;
  for (char& ch : l.program)
    if (ch == '\\') ch = '/';
  l.argv.push_back(l.program);
  for (std::string& word : split_command_line(args)) l.argv.push_back(std::move(word));
  return l;
}

void add_dev_null(posix_spawn_file_actions_t* fa, int fd) {
  posix_spawn_file_actions_addopen(fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
}

// Starts the process; null with *err set on failure.
ProcessInfo* spawn(const Launch& l, int* err) {
  if (l.program.empty()) {
    *err = ENOENT;
    return nullptr;
  }
  for (const std::string& a : l.argv) {
    if (has_nul(a)) {  // no zero byte can reach a program's arguments
      *err = EINVAL;
      return nullptr;
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  switch (l.streams) {
    case StdStreams::Inherit:
      break;
    case StdStreams::DevNull:
      for (int fd = 0; fd <= 2; ++fd) add_dev_null(&fa, fd);
      break;
    case StdStreams::Channel:
      posix_spawn_file_actions_adddup2(&fa, l.channel_fd, 0);
      posix_spawn_file_actions_adddup2(&fa, l.channel_fd, 1);
      add_dev_null(&fa, 2);
      break;
  }
  // Close-on-exec is set on every descriptor the library opens; this also
  // keeps back those that other code opened without it.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (l.new_session) {
    flags |= POSIX_SPAWN_SETSID;  // a session leader leads its own group too
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  for (const std::string& a : l.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  bool search = l.program.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, l.program.c_str(), &fa, &attr, argv.data(), environ)
                  : posix_spawn(&pid, l.program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *err = rc;
    return nullptr;
  }
  ProcessInfo* p = new ProcessInfo;
  p->pid = pid;
  p->pidfd = process_pidfd_open(pid);  // safe: the pid stays ours until reaped
  return p;
}

void report_start_failure(const std::string& program, const std::string& args, int err) {
  DEBUG("CreateProcess(" + program + ", " + args + ") failed: " + err_text(err));
}

void note_end(ProcessInfo* p, const siginfo_t& si) {
  p->ended = true;
  if (si.si_code == CLD_EXITED)
    p->exit_code = si.si_status;
  else if (p->killed && si.si_status == SIGKILL)
    p->exit_code = 1;  // as if terminated with exit code 1
  else
    p->exit_code = 128 + si.si_status;
}

// Looks whether the process has ended, without reaping it (so its pid and
// process group cannot be reused while the record exists). 1 ended, 0
// running, -1 with *err on failure.
int check_ended(ProcessInfo* p, int* err) {
  if (p->ended) return 1;
  for (;;) {
    siginfo_t si;
    memset(&si, 0, sizeof si);
    if (waitid(P_PID, static_cast<id_t>(p->pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (si.si_pid != p->pid) return 0;
      note_end(p, si);
      return 1;
    }
    if (errno != EINTR) {
      *err = errno;
      return -1;
    }
  }
}

// Waits up to timeout_ms (negative: without limit) for the process to end:
// kWaitSignalled, kWaitTimeout or kWaitFailed with *err set.
int wait_end(ProcessInfo* p, int32_t timeout_ms, int* err) {
  double deadline = rt_timer() + timeout_ms / 1000.0;
  for (;;) {
    int ended = check_ended(p, err);
    if (ended < 0) return kWaitFailed;
    if (ended) return kWaitSignalled;
    int left = -1;
    if (timeout_ms >= 0) {
      double ms = (deadline - rt_timer()) * 1000.0;
      if (ms <= 0) return kWaitTimeout;
      left = static_cast<int>(std::ceil(ms));
    }
    if (p->pidfd >= 0) {
      pollfd pf = {p->pidfd, POLLIN, 0};
      if (poll(&pf, 1, left) < 0 && errno != EINTR) {
        *err = errno;
        return kWaitFailed;
      }
    } else {
      usleep(static_cast<useconds_t>((left < 0 || left > 5 ? 5 : left) * 1000));
    }
  }
}

// Reaps a process that is still running once it ends, without making the
// caller wait.
void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the process stays a zombie when it ends.
  }
}

// Where open_process sends the child's standard streams.
Launch launch_flags(Launch l, bool show_output) {
  l.streams = show_output ? StdStreams::Inherit : StdStreams::DevNull;
  if (CREATEPROC_OPTS != 0) {
    l.streams = StdStreams::Inherit;
    switch (CREATEPROC_OPTS) {
      case 1:
      case 8:
        l.new_session = true;
        l.streams = StdStreams::DevNull;
        break;
      case 7:
        l.streams = StdStreams::DevNull;
        break;
      default:
        break;
    }
  }
  return l;
}

}  // namespace

// The first number after the command field of /proc/<pid>/stat is the
// state; field 52 the exit status once the process has ended.
bool read_proc_state(int32_t pid, char* state, uint32_t* exit_code, int* err) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = fopen(path.c_str(), "re");
  if (!f) {
    *err = errno;
    return false;
  }
  char buf[2048];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');
  if (!p || p[1] != ' ' || !p[2]) {
    *err = EIO;
    return false;
  }
  *state = p[2];
  *exit_code = 0;
  p += 2;
  for (int field = 3; field < 52 && p; ++field) {
    p = strchr(p, ' ');
    if (p) ++p;
  }
  if (p) {
    int status = atoi(p);
    *exit_code = static_cast<uint32_t>(WIFEXITED(status)     ? WEXITSTATUS(status)
                                       : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                             : status);
  }
  return true;
}

namespace {

bool has_ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// The path of an executable named `name` on PATH; empty when there is none.
std::string find_on_path(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string full = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
      return full;
    start = end + 1;
  }
  return "";
}

std::string xdg_open_failure(int32_t code) {
  switch (code) {
    case 1:
      return "xdg-open: error in command line syntax";
    case 2:
      return "xdg-open: one of the files passed on the command line did not exist";
    case 3:
      return "xdg-open: a required tool could not be found";
    case 4:
      return "xdg-open: the action failed";
    default:
      return "xdg-open: ended with exit code " + std::to_string(code);
  }
}

}  // namespace

int process_pidfd_open_default(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}
int (*process_pidfd_open)(pid_t pid) = process_pidfd_open_default;

namespace {

// The record keeps the leader unreaped, so its process group id still
// names this group and nobody else's.
int real_terminate(ProcessInfo* p) { return kill(-p->pid, SIGKILL) != 0 ? errno : 0; }

}  // namespace

const ProcessSysOps process_sys_default = {real_terminate, wait_end};
ProcessSysOps process_sys = process_sys_default;

ProcessRecord open_process(const std::string& PROGRAM, const std::string& ARGS, int32_t WAITABLE,
                           int32_t SHOW_OUTPUT) {
  (void)WAITABLE;
  Launch l = launch_flags(make_launch(PROGRAM, ARGS), SHOW_OUTPUT != 0);
  int err = 0;
  ProcessInfo* p = spawn(l, &err);
  if (!p) report_start_failure(PROGRAM, ARGS, err);
  return p;
}

ProcessRecord open_console_process(const std::string& PROGRAM, const std::string& ARGS) {
  Launch l = make_launch(PROGRAM, ARGS);
  int err = 0;
  ProcessInfo* p = spawn(l, &err);
  if (!p) report_start_failure(PROGRAM, ARGS, err);
  return p;
}

ProcessRecord open_piped_process(const std::string& PROGRAM, const std::string& ARGS,
                                 IPCChannel& IOPIPE) {
  Launch l = make_launch(PROGRAM, ARGS);
  if (IOPIPE) {
    DEBUG("Error: open_piped_process found open IPCChannel argument");
    channel_close(IOPIPE);
  }
  IPCChannel server = nullptr, client = nullptr;
  if (!open_child_channel(server, client)) return nullptr;
  // The child gets the client's socket as its standard input and output;
  // placing it there clears close-on-exec on those two descriptors only.
  l.streams = StdStreams::Channel;
  l.channel_fd = client->FH;
  int err = 0;
  ProcessInfo* p = spawn(l, &err);
  channel_close(client);
  if (!p) {
    report_start_failure(PROGRAM, ARGS, err);
    channel_close(server);
    return nullptr;
  }
  IOPIPE = server;
  return p;
}

int os_wait_process(ProcessInfo* p, int32_t timeout_ms, int* err) {
  return process_sys.wait(p, timeout_ms, err);
}

bool os_process_exit_code(ProcessInfo* p, int32_t* code, int* err) {
  (void)err;
  *code = p->exit_code;
  return true;
}

bool os_terminate_process(ProcessInfo* p, int* err) {
  *err = process_sys.terminate(p);
  if (*err) return false;
  p->killed = true;
  return true;
}

void cleanup_process(ProcessRecord& PROCESS) {
  ProcessInfo* p = PROCESS;
  if (!p) return;
  int err = 0;
  if (check_ended(p, &err) == 1) {
    while (waitpid(p->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  } else {
    reap_later(p->pid);
  }
  if (p->pidfd >= 0) close(p->pidfd);
  delete p;
  PROCESS = nullptr;
}

int32_t get_process_id() { return static_cast<int32_t>(getpid()); }

std::string get_process_name(int32_t PID) {
  if (PID <= 0) return "";
  const std::string dir = "/proc/" + std::to_string(PID);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return "";
    DEBUG("get_process_name: OpenProcess(pid=" + std::to_string(PID) + ") err " +
          std::to_string(err) + " " + err_text(err));
    return "<unknown>";
  }
  char buf[PATH_MAX];
  ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf);
  char state = 0;
  uint32_t exit_code = 0;
  int err = 0;
  if (n < 0) {
    int read_err = errno;
    // An ended process has no executable any more.
    if (!read_proc_state(PID, &state, &exit_code, &err) || has_ended(state)) return "";
    DEBUG("get_process_name: GetProcessImageFileName err " + std::to_string(read_err) + " " +
          err_text(read_err));
    return "<unknown>";
  }
  std::string name(buf, static_cast<size_t>(n));
  if (!read_proc_state(PID, &state, &exit_code, &err)) {
    DEBUG("get_process_name: GetExitCodeProcess err " + std::to_string(err) + " " + err_text(err));
    state = 'X';
  }
  if (has_ended(state)) {
    DEBUGINFO("pid " + std::to_string(PID) + " image " + name + " may have crashed, exitcode " +
              std::to_string(exit_code));
    return "";
  }
  return name;
}

std::string os_open_document(const std::string& FILENAME) {
  std::string opener = find_on_path("xdg-open");
  if (opener.empty()) return "xdg-open not found: no program to open documents with";
  Launch l;
  l.program = opener;
  l.argv = {"xdg-open", FILENAME.size() && FILENAME[0] == '-' ? "./" + FILENAME : FILENAME};
  int err = 0;
  ProcessInfo* p = spawn(l, &err);
  if (!p) return err_text(err);
  // xdg-open returns once the program has been started; one that is still
  // busy after this long has started it too, and is left to finish.
  int wait_err = 0;
  const int r = wait_end(p, 10000, &wait_err);
  const int32_t code = p->exit_code;
  cleanup_process(p);
  if (r == kWaitFailed) return "xdg-open: could not wait for it to end: " + err_text(wait_err);
  if (r == kWaitTimeout || code == 0) return "";
  return xdg_open_failure(code);
}

}  // namespace pk
