// The lumped-archive tests on POSIX: folder entry names, fifos.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "lumps/lumps_testing.h"

namespace lumptest {

std::string entry_name(const std::filesystem::path& entry) { return entry.filename().string(); }

bool try_fifo(const std::string& path) {
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  return true;
}

}  // namespace lumptest
