// Temporary directories and whole-file helpers for the tests.
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "support/sys.h"

namespace pk_test {

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !fs::exists(path_, ec))
    return;
  // Windows deletes no read-only file: the marks go first (the owner write
  // bit is that mark), then the rest.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Plain reads: a file stream throws when a read fails, and reading
// /proc/<pid>/stat fails (ESRCH) when the process is reaped meanwhile.
std::string read_file(const std::string& path) { return read_file_plain(path); }

bool file_exists(const std::string& path) {
  std::error_code ec;  // a link counts, even one that leads nowhere
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::vector<std::string> dir_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

}  // namespace pk_test
