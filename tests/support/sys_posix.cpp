// The test helpers' system calls on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/sys.h"

namespace pk_test {

// Gives the tests one small set of system calls on POSIX. A test makes a directory, writes and
// reads files in it, changes their read-only state or runs a program whose output lands in two
// files. The shorter run_to_files passes an empty hook to the longer one, which does the fork, the
// redirection and the wait.
void set_env(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X's in place, so tmpl
  // then holds the real path.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pktest.XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Plain reads: a file stream throws when a read fails, and reading
// /proc/<pid>/stat fails (ESRCH) when the process is reaped meanwhile.
std::string read_file_plain(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

const int kSysNotFound = ENOENT;
const int kSysAccessDenied = EACCES;

bool set_readonly(const std::string& path, bool readonly) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Only the owner's write bit changes: 0664 becomes 0464 when set read-only.
  mode = readonly ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
  return chmod(path.c_str(), mode) == 0;
}

int run_to_files(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::string& out_path, const std::string& err_path) {
  return run_to_files(argv, cwd, out_path, err_path, std::function<std::string()>());
}

namespace {

// In a new child: its output into the two files, CWD, IN_CHILD, then the
// program. Never returns: when a step or the start fails, the error file
// gets "could not start PROGRAM: WHY", a byte goes to FAILED (when it is
// not -1) and the child ends with 127.
[[noreturn]] void become_program(const std::vector<std::string>& argv, const std::string& cwd,
                                 const std::string& out_path, const std::string& err_path,
                                 const std::function<std::string()>& in_child, int failed) {
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string why;
  if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
    why = std::string("its output files: ") + strerror(errno);
  else if (!cwd.empty() && chdir(cwd.c_str()) != 0)
    why = "the folder " + cwd + ": " + strerror(errno);
  if (why.empty() && in_child) why = in_child();
  if (why.empty()) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    why = strerror(errno);
  }
  const std::string line = "could not start " + argv[0] + ": " + why + "\n";
  const ssize_t shown = write(2, line.data(), line.size());
  static_cast<void>(shown);  // the byte below is what the parent goes by
  _exit(failed < 0 || write(failed, "x", 1) == 1 ? 127 : 126);
}

}  // namespace

int start_to_files(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& out_path, const std::string& err_path,
                   const std::function<std::string()>& in_child) {
  if (argv.empty()) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) become_program(argv, cwd, out_path, err_path, in_child, -1);
  return pid;
}

int wait_for_status(int pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

int run_to_files(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::string& out_path, const std::string& err_path,
                 const std::function<std::string()>& in_child) {
  if (argv.empty()) return -1;
  // Closed by a successful exec: a byte in it says the child never became
  // the program, whatever exit code the child then ends with.
  int failed[2];
  if (pipe2(failed, O_CLOEXEC) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(failed[0]);
    close(failed[1]);
    return -1;
  }
  if (pid == 0) {
    close(failed[0]);
    become_program(argv, cwd, out_path, err_path, in_child, failed[1]);
  }
  close(failed[1]);
  char byte;
  ssize_t n;
  while ((n = read(failed[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  close(failed[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || n > 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The name of a file in FOLDER that starts with PREFIX, ends with ".tmp"
// and holds bytes; "" when there is none.
std::string written_temp_file(const std::string& folder, const std::string& prefix) {
  std::string found;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      struct stat st;
      if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
          stat((folder + "/" + name).c_str(), &st) == 0 && st.st_size > 0)
        found = name;
    }
    closedir(d);
  }
  return found;
}

}  // namespace

int signal_mid_write(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& folder, const std::string& prefix, int sig) {
  int pid = start_to_files(argv, cwd, "/dev/null", "/dev/null");
  if (pid < 0) return -1;
  std::string temp;
  for (int i = 0; i < 60000 && temp.empty(); ++i) {
    temp = written_temp_file(folder, prefix);
    int status = 0;
    if (temp.empty() && waitpid(pid, &status, WNOHANG) == pid) return -1;  // ended before
    if (temp.empty()) usleep(1000);
  }
  kill(pid, SIGSTOP);
  int status = 0;
  waitpid(pid, &status, WUNTRACED);
  const bool still_writing = !temp.empty() && access((folder + "/" + temp).c_str(), F_OK) == 0;
  kill(pid, still_writing ? sig : SIGKILL);
  kill(pid, SIGCONT);
  status = wait_for_status(pid);
  return still_writing ? status : -1;
}

std::string become_unprivileged() {
  if (geteuid() != 0) return "";
  const unsigned nobody = 65534;
  if (setgroups(0, nullptr) != 0) return std::string("setgroups: ") + strerror(errno);
  if (setgid(nobody) != 0) return std::string("setgid(65534): ") + strerror(errno);
  if (setuid(nobody) != 0) return std::string("setuid(65534): ") + strerror(errno);
  return "";
}

const std::string& unprivileged_user_missing() {
  static const std::string missing = [] {
    if (geteuid() != 0) return std::string();
    int said[2];
    if (pipe(said) != 0) return std::string("no pipe to ask a child whether it can be another user");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(said[0]);
      const std::string why = become_unprivileged();
      _exit(write(said[1], why.data(), why.size()) < 0 ? 1 : 0);
    }
    close(said[1]);
    std::string why;
    char buf[256];
    for (ssize_t n; (n = read(said[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<size_t>(n));
    close(said[0]);
    if (pid < 0) return std::string("no child process to try another user in");
    waitpid(pid, nullptr, 0);
    return why.empty() ? why : "no other user: root cannot become nobody here (" + why + ")";
  }();
  return missing;
}

bool make_folder_link(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

}  // namespace pk_test
