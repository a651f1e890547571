// Virtual files over what the C library cannot seek in.
#include "pelikram/files/vfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace pk {
namespace {

using pk_test::TempDir;

// A fifo has neither a position nor a length: -1 for both.
TEST(VirtualRealFiles, AFifoHasNoLength) {
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  VFile* f = vfopen(fifo.c_str(), "r+b");  // reading and writing: the open does not wait
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vflength(f), -1);
  EXPECT_EQ(vftell(f), -1);
  vfclose(f);
}

}  // namespace
}  // namespace pk
