// Helpers for the lumped-archive tests.
#include "lumps/lumps_testing.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace lumptest {

std::string size_field(uint32_t n) {
  std::string s(4, '\0');
  s[0] = static_cast<char>((n >> 16) & 0xFF);
  s[1] = static_cast<char>((n >> 24) & 0xFF);
  s[2] = static_cast<char>(n & 0xFF);
  s[3] = static_cast<char>((n >> 8) & 0xFF);
  return s;
}

std::string record(const std::string& name, const std::string& data) {
  return name + std::string(1, '\0') + size_field(static_cast<uint32_t>(data.size())) + data;
}

std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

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

std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = pk_test::read_file(entry.path().string());
  }
  return files;
}

std::string python_tool() { return std::string(PK_SOURCE_DIR) + "/tests/lumps/lumparchive.py"; }

}  // namespace lumptest
