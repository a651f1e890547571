// The extractor against failures of the system's calls, injected through
// the operation table of the file layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "lumps/lumps_testing.h"
#include "pelikram/base/boolean.h"
#include "pelikram/lumps/lumpfile.h"
#include "pelikram/os/fs_internal.h"
#include "support/temp_dir.h"

using namespace pk;
using lumptest::record;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// A lump whose file cannot be closed is not written: the walk names it with
// the system's reason, goes on, and leaves no file or temporary file behind.
TEST(ExtractFailures, ALumpWhoseFileCannotBeClosedIsNotWritten) {
  TempDir dir;
  write_file(dir.file("game.rpg"), record("a.bin", "a") + record("b.bin", "b"));
  std::filesystem::create_directory(dir.file("out"));
  const OsFsCalls saved = os_fs_calls;
  os_fs_calls.close = [](int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  };
  UnlumpReport report;
  const std::string what = unlumpfile_walk(dir.file("game.rpg"), "", dir.file("out"), NO, NO, YES, &report);
  os_fs_calls = saved;
  EXPECT_EQ(what, "");
  EXPECT_TRUE(report.written.empty());
  ASSERT_EQ(report.unwritten.size(), 2u);
  EXPECT_EQ(report.unwritten[0].reason, strerror(EIO));
  EXPECT_EQ(report.unwritten[1].reason, strerror(EIO));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
}

}  // namespace
