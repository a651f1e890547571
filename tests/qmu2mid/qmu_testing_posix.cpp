// The converter tests' system side on POSIX: programs run with fork and
// exec, MIDI files read by Debian's midicsv.
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "qmu2mid/qmu_testing.h"
#include "qmu2mid/qmu_testing_system.h"
#include "support/sys.h"

namespace qmutest {

// Runs a program, its output going to files; answers the exit code (or -1).
int run_program(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& out_path, const std::string& err_path,
                long long file_size_limit, bool unprivileged) {
  return pk_test::run_to_files(argv, cwd, out_path, err_path, [&] {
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
  });
}

int read_midi_as_csv(const std::string& path, const std::string& out_path,
                     const std::string& err_path) {
  return run_program({"midicsv", path}, "", out_path, err_path, -1, false);
}

bool can_run_python() { return true; }

}  // namespace qmutest
