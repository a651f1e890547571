// Temporary directories and whole-file helpers for the tests.
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/sys.h"

namespace pk_test {

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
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

}  // namespace pk_test
