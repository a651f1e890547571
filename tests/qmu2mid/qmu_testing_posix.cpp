// The converter tests' system side on POSIX: programs run with fork and
// exec, MIDI files read by Debian's midicsv.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "qmu2mid/qmu_testing.h"
#include "qmu2mid/qmu_testing_system.h"

namespace qmutest {

// Runs a program, its output going to files; answers the exit code (or -1).
int run_program(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& out_path, const std::string& err_path,
                long long file_size_limit, bool unprivileged) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (file_size_limit >= 0) {
      // A write past the limit then fails (EFBIG) instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {static_cast<rlim_t>(file_size_limit),
                          static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    // As root every file is open to the process: become "nobody" so that
    // permissions apply.
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int read_midi_as_csv(const std::string& path, const std::string& out_path,
                     const std::string& err_path) {
  return run_program({"midicsv", path}, "", out_path, err_path, -1, false);
}

bool can_run_python() { return true; }

}  // namespace qmutest
