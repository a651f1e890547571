// Small text files read with plain system calls: the whole file, nothing
// for what cannot be read, and no descriptor left behind.
#include "pelikram/os/textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

using namespace pk;
using pk_test::random_bytes;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

TEST(TextFiles, TheWholeFileOrNothing) {
  TempDir t;
  const std::string big = random_bytes(10000, 3);  // more than one read
  write_file(t.file("big"), big);
  write_file(t.file("empty"), "");
  ASSERT_EQ(mkdir(t.file("folder").c_str(), 0755), 0);
  EXPECT_EQ(os_read_text_file(t.file("big")), big);
  EXPECT_EQ(os_read_text_file(t.file("empty")), "");
  EXPECT_EQ(os_read_text_file(t.file("missing")), "");
  EXPECT_EQ(os_read_text_file(t.file("folder")), "");
}

// Each read closes its file, also when reading it fails.
TEST(TextFiles, NoDescriptorStaysOpen) {
  TempDir t;
  write_file(t.file("data"), "bytes");
  ASSERT_EQ(mkdir(t.file("folder").c_str(), 0755), 0);
  const int before = open("/dev/null", O_RDONLY);
  ASSERT_GE(before, 0);
  close(before);
  EXPECT_EQ(os_read_text_file(t.file("data")), "bytes");
  EXPECT_EQ(os_read_text_file(t.file("folder")), "");
  const int after = open("/dev/null", O_RDONLY);
  close(after);
  EXPECT_EQ(after, before);
}

}  // namespace
