// Helpers for the lumped-archive tests; running a program is the system's
// (lumps_testing_posix.cpp, lumps_testing_win32.cpp).
#include "lumps/lumps_testing.h"

#include <filesystem>

#include "support/sys.h"
#include "support/temp_dir.h"

namespace lumptest {

std::string size_field(uint32_t n) {
  std::string s(4, '\0');
  // For 0x00012345 the bytes are 01 00 45 23: high half 0x0001, then low half 0x2345, each with
  // its low byte first.
  s[0] = static_cast<char>((n >> 16) & 0xFF);
  s[1] = static_cast<char>((n >> 24) & 0xFF);
  s[2] = static_cast<char>(n & 0xFF);
  s[3] = static_cast<char>((n >> 8) & 0xFF);
  return s;
}

std::string record(const std::string& name, const std::string& data) {
  // The 0 is added as a one-character string because appending the literal "\0" would add nothing.
  return name + std::string(1, '\0') + size_field(static_cast<uint32_t>(data.size())) + data;
}

std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  // The + 1 starts seed 0 from 1; a state of 0 would stay 0 through the shifts and XORs below.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry_name(entry.path());
    files[name] = pk_test::read_file(dir + "/" + name);
  }
  return files;
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd) {
  // Output goes to a folder of its own, so it never mixes with files in `cwd`. It is read back
  // before `io` goes out of scope.
  pk_test::TempDir io;
  RunResult r;
  r.code = pk_test::run_to_files(argv, cwd, io.file("out"), io.file("err"));
  r.out = pk_test::read_file(io.file("out"));
  r.err = pk_test::read_file(io.file("err"));
  return r;
}

bool try_symlink(const std::string& target, const std::string& link) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  // Only a lack of support lets the caller skip quietly. Other errors also return false, but fail
  // the test first.
  if (ec == std::errc::function_not_supported || ec == std::errc::operation_not_supported)
    return false;
  EXPECT_FALSE(ec) << link << ": " << ec.message();
  return !ec;
}

std::string python_tool() { return std::string(PK_SOURCE_DIR) + "/tests/lumps/lumparchive.py"; }

}  // namespace lumptest
