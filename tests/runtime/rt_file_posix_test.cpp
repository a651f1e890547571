// Numbered files on what only POSIX has: a fifo and a pipe, which cannot
// seek, a full device, a file that fails every read, a running program,
// and a text file growing under its reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_file.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// Reading and writing one after the other needs a seek between them: a
// fifo writes as long as it is only written, and a switch to reading fails:
// a read says so, and the end-of-file test takes it for the end.
TEST(NumberedFiles, AFifoWritesButCannotSwitchToReading) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int fnum = 0;
  ASSERT_EQ(rt_file_open(fifo, RtMode::Binary, RtAccess::ReadWrite, &fnum), 0);
  EXPECT_EQ(rt_file_put(fnum, 0, "ab", 2), 0);
  EXPECT_EQ(rt_file_put(fnum, 0, "c", 1), 0);
  uint8_t byte = 1;
  EXPECT_EQ(rt_file_get_byte(fnum, 0, &byte), RTERR_FILE_IO);
  char buf[2];
  size_t got = 99;
  EXPECT_EQ(rt_file_get(fnum, 0, buf, 2, &got), RTERR_FILE_IO);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(file_eof(fnum));
  rt_file_close(fnum);
}

// And the other way: what was written into the fifo by someone else is
// read, and a switch to writing fails.
TEST(NumberedFiles, AFifoReadsButCannotSwitchToWriting) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int fnum = 0;
  ASSERT_EQ(rt_file_open(fifo, RtMode::Binary, RtAccess::ReadWrite, &fnum), 0);
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "xy", 2), 2);
  close(writer);
  char buf[2];
  size_t got = 0;
  EXPECT_EQ(rt_file_get(fnum, 0, buf, 2, &got), 0);
  EXPECT_EQ(std::string(buf, got), "xy");
  EXPECT_EQ(rt_file_put(fnum, 0, "z", 1), RTERR_FILE_IO);
  rt_file_close(fnum);
}

// STREAM in the lowest free number, opened with MODE and ACCESS; 0 when
// that fails.
int adopt(FILE* stream, RtMode mode, RtAccess access) {
  int fnum = rt_file_free();
  auto opener = [](RtFile* f, const char*, size_t) {
    return rt_dev_file_adopt(f, static_cast<FILE*>(f->open_arg));
  };
  if (rt_file_open_slot(fnum, "stream", mode, access, RtEncoding::Ascii, opener, stream) != 0)
    return 0;
  return fnum;
}

// A write-only stream that cannot seek (a pipe), asked after a write
// whether it is at its end: the seek before reading fails, which is the end.
TEST(NumberedFiles, AWrittenPipeIsAtItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* w = fdopen(fds[1], "w");
  ASSERT_NE(w, nullptr);
  int fnum = adopt(w, RtMode::Output, RtAccess::Default);
  ASSERT_NE(fnum, 0);
  EXPECT_EQ(rt_file_print(fnum, "x"), 0);
  EXPECT_TRUE(file_eof(fnum));
  rt_file_close(fnum);
  close(fds[0]);
}

// Positions among the bytes read ahead are served from them, without a
// seek: on a pipe, which cannot seek, the first byte read can be read again.
TEST(NumberedFiles, BytesReadAheadFromAPipeCanBeReadAgain) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  close(fds[1]);
  FILE* r = fdopen(fds[0], "r");
  ASSERT_NE(r, nullptr);
  int fnum = adopt(r, RtMode::Binary, RtAccess::Read);
  ASSERT_NE(fnum, 0);
  EXPECT_EQ(file_get_byte(fnum), 'a');
  EXPECT_EQ(file_get_byte(fnum), 'b');
  uint8_t byte = 0;
  EXPECT_EQ(rt_file_get_byte(fnum, 1, &byte), 0);
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(rt_file_seek(fnum, 3), 0);
  EXPECT_EQ(file_get_byte(fnum), 'c');
  EXPECT_EQ(rt_file_seek(fnum, 1), 0);
  EXPECT_EQ(file_get_byte(fnum), 'a');
  rt_file_close(fnum);
}

// A directory opens as a stream, which is refused and closed again: no
// descriptor is left behind.
TEST(NumberedFiles, ARefusedDirectoryLeavesNoDescriptorOpen) {
  TempDir dir;
  const int before = dup(0);
  ASSERT_GE(before, 0);
  close(before);
  int fnum = 0;
  EXPECT_EQ(rt_file_open(dir.path(), RtMode::Binary, RtAccess::Read, &fnum), RTERR_FILE_NOT_FOUND);
  EXPECT_EQ(rt_file_open(dir.path(), RtMode::Input, RtAccess::Default, &fnum), RTERR_FILE_NOT_FOUND);
  const int after = dup(0);
  close(after);
  EXPECT_EQ(after, before);
}

