// The lumped-archive tests on POSIX: running a program (fork and execvp),
// folder entry names, fifos.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lumps/lumps_testing.h"
#include "support/temp_dir.h"

namespace lumptest {

std::string entry_name(const std::filesystem::path& entry) { return entry.filename().string(); }

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd) {
  pk_test::TempDir io;
  const std::string out_path = io.file("out"), err_path = io.file("err");
  RunResult r;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = pk_test::read_file(out_path);
  r.err = pk_test::read_file(err_path);
  return r;
}

bool try_fifo(const std::string& path) {
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  return true;
}

}  // namespace lumptest
