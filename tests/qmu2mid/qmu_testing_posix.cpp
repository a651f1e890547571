// The converter tests' system side on POSIX: programs run with fork and
// exec, MIDI files read by Debian's midicsv.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include "qmu2mid/qmu_testing.h"
#include "qmu2mid/qmu_testing_system.h"
#include "support/sys.h"

namespace qmutest {

namespace {

// Copies the program at `exe`, and what it loads from its own folder (the
// crash reports' library and helper), into `dir`, which everyone may enter:
// "nobody" may not reach the build tree (a checkout in root's home is open
// to root only). Answers the copy's path.
std::string copy_for_everyone(const std::string& exe, const TempDir& dir) {
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path from = fs::path(exe).parent_path();
  for (const fs::path& name : {fs::path(exe).filename(), fs::path("exchndl.so"),
                               fs::path("exchndl-symbolize")}) {
    if (!fs::exists(from / name)) continue;
    fs::copy_file(from / name, fs::path(dir.path()) / name);
    fs::permissions(fs::path(dir.path()) / name, fs::perms(0755));
  }
  return dir.file(fs::path(exe).filename().string());
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& out_path, const std::string& err_path,
                long long file_size_limit, bool unprivileged) {
  std::vector<std::string> args = argv;
  std::optional<TempDir> reachable;
  if (unprivileged && geteuid() == 0 && !args.empty() && args[0].find('/') != std::string::npos) {
    reachable.emplace();
    args[0] = copy_for_everyone(args[0], *reachable);
  }
  return pk_test::run_to_files(args, cwd, out_path, err_path, [&]() -> std::string {
    if (file_size_limit >= 0) {
      // A write past the limit then fails (EFBIG) instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {static_cast<rlim_t>(file_size_limit),
                          static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    // As root every file is open to the process: become "nobody" so that
    // permissions apply.
    return unprivileged ? pk_test::become_unprivileged() : std::string();
  });
}

int read_midi_as_csv(const std::string& path, const std::string& out_path,
                     const std::string& err_path) {
  return run_program({"midicsv", path}, "", out_path, err_path, -1, false);
}

bool can_run_python() { return true; }

}  // namespace qmutest
