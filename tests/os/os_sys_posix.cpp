// The operating-system tests' system side on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/os_sys.h"
#include "pelikram/os/channel_internal.h"

// Starts and ends helper processes, counts what this process holds open, and talks to a channel's
// socket directly, using plain POSIX calls. A child from start_child is known by its pid alone,
// and must go to finish_child or kill_child once, since those reap it and set the pid to 0. The
// raw functions reach a channel's socket without the library's own client, with -1 standing for no
// connection.
extern char** environ;

namespace pk_test {

const int kSysBrokenPipe = EPIPE;
const int kSysWriteFault = EIO;
const int kSysInvalidArgument = EINVAL;
const int kSysBadHandle = EBADF;
const int kSysPipeBusy = ENOENT;
const int kSysNotConnected = ENOTCONN;
const int kSysNotConnectedPeek = ENOTCONN;
const int kSysNotPermitted = EPERM;
const int kQuickConnectMaxMs = 0;

Child start_child(const std::vector<std::string>& script, const std::string& out) {
  std::vector<std::string> args = {PK_OS_CHILD};
  args.insert(args.end(), script.begin(), script.end());
  std::vector<char*> argv;
  // These pointers point into the strings of args, so args must be complete before this loop and
  // must outlive the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes this file, emptied first; the other standard streams stay
  // this process's own.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, PK_OS_CHILD, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  Child child;
  if (rc == 0) child.pid = pid;
  return child;
}

int finish_child(Child& child) {
  if (child.pid <= 0) return -1;
  // If waitpid fails, status stays -1, whose low seven bits are all set, so WIFEXITED is false and
  // the answer is -1, the same as for a child ended by a signal.
  int status = -1;
  waitpid(static_cast<pid_t>(child.pid), &status, 0);
  child.pid = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void kill_child(Child& child) {
  if (child.pid <= 0) return;
  kill(static_cast<pid_t>(child.pid), SIGKILL);
  // SIGKILL alone would leave a zombie; the wait reaps it.
  waitpid(static_cast<pid_t>(child.pid), nullptr, 0);
  child.pid = 0;
}

bool end_process(int64_t pid) {
  // The library reaps a process whose record was released once it ends.
  if (kill(static_cast<pid_t>(pid), SIGKILL) != 0) return false;
  // Signal 0 only asks whether the pid exists, and a zombie still counts, so the loop goes on
  // until the process is reaped or 20000 rounds of 1 ms have passed.
  for (int i = 0; i < 20000 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) usleep(1000);
  return true;
}

namespace {

// A directory that cannot be opened gives an empty list.
std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

size_t open_handle_count() {
  return dir_entries("/proc/self/fd").size() - 1;  // the directory's own descriptor
}

std::vector<std::string> channel_files_left() {
  std::string why;
  return dir_entries(pk::channel_dir(&why));
}

std::vector<pk::SysHandle> channel_handles(pk::IPCChannel c) {
  std::vector<pk::SysHandle> handles = {c->FH};
  if (c->lock_fd >= 0) handles.push_back(c->lock_fd);
  return handles;
}

bool inherited_by_children(pk::SysHandle h) {
  // For a closed descriptor fcntl returns -1, which has the FD_CLOEXEC bit set, so the answer is
  // false.
  return (fcntl(static_cast<int>(h), F_GETFD) & FD_CLOEXEC) == 0;
}

bool channel_readable(pk::IPCChannel c) { return pk::file_ready_to_read(c->READFH) != 0; }

pk::SysHandle raw_client(const std::string& name) {
  std::string why;
  std::string path = pk::channel_socket_path(name, &why);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so that a zero from the cleared addr still ends it.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  memcpy(addr.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// May return more than want: with want 5 and 12 bytes waiting, all 12 come back. The 20 s limit
// applies to each wait, not to the whole read; a time-out, an error or the end of the stream
// returns what has come so far.
std::string raw_read(pk::SysHandle h, size_t want) {
  std::string got;
  char buf[256];
  while (got.size() < want) {
    pollfd p = {static_cast<int>(h), POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    ssize_t n = recv(static_cast<int>(h), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void raw_close(pk::SysHandle h) {
  if (h >= 0) close(static_cast<int>(h));
}

}  // namespace pk_test