// A file every read of which fails (this process's memory at address 0,
// where nothing is mapped): each kind of read says so, and the end-of-file
// test takes the failure for the end.
TEST(NumberedFiles, ReadFailuresAreFileErrors) {
  int fnum = 0;
  ASSERT_EQ(rt_file_open("/proc/self/mem", RtMode::Binary, RtAccess::Read, &fnum), 0);
  uint8_t byte = 1;
  EXPECT_EQ(rt_file_get_byte(fnum, 1, &byte), RTERR_FILE_IO);
  EXPECT_TRUE(file_eof(fnum));
  char buf[4];
  size_t got = 99;
  EXPECT_EQ(rt_file_get(fnum, 1, buf, 4, &got), RTERR_FILE_IO);
  EXPECT_EQ(got, 0u);
  got = 99;
  EXPECT_EQ(rt_file_get(fnum, 1, buf, 1, &got), RTERR_FILE_IO);
  EXPECT_EQ(got, 0u);
  rt_file_close(fnum);
  ASSERT_EQ(rt_file_open("/proc/self/mem", RtMode::Input, RtAccess::Default, &fnum), 0);
  std::string line;
  EXPECT_EQ(rt_file_line_input(fnum, &line), RTERR_FILE_IO);
  rt_file_close(fnum);
}

// A file that can be read but not written (a running program: this one)
// opens for reading only with "any" access, and writes to it are refused.
TEST(NumberedFiles, AnyAccessFallsBackToReading) {
  int fnum = 0;
  ASSERT_EQ(rt_file_open("/proc/self/exe", RtMode::Binary, RtAccess::Any, &fnum), 0);
  EXPECT_EQ(file_get_byte(fnum, 2), 'E');  // "\x7F" "ELF"
  EXPECT_EQ(rt_file_put(fnum, 1, "x", 1), RTERR_ILLEGAL_CALL);
  rt_file_close(fnum);
}

// What a full device cannot take fails the flush, or else the close.
TEST(NumberedFiles, FlushAndCloseOfAFullDeviceFail) {
  int fnum = 0;
  ASSERT_EQ(rt_file_open("/dev/full", RtMode::Output, RtAccess::Default, &fnum), 0);
  EXPECT_EQ(rt_file_print(fnum, "x"), 0);  // into the stream's buffer
  EXPECT_EQ(rt_file_flush(fnum), RTERR_FILE_IO);
  rt_file_close(fnum);
  ASSERT_EQ(rt_file_open("/dev/full", RtMode::Output, RtAccess::Default, &fnum), 0);
  EXPECT_EQ(rt_file_print(fnum, "x"), 0);
  EXPECT_EQ(rt_file_close(fnum), RTERR_FILE_IO);
  EXPECT_EQ(rt_file_slot(fnum), nullptr);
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

// A reader at the end of a text that grows reads on from there, also after
// asking whether it is at the end (on Windows the second read finds nothing
// yet: not tested there).
TEST(NumberedFiles, EncodedReadsGoOnWhenTheFileGrows) {
  TempDir dir;
  const std::string f = dir.file("log");
  write_file(f, "ab");
  int fnum = 0;
  ASSERT_EQ(rt_file_open(f, RtMode::Input, RtAccess::Default, &fnum, RtEncoding::Utf8), 0);
  std::wstring text;
  EXPECT_EQ(rt_file_wread(fnum, &text, 10), 0);
  EXPECT_EQ(text, L"ab");
  EXPECT_TRUE(file_eof(fnum));  // the end seen there is not kept
  write_file(f, "abcd");
  EXPECT_EQ(rt_file_wread(fnum, &text, 10), 0);
  EXPECT_EQ(text, L"cd");
  write_file(f, "abcdef");  // the read before met the end too
  EXPECT_EQ(rt_file_wread(fnum, &text, 10), 0);
  EXPECT_EQ(text, L"ef");
  rt_file_close(fnum);
}

// The same for the reads of a binary file: the end they met is not kept.
TEST(NumberedFiles, ByteReadsGoOnWhenTheFileGrows) {
  TempDir dir;
  const std::string f = dir.file("data");
  write_file(f, "ab");
  int fnum = 0;
  ASSERT_EQ(rt_file_open(f, RtMode::Binary, RtAccess::Read, &fnum), 0);
  // A stream buffer larger than the read-ahead, as the C library gives a
  // file on a file system of large blocks: the read-ahead then goes
  // through the buffer, which keeps an end it met until told to forget it.
  static char buffer[65536];  // (the C library sizes no buffer it is not given)
  ASSERT_EQ(setvbuf(rt_file_slot(fnum)->stream, buffer, _IOFBF, sizeof buffer), 0);
  EXPECT_EQ(file_get_byte(fnum), 'a');
  EXPECT_EQ(file_get_byte(fnum), 'b');
  EXPECT_TRUE(file_eof(fnum));
  EXPECT_EQ(file_get_byte(fnum), 0);
  write_file(f, "abcd");
  EXPECT_FALSE(file_eof(fnum));
  EXPECT_EQ(file_get_byte(fnum), 'c');
  EXPECT_EQ(file_get_byte(fnum), 'd');
  // And for reads of many bytes at the current position.
  char buf[4];
  size_t got = 99;
  file_get(fnum, 0, buf, 4, &got);
  EXPECT_EQ(got, 0u);
  write_file(f, "abcdefgh");
  file_get(fnum, 0, buf, 4, &got);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 4), "efgh");
  // And for reads of one byte.
  file_get(fnum, 0, buf, 1, &got);
  EXPECT_EQ(got, 0u);
  write_file(f, "abcdefghi");
  file_get(fnum, 0, buf, 1, &got);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buf[0], 'i');
  rt_file_close(fnum);
}

