// Numbered files on what only POSIX has: a fifo, which cannot seek, a full
// device, and a text file growing under its reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_file.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// Reading and writing one after the other needs a seek between them: a
// fifo writes as long as it is only written, and a switch to reading fails
// as the end of the file.
TEST(NumberedFiles, AFifoWritesButCannotSwitchToReading) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int fnum = 0;
  ASSERT_EQ(rt_file_open(fifo, RtMode::Binary, RtAccess::ReadWrite, &fnum), 0);
  EXPECT_EQ(rt_file_put(fnum, 0, "ab", 2), 0);
  EXPECT_EQ(rt_file_put(fnum, 0, "c", 1), 0);
  EXPECT_TRUE(file_eof(fnum));
  rt_file_close(fnum);
}

// A lock puts what was written before it on the device first; on a full
// device that fails the lock.
TEST(NumberedFiles, ALockAfterAWriteToAFullDeviceFails) {
  int fnum = 0;
  ASSERT_EQ(rt_file_open("/dev/full", RtMode::Binary, RtAccess::ReadWrite, &fnum), 0);
  EXPECT_EQ(rt_file_put(fnum, 0, "x", 1), 0);
  EXPECT_EQ(rt_file_lock(fnum, 1, 1), RTERR_FILE_IO);
  rt_file_close(fnum);
}

// A reader at the end of a text that grows reads on from there (on Windows
// the second read finds nothing yet: not tested there).
TEST(NumberedFiles, EncodedReadsGoOnWhenTheFileGrows) {
  TempDir dir;
  const std::string f = dir.file("log");
  write_file(f, "ab");
  int fnum = 0;
  ASSERT_EQ(rt_file_open(f, RtMode::Input, RtAccess::Default, &fnum, RtEncoding::Utf8), 0);
  std::wstring text;
  EXPECT_EQ(rt_file_wread(fnum, &text, 10), 0);
  EXPECT_EQ(text, L"ab");
  write_file(f, "abcd");
  EXPECT_EQ(rt_file_wread(fnum, &text, 10), 0);
  EXPECT_EQ(text, L"cd");
  rt_file_close(fnum);
}

}  // namespace
