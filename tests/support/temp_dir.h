// A temporary directory for one test, removed with everything in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pk_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for fixtures.
void write_file(const std::string& path, const std::string& bytes);
// The file's bytes; "" when it cannot be opened, what was read before a
// failed read.
std::string read_file(const std::string& path);
// True when the name exists (a symbolic link counts, even a dangling one).
bool file_exists(const std::string& path);
// The names in `dir`, sorted: shows that nothing (such as a temporary file)
// was left. Throws std::filesystem::filesystem_error when it cannot be read.
std::vector<std::string> dir_names(const std::string& dir);
// `n` bytes from a Mersenne Twister seeded with `seed`: the same on every
// system and every run.
std::string random_bytes(size_t n, uint32_t seed);

}  // namespace pk_test