// A range that another holder has locked (a lock of another open file
// description, which conflicts even within one process) is refused, and
// taken once it is free; the bytes beside it can be locked meanwhile.
TEST(NumberedFiles, ARangeLockedElsewhereIsRefused) {
#ifndef F_OFD_SETLK
  GTEST_SKIP() << "no locks of open file descriptions here";
#else
  TempDir dir;
  const std::string f = dir.file("l");
  write_file(f, "0123456789");
  const int other = open(f.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  held.l_start = 2;
  held.l_len = 3;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &held), 0);
  struct Case {
    RtMode mode;
    RtAccess access;
  } cases[] = {{RtMode::Binary, RtAccess::ReadWrite}, {RtMode::Input, RtAccess::Default}};
  for (const Case& c : cases) {
    int fnum = 0;
    ASSERT_EQ(rt_file_open(f, c.mode, c.access, &fnum), 0);
    EXPECT_EQ(rt_file_lock(fnum, 3, 1), RTERR_FILE_IO);  // byte 2 is held
    EXPECT_EQ(rt_file_lock(fnum, 5, 1), RTERR_FILE_IO);  // and byte 4
    EXPECT_EQ(rt_file_lock(fnum, 1, 2), 0);              // bytes 0 and 1 are not
    EXPECT_EQ(rt_file_unlock(fnum, 1, 2), 0);
    rt_file_close(fnum);
  }
  close(other);  // lets go of its lock
  int fnum = 0;
  ASSERT_EQ(rt_file_open(f, RtMode::Binary, RtAccess::ReadWrite, &fnum), 0);
  EXPECT_EQ(rt_file_lock(fnum, 3, 1), 0);
  rt_file_close(fnum);
#endif
}

// A text file on a fifo, written to: the reads after it, which need a
// seek the fifo cannot make, fail with a file error and read nothing.
TEST(NumberedFiles, TextReadsAfterAWriteToAFifoFail) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader, so that opening for writing does not wait for one.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct Case {
    RtEncoding enc;
    int wread;  // a plain file's wide read is the byte read, refused on an output file
  } cases[] = {{RtEncoding::Ascii, RTERR_ILLEGAL_CALL},
               {RtEncoding::Utf8, RTERR_FILE_IO},
               {RtEncoding::Utf16, RTERR_FILE_IO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.enc));
    int fnum = 0;
    ASSERT_EQ(rt_file_open(fifo, RtMode::Output, RtAccess::Default, &fnum, c.enc), 0);
    EXPECT_EQ(rt_file_print(fnum, "x"), 0);
    std::string line = "old";
    EXPECT_EQ(rt_file_line_input(fnum, &line), RTERR_FILE_IO);
    EXPECT_EQ(line, "");
    std::wstring wide = L"old";
    EXPECT_EQ(rt_file_wline_input(fnum, &wide), RTERR_FILE_IO);
    EXPECT_EQ(wide, L"");
    wide = L"old";
    EXPECT_EQ(rt_file_wread(fnum, &wide, 4), c.wread);
    EXPECT_EQ(wide, L"");
    rt_file_close(fnum);
    char drain[64];
    while (read(reader, drain, sizeof drain) > 0) {
    }
  }
  close(reader);
}

}  // namespace
