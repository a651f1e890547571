// Numbered files: slots, modes, positioned reads and writes, text lines,
// encodings and locks; the I/O lock's deferred work.
#include "pelikram/runtime/rt_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pelikram/runtime/rt_error.h"
#include "support/temp_dir.h"
#include "support/death.h"

using namespace pk;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

int open_or_fail(const std::string& name, RtMode mode, RtAccess access,
                 RtEncoding enc = RtEncoding::Ascii) {
  int fnum = 0;
  EXPECT_EQ(rt_file_open(name, mode, access, &fnum, enc), 0) << name;
  return fnum;
}

TEST(NumberedFiles, LowestFreeNumberIsHandedOut) {
  TempDir dir;
  write_file(dir.file("a"), "x");
  int a = open_or_fail(dir.file("a"), RtMode::Binary, RtAccess::Read);
  int b = open_or_fail(dir.file("a"), RtMode::Binary, RtAccess::Read);
  int c = open_or_fail(dir.file("a"), RtMode::Binary, RtAccess::Read);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  EXPECT_EQ(rt_file_close(b), 0);
  EXPECT_EQ(rt_file_close(b), RTERR_ILLEGAL_CALL);  // no longer open
  EXPECT_EQ(open_or_fail(dir.file("a"), RtMode::Binary, RtAccess::Read), b);
  rt_file_close(a);
  rt_file_close(b);
  rt_file_close(c);
}

TEST(NumberedFiles, OpenModes) {
  TempDir dir;
  const std::string f = dir.file("f");
  int fnum = 0;
  // Read-only and text input need an existing file.
  EXPECT_EQ(rt_file_open(f, RtMode::Binary, RtAccess::Read, &fnum), RTERR_FILE_NOT_FOUND);
  EXPECT_EQ(fnum, 0);
  EXPECT_EQ(rt_file_open(f, RtMode::Input, RtAccess::Default, &fnum), RTERR_FILE_NOT_FOUND);
  // Binary without access creates a missing file for reading and writing.
  fnum = open_or_fail(f, RtMode::Binary, RtAccess::Default);
  EXPECT_EQ(rt_file_set_width(fnum, 80), 0);
  file_put(fnum, 0, std::string("hello"));
  char buf[5];
  file_get(fnum, 1, buf, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  rt_file_close(fnum);
  // An existing file is opened, not truncated.
  fnum = open_or_fail(f, RtMode::Binary, RtAccess::ReadWrite);
  EXPECT_EQ(file_lof(fnum), 5);
  rt_file_close(fnum);
  // Write access truncates.
  fnum = open_or_fail(f, RtMode::Binary, RtAccess::Write);
  EXPECT_EQ(file_lof(fnum), 0);
  // Nothing can be read from it: nothing is said to be.
  char two[2] = {'x', 'x'};
  size_t got = 99;
  EXPECT_EQ(rt_file_get(fnum, 1, two, 2, &got), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(std::string(two, 2), std::string(2, '\0'));
  EXPECT_EQ(rt_file_get(fnum, 1, two, 1, &got), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(got, 0u);
  file_put(fnum, 0, std::string("ab"));
  rt_file_close(fnum);
  // Append writes at the end.
  fnum = open_or_fail(f, RtMode::Append, RtAccess::Default);
  file_print(fnum, "cd");
  rt_file_close(fnum);
  EXPECT_EQ(read_file(f), "abcd\n");
  // Output truncates.
  fnum = open_or_fail(f, RtMode::Output, RtAccess::Default);
  file_print(fnum, "new", false);
  rt_file_close(fnum);
  EXPECT_EQ(read_file(f), "new");
  // Any access makes a missing file for reading and writing and keeps an
  // existing one.
  const std::string any = dir.file("any");
  fnum = open_or_fail(any, RtMode::Binary, RtAccess::Any);
  file_put(fnum, 0, std::string("ab"));
  EXPECT_EQ(file_get_byte(fnum, 1), 'a');
  rt_file_close(fnum);
  fnum = open_or_fail(any, RtMode::Binary, RtAccess::Any);
  EXPECT_EQ(file_lof(fnum), 2);
  file_put(fnum, 3, std::string("c"));
  rt_file_close(fnum);
  EXPECT_EQ(read_file(any), "abc");
}

TEST(NumberedFiles, DirectoriesAndBadNamesAreNotFiles) {
  TempDir dir;
  int fnum = 0;
  EXPECT_EQ(rt_file_open(dir.path(), RtMode::Binary, RtAccess::Read, &fnum), RTERR_FILE_NOT_FOUND);
  EXPECT_EQ(rt_file_open(std::string("a\0b", 3), RtMode::Binary, RtAccess::Write, &fnum),
            RTERR_FILE_NOT_FOUND);
  EXPECT_EQ(rt_file_open("", RtMode::Binary, RtAccess::Read, &fnum), RTERR_FILE_NOT_FOUND);
}

TEST(NumberedFiles, ReadsPastTheEndGiveZeroBytes) {
  TempDir dir;
  write_file(dir.file("f"), "abc");
  int fnum = open_or_fail(dir.file("f"), RtMode::Binary, RtAccess::Read);
  char buf[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  size_t got = 99;
  file_get(fnum, 2, buf, 6, &got);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(buf, 6), std::string("bc\0\0\0\0", 6));
  file_get(fnum, 100, buf, 2, &got);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(file_get_byte(fnum, 1), 'a');
  EXPECT_EQ(file_get_byte(fnum), 'b');  // 0: the current position
  EXPECT_EQ(file_loc(fnum), 2);
  EXPECT_EQ(file_pos(fnum), 3);
  EXPECT_FALSE(file_eof(fnum));
  EXPECT_EQ(file_get_byte(fnum), 'c');
  EXPECT_TRUE(file_eof(fnum));
  EXPECT_EQ(file_get_byte(fnum), 0);
  rt_file_close(fnum);
}

TEST(NumberedFiles, WritesAndReadsInterleaveAtExplicitPositions) {
  TempDir dir;
  int fnum = open_or_fail(dir.file("f"), RtMode::Binary, RtAccess::ReadWrite);
  file_put(fnum, 0, std::string("0123456789"));
  file_put(fnum, 3, std::string("ab"));   // overwrite in the middle
  EXPECT_EQ(file_get_byte(fnum, 2), '1');  // read straight after a write
  file_put(fnum, 0, std::string("Z"));     // write straight after a read: at position 3
  EXPECT_EQ(file_get_byte(fnum, 10), '9');
  file_put(fnum, 13, std::string("!"));  // beyond the end: the gap is zeros
  EXPECT_EQ(file_lof(fnum), 13);
  rt_file_close(fnum);
  EXPECT_EQ(read_file(dir.file("f")), std::string("01Zb456789\0\0!", 13));
}

// A seek next to where a read stopped moves there: one byte ahead, one
// back, and to where the file stands.
TEST(NumberedFiles, SeeksNextToWhereAReadStopped) {
  TempDir dir;
  write_file(dir.file("f"), "abcdef");
  int fnum = open_or_fail(dir.file("f"), RtMode::Binary, RtAccess::Read);
  struct Case {
    int64_t seek;  // 1-based
    char next;
  } cases[] = {{4, 'd'}, {2, 'b'}, {3, 'c'}};
  for (const Case& c : cases) {
    char two[2];
    file_get(fnum, 1, two, 2);  // stops before the 3rd byte
    file_seek(fnum, c.seek);
    EXPECT_EQ(file_loc(fnum), c.seek - 1);
    EXPECT_EQ(file_get_byte(fnum), c.next) << c.seek;
  }
  rt_file_close(fnum);
}

// Positions past 2 GiB and past 4 GiB, where a 32-bit offset would wrap:
// writes land there (in a sparse file on Linux and under Wine), and reads,
// byte reads, seeks and the length and position queries give them back.
TEST(NumberedFiles, PositionsPastFourGiBStayWhole) {
  TempDir dir;
  constexpr int64_t kTwoGiB = int64_t{1} << 31, kFourGiB = int64_t{1} << 32;
  int fnum = open_or_fail(dir.file("big"), RtMode::Binary, RtAccess::ReadWrite);
  file_put(fnum, kTwoGiB + 1, std::string("A"));  // 1-based: the byte at offset 2^31
  file_put(fnum, kFourGiB + 1, std::string("B"));
  file_put(fnum, 0, std::string("CD"));
  EXPECT_EQ(file_lof(fnum), kFourGiB + 3);
  EXPECT_EQ(file_pos(fnum), kFourGiB + 4);
  EXPECT_EQ(file_get_byte(fnum, kTwoGiB + 1), 'A');
  EXPECT_EQ(file_get_byte(fnum), 0);  // the gap after it
  EXPECT_EQ(file_loc(fnum), kTwoGiB + 2);
  char two[2] = {};
  file_get(fnum, kFourGiB, two, 2);
  EXPECT_EQ(std::string(two, 2), std::string("\0B", 2));
  file_seek(fnum, kFourGiB + 2);
  EXPECT_EQ(file_get_byte(fnum), 'C');
  EXPECT_EQ(file_get_byte(fnum), 'D');
  EXPECT_TRUE(file_eof(fnum));
  // Nothing landed where a cut offset would have put it.
  EXPECT_EQ(file_get_byte(fnum, 1), 0);
  EXPECT_EQ(file_get_byte(fnum, 2), 0);
  rt_file_close(fnum);
}

// Byte reads run ahead of the stream; every other call must still see the
// file exactly where the byte reads left it. A random mix of calls on a
// file several read-ahead windows long, against a string model.
TEST(NumberedFiles, ByteReadsStayInStepWithEveryOtherCall) {
  TempDir dir;
  std::mt19937 rng(20261216);
  std::string model(40000, '\0');
  for (char& c : model) c = static_cast<char>(rng());
  write_file(dir.file("f"), model);
  int fnum = open_or_fail(dir.file("f"), RtMode::Binary, RtAccess::ReadWrite);
  int64_t pos = 0;  // 0-based, as the model counts
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint32_t>(n)); };
  auto model_byte = [&]() -> uint8_t {
    if (pos >= static_cast<int64_t>(model.size())) return 0;
    return static_cast<uint8_t>(model[static_cast<size_t>(pos++)]);
  };
  for (int step = 0; step < 30000; ++step) {
    int op = static_cast<int>(pick(100));
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    if (op < 45) {  // runs of byte reads, the common case
      for (int64_t n = pick(40); n >= 0; --n) ASSERT_EQ(file_get_byte(fnum), model_byte());
    } else if (op < 60) {  // a byte at a position near the current one, or anywhere
      int64_t p = op < 55 ? std::max<int64_t>(0, pos - 64 + pick(128)) : pick(model.size() + 10);
      pos = p;
      ASSERT_EQ(file_get_byte(fnum, p + 1), model_byte());
    } else if (op < 68) {
      char buf[50];
      size_t len = static_cast<size_t>(pick(50)), got = 0;
      int64_t p = op < 64 ? 0 : pick(model.size());
      if (p) pos = p - 1;
      file_get(fnum, p, buf, len, &got);
      size_t avail = pos < static_cast<int64_t>(model.size()) ? model.size() - static_cast<size_t>(pos) : 0;
      ASSERT_EQ(got, std::min(len, avail));
      ASSERT_EQ(std::string(buf, got), model.substr(std::min<size_t>(pos, model.size()), got));
      pos += static_cast<int64_t>(got);
    } else if (op < 78) {  // writes at the current position or elsewhere
      std::string bytes(static_cast<size_t>(1 + pick(20)), '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      int64_t p = op < 74 ? 0 : pick(model.size() + 5);
      if (p) pos = p - 1;
      file_put(fnum, p, bytes);
      if (model.size() < static_cast<size_t>(pos) + bytes.size())
        model.resize(static_cast<size_t>(pos) + bytes.size(), '\0');
      model.replace(static_cast<size_t>(pos), bytes.size(), bytes);
      pos += static_cast<int64_t>(bytes.size());
    } else if (op < 86) {
      ASSERT_EQ(file_eof(fnum), pos >= static_cast<int64_t>(model.size()));
    } else if (op < 92) {
      pos = pick(model.size() + 3);
      ASSERT_EQ(rt_file_seek(fnum, pos + 1), 0);
    } else if (op < 96) {
      ASSERT_EQ(file_loc(fnum), pos);
    } else {
      ASSERT_EQ(file_lof(fnum), static_cast<int64_t>(model.size()));
    }
  }
  rt_file_close(fnum);
  EXPECT_EQ(read_file(dir.file("f")), model);
}

// A file whose read is replaced (as a hook does) has no read-ahead: every
// byte read goes through the replaced read, one byte each.
TEST(NumberedFiles, ByteReadsThroughAReplacedReadTakeOneByteEach) {
  TempDir dir;
  write_file(dir.file("f"), "abc");
  static RtFileOps counting;
  static int reads;
  counting = rt_file_ops;
  counting.read = [](RtFile* f, void* buf, size_t* len) {
    ++reads;
    return rt_file_ops.read(f, buf, len);
  };
  reads = 0;
  int fnum = open_or_fail(dir.file("f"), RtMode::Binary, RtAccess::Read);
  rt_file_slot(fnum)->ops = &counting;
  EXPECT_EQ(file_get_byte(fnum), 'a');
  EXPECT_EQ(file_get_byte(fnum), 'b');
  EXPECT_EQ(file_get_byte(fnum, 1), 'a');
  EXPECT_EQ(file_get_byte(fnum), 'b');
  EXPECT_EQ(file_get_byte(fnum), 'c');
  EXPECT_EQ(reads, 5);
  EXPECT_EQ(file_loc(fnum), 3);
  EXPECT_TRUE(file_eof(fnum));
  rt_file_slot(fnum)->ops = &rt_file_ops;
  rt_file_close(fnum);
}

// A failure injected through the operation table reaches byte reads too.
TEST(NumberedFiles, InjectedReadFailureReachesByteReads) {
  TempDir dir;
  write_file(dir.file("f"), std::string(100, 'x'));
  PK_EXPECT_EXIT(
      {
        rt_file_ops.read = [](RtFile*, void*, size_t* len) {
          *len = 0;
          return static_cast<int>(RTERR_FILE_IO);
        };
        int fnum = 0;
        rt_file_open(dir.file("f"), RtMode::Binary, RtAccess::Read, &fnum);
        while (!file_eof(fnum)) file_get_byte(fnum);
      },
      testing::ExitedWithCode(1), "runtime error 3 \\(file I/O error\\)");
}

// A read or write at another position seeks there first; when that seek
// fails (injected through the operation table) the call fails with its
// error and reads or writes nothing. One where the file stands needs no
// seek, unless it follows a write.
TEST(NumberedFiles, AFailedSeekStopsTheCallThatNeedsIt) {
  TempDir dir;
  write_file(dir.file("f"), "abcdef");
  static RtFileOps failing_seek;
  failing_seek = rt_file_ops;
  failing_seek.seek = [](RtFile*, int64_t) { return static_cast<int>(RTERR_FILE_IO); };
  int fnum = open_or_fail(dir.file("f"), RtMode::Binary, RtAccess::ReadWrite);
  rt_file_slot(fnum)->ops = &failing_seek;
  char buf[2] = {};
  size_t got = 99;
  EXPECT_EQ(rt_file_get(fnum, 3, buf, 2, &got), RTERR_FILE_IO);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(rt_file_seek(fnum, 3), RTERR_FILE_IO);
  EXPECT_EQ(rt_file_put(fnum, 5, "X", 1), RTERR_FILE_IO);
  EXPECT_EQ(file_loc(fnum), 0);
  EXPECT_EQ(rt_file_get(fnum, 1, buf, 2, &got), 0);  // where it stands
  EXPECT_EQ(std::string(buf, got), "ab");
  EXPECT_EQ(rt_file_put(fnum, 3, "C", 1), RTERR_FILE_IO);  // a write after a read seeks
  EXPECT_EQ(rt_file_put(fnum, 0, "C", 1), 0);              // (where it stands: no seek asked)
  EXPECT_EQ(rt_file_get(fnum, 4, buf, 1, &got), RTERR_FILE_IO);  // a read after a write seeks
  EXPECT_EQ(got, 0u);
  rt_file_slot(fnum)->ops = &rt_file_ops;
  rt_file_close(fnum);
  EXPECT_EQ(read_file(dir.file("f")), "abCdef");
}

TEST(NumberedFiles, LineInputStripsLineEnds) {
  TempDir dir;
  write_file(dir.file("t"), "one\r\ntwo\n\nlast");
  int fnum = open_or_fail(dir.file("t"), RtMode::Input, RtAccess::Default);
  std::vector<std::string> lines;
  std::string line;
  while (file_line_input(fnum, &line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));
  EXPECT_EQ(rt_file_put(fnum, 0, "x", 1), RTERR_ILLEGAL_CALL);
  rt_file_close(fnum);
}

// Files that are not read through the read-ahead window answer the end of
// file test from the stream: an encoded text file, which the test must not
// take a character from, and a file opened for writing only, which stands
// at its end and goes on writing after the test.
TEST(NumberedFiles, EndOfFileOfEncodedAndWriteOnlyFiles) {
  TempDir dir;
  write_file(dir.file("t"), "\xEF\xBB\xBF" "ab\ncd");
  int fnum = open_or_fail(dir.file("t"), RtMode::Input, RtAccess::Default, RtEncoding::Utf8);
  EXPECT_FALSE(file_eof(fnum));
  EXPECT_FALSE(file_eof(fnum));
  std::string line;
  EXPECT_TRUE(file_line_input(fnum, &line));
  EXPECT_EQ(line, "ab");
  EXPECT_FALSE(file_eof(fnum));
  EXPECT_TRUE(file_line_input(fnum, &line));
  EXPECT_EQ(line, "cd");
  EXPECT_TRUE(file_eof(fnum));
  EXPECT_FALSE(file_line_input(fnum, &line));
  rt_file_close(fnum);

  fnum = open_or_fail(dir.file("w"), RtMode::Output, RtAccess::Default);
  file_print(fnum, "x");
  EXPECT_TRUE(file_eof(fnum));
  file_print(fnum, "y");
  rt_file_close(fnum);
  EXPECT_EQ(read_file(dir.file("w")), "x\ny\n");
}

// A text file forced read-only (as a protected file is) keeps what it holds
// whatever the mode it is opened in; a missing one is not made.
TEST(NumberedFiles, TextFilesForcedReadOnlyAreNeitherCreatedNorTruncated) {
  TempDir dir;
  const std::string f = dir.file("keep");
  for (RtMode mode : {RtMode::Output, RtMode::Append}) {
    SCOPED_TRACE(static_cast<int>(mode));
    write_file(f, "kept");
    int fnum = open_or_fail(f, mode, RtAccess::Read);
    EXPECT_EQ(rt_file_print(fnum, "x"), RTERR_ILLEGAL_CALL);
    rt_file_close(fnum);
    EXPECT_EQ(read_file(f), "kept");
    int missing = 0;
    EXPECT_EQ(rt_file_open(dir.file("none"), mode, RtAccess::Read, &missing),
              RTERR_FILE_NOT_FOUND);
    EXPECT_FALSE(pk_test::file_exists(dir.file("none")));
  }
}

// Append starts at the end: the position says so before anything is written.
TEST(NumberedFiles, AppendStartsAtTheEnd) {
  TempDir dir;
  write_file(dir.file("a"), "abc");
  int fnum = open_or_fail(dir.file("a"), RtMode::Append, RtAccess::Default);
  EXPECT_EQ(file_loc(fnum), 3);
  file_print(fnum, "d", false);
  EXPECT_EQ(file_loc(fnum), 4);
  rt_file_close(fnum);
  EXPECT_EQ(read_file(dir.file("a")), "abcd");
}

TEST(NumberedFiles, EncodedTextFilesConvertAndCarryAByteOrderMark) {
  TempDir dir;
  struct Case {
    RtEncoding enc;
    std::string expected;
  } cases[] = {
      {RtEncoding::Utf8, "\xEF\xBB\xBF" "A\xC3\xA9\xC3\xBF\xC4\x80\xE2\x82\xAC\n"},
      {RtEncoding::Utf16, std::string("\xFF\xFE" "A\0\xE9\0\xFF\0\0\x01\xAC\x20\n\0", 14)},
      {RtEncoding::Utf32,
       std::string("\xFF\xFE\0\0A\0\0\0\xE9\0\0\0\xFF\0\0\0\0\x01\0\0\xAC\x20\0\0\n\0\0\0",
                   28)},
  };
  for (const Case& c : cases) {
    const std::string f = dir.file("enc");
    int fnum = open_or_fail(f, RtMode::Output, RtAccess::Default, c.enc);
    file_print(fnum, "A\xE9\xFF", false);  // Latin-1 text, up to its last character
    EXPECT_EQ(rt_file_wwrite(fnum, L"\u0100\u20AC\n"), 0);
    rt_file_close(fnum);
    EXPECT_EQ(read_file(f), c.expected);
    fnum = open_or_fail(f, RtMode::Input, RtAccess::Default, c.enc);
    std::wstring wline;
    EXPECT_EQ(rt_file_wline_input(fnum, &wline), 0);
    EXPECT_EQ(wline, L"A\u00E9\u00FF\u0100\u20AC");
    rt_file_close(fnum);
    fnum = open_or_fail(f, RtMode::Input, RtAccess::Default, c.enc);
    std::string line;
    EXPECT_TRUE(file_line_input(fnum, &line));
    EXPECT_EQ(line, "A\xE9\xFF??");  // beyond Latin-1 (from U+0100 on) becomes '?'
    rt_file_close(fnum);
  }
}

// An encoded file written in Append mode starts with a byte-order mark
// only when it is empty; a binary file with an encoding holds bytes as
// they are, without a mark.
TEST(NumberedFiles, ByteOrderMarksOnlyWhereATextStarts) {
  TempDir dir;
  const std::string f = dir.file("a");
  write_file(f, "x\n");
  int fnum = open_or_fail(f, RtMode::Append, RtAccess::Default, RtEncoding::Utf8);
  file_print(fnum, "\xE9");
  rt_file_close(fnum);
  EXPECT_EQ(read_file(f), "x\n\xC3\xA9\n");
  const std::string empty = dir.file("empty");
  fnum = open_or_fail(empty, RtMode::Append, RtAccess::Default, RtEncoding::Utf16);
  file_print(fnum, "y", false);
  rt_file_close(fnum);
  EXPECT_EQ(read_file(empty), std::string("\xFF\xFEy\0", 4));

  const std::string bin = dir.file("bin");
  fnum = open_or_fail(bin, RtMode::Binary, RtAccess::ReadWrite, RtEncoding::Utf8);
  file_put(fnum, 0, std::string("\xE9z"));
  EXPECT_EQ(file_get_byte(fnum, 1), 0xE9);
  rt_file_close(fnum);
  EXPECT_EQ(read_file(bin), "\xE9z");
}

// Plain files hold one byte a character: up to U+00FF as it is, beyond as '?'.
TEST(NumberedFiles, PlainFilesWriteWideTextAsSingleBytes) {
  TempDir dir;
  int fnum = open_or_fail(dir.file("p"), RtMode::Output, RtAccess::Default);
  EXPECT_EQ(rt_file_wwrite(fnum, L"a\u00FF\u0100\u20AC"), 0);
  rt_file_close(fnum);
  EXPECT_EQ(read_file(dir.file("p")), "a\xFF??");
}

TEST(NumberedFiles, Utf16WritesCharactersBeyond16BitsAsSurrogatePairs) {
  TempDir dir;
  const std::string f = dir.file("u16");
  int fnum = open_or_fail(f, RtMode::Output, RtAccess::Default, RtEncoding::Utf16);
  EXPECT_EQ(rt_file_wwrite(fnum, L"\U0001F3B5\uFFFF\U00010000"), 0);
  rt_file_close(fnum);
  EXPECT_EQ(read_file(f), std::string("\xFF\xFE\x3C\xD8\xB5\xDF\xFF\xFF\x00\xD8\x00\xDC", 12));
}

// Wide text holds surrogate units where wchar_t has 16 bits (Windows): a
// high one followed by a low one is one character, written as such. Where
// wchar_t holds whole characters (UTF-32) each unit is a character of its
// own, and a surrogate is no character: each becomes U+FFFD. A lone
// surrogate, or one at the end of the text, is U+FFFD on both.
TEST(NumberedFiles, WideSurrogateUnitsAreOneCharacterOnlyWhereWideTextIsUtf16) {
  TempDir dir;
  const std::string f = dir.file("s");
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string pair =
      sizeof(wchar_t) == 2 ? std::string("\xF0\x9F\x8E\xB5") : fffd + fffd;
  struct Case {
    std::wstring text;
    std::string expected;  // after the byte-order mark
  } cases[] = {
      {{wchar_t(0xD83C), wchar_t(0xDFB5)}, pair},
      {{L'a', wchar_t(0xD83C), L'b'}, "a" + fffd + "b"},
      {{wchar_t(0xDFB5), wchar_t(0xD83C)}, fffd + fffd},
      {{L'a', wchar_t(0xD83C)}, "a" + fffd},
  };
  for (const Case& c : cases) {
    int fnum = open_or_fail(f, RtMode::Output, RtAccess::Default, RtEncoding::Utf8);
    EXPECT_EQ(rt_file_wwrite(fnum, c.text), 0);
    rt_file_close(fnum);
    EXPECT_EQ(read_file(f), "\xEF\xBB\xBF" + c.expected);
  }
}

TEST(NumberedFiles, LocksTakeAndRelease) {
  TempDir dir;
  int fnum = open_or_fail(dir.file("l"), RtMode::Binary, RtAccess::ReadWrite);
  EXPECT_EQ(rt_file_lock(fnum, 1, 100), 0);
  EXPECT_EQ(rt_file_unlock(fnum, 1, 100), 0);
  EXPECT_EQ(rt_file_lock(fnum, 0, 1), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(rt_file_unlock(fnum, 0, 1), RTERR_ILLEGAL_CALL);
  rt_file_close(fnum);
  // A file opened only for reading takes a lock for reading (a lock for
  // writing needs a file open for writing).
  struct Case {
    RtMode mode;
    RtAccess access;
  } read_only[] = {{RtMode::Binary, RtAccess::Read}, {RtMode::Input, RtAccess::Default}};
  for (const Case& c : read_only) {
    fnum = open_or_fail(dir.file("l"), c.mode, c.access);
    EXPECT_EQ(rt_file_lock(fnum, 1, 10), 0);
    EXPECT_EQ(rt_file_unlock(fnum, 1, 10), 0);
    rt_file_close(fnum);
  }
}

// The raw slots are those of numbers 0 to the last, whether open or not;
// only open numbers from 1 on have a slot of a file.
TEST(NumberedFiles, RawSlotsCoverEveryNumberFromZero) {
  for (int fnum : {0, 1, RT_FILE_MAX}) {
    RtFile* raw = rt_file_slot_raw(fnum);
    EXPECT_NE(raw, nullptr) << fnum;
    EXPECT_EQ(rt_file_slot_raw(fnum), raw) << "kept: " << fnum;
  }
  for (int fnum : {-1, RT_FILE_MAX + 1}) EXPECT_EQ(rt_file_slot_raw(fnum), nullptr) << fnum;
  EXPECT_EQ(rt_file_slot(0), nullptr);
  TempDir dir;
  write_file(dir.file("f"), "x");
  int fnum = open_or_fail(dir.file("f"), RtMode::Binary, RtAccess::Read);
  EXPECT_EQ(rt_file_slot(fnum), rt_file_slot_raw(fnum));
  rt_file_close(fnum);
}

// The openers a layer above passes on tell a file that is not there, for
// plain and for encoded text, and give the slot no operations.
TEST(NumberedFiles, OpenersTellAMissingFile) {
  TempDir dir;
  const std::string missing = dir.file("missing");
  for (RtEncoding enc : {RtEncoding::Ascii, RtEncoding::Utf8, RtEncoding::Utf16}) {
    SCOPED_TRACE(static_cast<int>(enc));
    RtFile f;
    f.mode = RtMode::Input;
    f.encoding = enc;
    EXPECT_EQ(rt_dev_file_open_encod(&f, missing.c_str(), missing.size()), RTERR_FILE_NOT_FOUND);
    EXPECT_EQ(f.ops, nullptr);
    EXPECT_EQ(f.stream, nullptr);
  }
}

TEST(NumberedFiles, AllSlotsTaken) {
  TempDir dir;
  write_file(dir.file("f"), "x");
  std::vector<int> open;
  int fnum;
  while (rt_file_open(dir.file("f"), RtMode::Binary, RtAccess::Read, &fnum) == 0)
    open.push_back(fnum);
  EXPECT_EQ(open.size(), 255u - (open.front() - 1));
  EXPECT_EQ(rt_file_free(), 0);
  for (int n = 1; n <= RT_FILE_MAX; ++n) EXPECT_NE(rt_file_slot(n), nullptr) << n;
  fnum = 7;
  EXPECT_EQ(rt_file_open(dir.file("f"), RtMode::Binary, RtAccess::Read, &fnum), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(fnum, 0);
  for (int n : open) rt_file_close(n);
  EXPECT_EQ(rt_file_free(), open.front());
}

// Every raw call on a number that is not open, never was or cannot be
// answers "illegal function call"; a read says it got nothing and a line
// read leaves no line behind.
TEST(NumberedFiles, RawCallsOnANumberNotOpenAreIllegal) {
  TempDir dir;
  write_file(dir.file("f"), "x");
  int closed = open_or_fail(dir.file("f"), RtMode::Binary, RtAccess::Read);
  ASSERT_EQ(rt_file_close(closed), 0);
  for (int fnum : {closed, RT_FILE_MAX, 0, -1, RT_FILE_MAX + 1}) {
    SCOPED_TRACE(fnum);
    char buf[2] = {'a', 'b'};
    size_t got = 99;
    EXPECT_EQ(rt_file_get(fnum, 1, buf, 2, &got), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(got, 0u);
    uint8_t byte = 0;
    EXPECT_EQ(rt_file_get_byte(fnum, 1, &byte), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(rt_file_put(fnum, 1, buf, 2), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(rt_file_seek(fnum, 1), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(rt_file_flush(fnum), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(rt_file_lock(fnum, 1, 1), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(rt_file_unlock(fnum, 1, 1), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(rt_file_print(fnum, "x"), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(rt_file_set_width(fnum, 80), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(rt_file_wwrite(fnum, L"x"), RTERR_ILLEGAL_CALL);
    std::string line = "old";
    EXPECT_EQ(rt_file_line_input(fnum, &line), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(line, "");
    std::wstring wide = L"old";
    EXPECT_EQ(rt_file_wline_input(fnum, &wide), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(wide, L"");
    wide = L"old";
    EXPECT_EQ(rt_file_wread(fnum, &wide, 4), RTERR_ILLEGAL_CALL);
    EXPECT_EQ(wide, L"");
    EXPECT_EQ(rt_file_close(fnum), RTERR_ILLEGAL_CALL);
  }
}

// Positions before the first byte are refused on an open file too, and a
// refused read says it got nothing.
TEST(NumberedFiles, PositionsBeforeTheFirstByteAreIllegal) {
  TempDir dir;
  write_file(dir.file("f"), "abc");
  int fnum = open_or_fail(dir.file("f"), RtMode::Binary, RtAccess::ReadWrite);
  char buf[1] = {'z'};
  size_t got = 99;
  EXPECT_EQ(rt_file_get(fnum, -1, buf, 1, &got), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(got, 0u);
  uint8_t byte = 0;
  EXPECT_EQ(rt_file_get_byte(fnum, -1, &byte), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(rt_file_put(fnum, -1, "x", 1), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(rt_file_seek(fnum, 0), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(file_get_byte(fnum), 'a');  // nothing moved
  rt_file_close(fnum);
  EXPECT_EQ(read_file(dir.file("f")), "abc");
}

// Wide reads, of a plain file (one character a byte) and of a UTF-8 one:
// as many characters as asked, lines, the end; a plain file that cannot be
// read says so.
TEST(NumberedFiles, WideReadsOfPlainAndUtf8Files) {
  TempDir dir;
  struct Case {
    RtEncoding enc;
    std::string bytes;
  } cases[] = {{RtEncoding::Ascii, "a\xE9" "bc\nnext"},
               {RtEncoding::Utf8, "a\xC3\xA9" "bc\nnext"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.enc));
    write_file(dir.file("f"), c.bytes);
    int fnum = open_or_fail(dir.file("f"), RtMode::Input, RtAccess::Default, c.enc);
    std::wstring text;
    EXPECT_EQ(rt_file_wread(fnum, &text, 1), 0);
    EXPECT_EQ(text, L"a");
    EXPECT_EQ(rt_file_wread(fnum, &text, 2), 0);
    EXPECT_EQ(text, L"\u00E9b");
    EXPECT_EQ(rt_file_wline_input(fnum, &text), 0);
    EXPECT_EQ(text, L"c");
    EXPECT_EQ(rt_file_wread(fnum, &text, 10), 0);
    EXPECT_EQ(text, L"next");
    EXPECT_EQ(rt_file_wline_input(fnum, &text), RTERR_END_OF_FILE);
    rt_file_close(fnum);
  }
  std::wstring text;
  int fnum = open_or_fail(dir.file("f"), RtMode::Output, RtAccess::Default);
  EXPECT_EQ(rt_file_wread(fnum, &text, 3), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(text, L"");
  rt_file_close(fnum);
}

// The one copy loop: pieces of at most 32 KiB, up to a size or to the end,
// from and to given positions or on from where each file stands.
TEST(NumberedFiles, CopiesInPiecesUpToASizeOrTheEnd) {
  TempDir dir;
  const std::string bytes = pk_test::random_bytes(70000, 6001);
  write_file(dir.file("from"), bytes);
  int from = open_or_fail(dir.file("from"), RtMode::Binary, RtAccess::Read);
  std::vector<size_t> pieces;
  std::string seen;
  auto put = [&](const void* data, size_t len) {
    pieces.push_back(len);
    seen.append(static_cast<const char*>(data), len);
  };
  EXPECT_EQ(file_read_pieces(from, 1, -1, put), 70000);
  EXPECT_EQ(pieces, (std::vector<size_t>{32768, 32768, 4464}));
  EXPECT_EQ(seen, bytes);
  EXPECT_EQ(file_loc(from), 70000);
  pieces.clear();
  EXPECT_EQ(file_read_pieces(from, 3, 32768, put), 32768);
  EXPECT_EQ(pieces, std::vector<size_t>{32768});
  EXPECT_EQ(file_loc(from), 2 + 32768);
  pieces.clear();
  EXPECT_EQ(file_read_pieces(from, 0, 0, put), 0);
  EXPECT_EQ(file_read_pieces(from, 70001, 10, put), 0);  // at the end
  EXPECT_EQ(pieces, std::vector<size_t>{});

  int to = open_or_fail(dir.file("to"), RtMode::Binary, RtAccess::ReadWrite);
  // Across two piece boundaries, from the 11th byte to the 3rd; then the
  // rest on from where both stand, fewer than asked.
  EXPECT_EQ(file_copy(from, 11, to, 3, 65537), 65537);
  EXPECT_EQ(file_loc(from), 10 + 65537);
  EXPECT_EQ(file_copy(from, 0, to, 0, 10000), 70000 - 10 - 65537);
  rt_file_close(from);
  rt_file_close(to);
  EXPECT_EQ(read_file(dir.file("to")), std::string(2, '\0') + bytes.substr(10));
}

// Opening into a given slot: a number out of range, 0 or one already open
// is refused; an opener that fails or gives no operations leaves the slot
// free; what the opener was given is there during the open only.
TEST(NumberedFiles, OpeningIntoASlot) {
  TempDir dir;
  write_file(dir.file("f"), "x");
  for (int fnum : {0, -1, RT_FILE_MAX + 1})
    EXPECT_EQ(rt_file_open_slot(fnum, dir.file("f"), RtMode::Binary, RtAccess::Read,
                                RtEncoding::Ascii, rt_dev_file_open),
              RTERR_ILLEGAL_CALL)
        << fnum;
  int open = open_or_fail(dir.file("f"), RtMode::Binary, RtAccess::Read);
  EXPECT_EQ(rt_file_open_slot(open, dir.file("f"), RtMode::Binary, RtAccess::Read,
                              RtEncoding::Ascii, rt_dev_file_open),
            RTERR_ILLEGAL_CALL);
  EXPECT_EQ(file_get_byte(open, 1), 'x');  // still the file it was

  const int fnum = rt_file_free();
  static void* seen_arg;
  int arg = 0;
  auto no_ops = [](RtFile* f, const char*, size_t) {
    seen_arg = f->open_arg;
    return 0;  // "opened", but without operations
  };
  EXPECT_EQ(rt_file_open_slot(fnum, dir.file("f"), RtMode::Binary, RtAccess::Read,
                              RtEncoding::Ascii, no_ops, &arg),
            RTERR_FILE_NOT_FOUND);
  EXPECT_EQ(seen_arg, &arg);
  EXPECT_EQ(rt_file_slot(fnum), nullptr);
  auto fails = [](RtFile* f, const char* name, size_t len) {
    rt_dev_file_open(f, name, len);
    return static_cast<int>(RTERR_FILE_IO);
  };
  EXPECT_EQ(rt_file_open_slot(fnum, dir.file("f"), RtMode::Binary, RtAccess::Read,
                              RtEncoding::Ascii, fails),
            RTERR_FILE_NOT_FOUND);
  EXPECT_EQ(rt_file_slot(fnum), nullptr);
  EXPECT_EQ(rt_file_free(), fnum);
  EXPECT_EQ(rt_file_open_slot(fnum, dir.file("f"), RtMode::Binary, RtAccess::Read,
                              RtEncoding::Ascii, rt_dev_file_open, &arg),
            0);
  ASSERT_NE(rt_file_slot(fnum), nullptr);
  EXPECT_EQ(rt_file_slot(fnum)->open_arg, nullptr);
  EXPECT_EQ(file_get_byte(fnum, 1), 'x');
  rt_file_close(fnum);
  rt_file_close(open);
}

// Closing a file whose table has no close operation, or one that leaves the
// stream open (as a layer above may give it), still closes the stream:
// what was written reaches the file, and the number is free again.
TEST(NumberedFiles, CloseEndsTheStreamWhateverTheTableSays) {
  TempDir dir;
  static RtFileOps without_close, keeping_open;
  without_close = rt_file_ops;
  without_close.close = nullptr;
  keeping_open = rt_file_ops;
  keeping_open.close = [](RtFile*) { return static_cast<int>(RTERR_FILE_IO); };
  struct Case {
    RtFileOps* ops;
    int answer;
  } cases[] = {{&without_close, 0}, {&keeping_open, RTERR_FILE_IO}};
  for (const Case& c : cases) {
    const std::string f = dir.file("c");
    int fnum = open_or_fail(f, RtMode::Output, RtAccess::Default);
    file_print(fnum, "kept");
    rt_file_slot(fnum)->ops = c.ops;
    EXPECT_EQ(rt_file_close(fnum), c.answer);
    EXPECT_EQ(rt_file_slot(fnum), nullptr);
    EXPECT_EQ(read_file(f), "kept\n");
  }
}

TEST(NumberedFiles, CheckedCallsRaiseOnFailure) {
  PK_EXPECT_EXIT(file_get_byte(200, 1), testing::ExitedWithCode(1),
              "Aborting due to runtime error 1 \\(illegal function call\\)");
  PK_EXPECT_EXIT(file_lof(0), testing::ExitedWithCode(1), "runtime error 1");
  // Every checked call on a number that is not open.
  const int fnum = RT_FILE_MAX;
  std::string line;
  char byte = 0;
  PK_EXPECT_EXIT(file_eof(fnum), testing::ExitedWithCode(1), "runtime error 1 ");
  PK_EXPECT_EXIT(file_loc(fnum), testing::ExitedWithCode(1), "runtime error 1 ");
  PK_EXPECT_EXIT(file_seek(fnum, 1), testing::ExitedWithCode(1), "runtime error 1 ");
  PK_EXPECT_EXIT(file_get(fnum, 1, &byte, 1), testing::ExitedWithCode(1), "runtime error 1 ");
  PK_EXPECT_EXIT(file_put(fnum, 1, "x"), testing::ExitedWithCode(1), "runtime error 1 ");
  PK_EXPECT_EXIT(file_flush(fnum), testing::ExitedWithCode(1), "runtime error 1 ");
  PK_EXPECT_EXIT(file_line_input(fnum, &line), testing::ExitedWithCode(1), "runtime error 1 ");
  PK_EXPECT_EXIT(file_print(fnum, "x"), testing::ExitedWithCode(1), "runtime error 1 ");
}

// ---- Work deferred until the I/O lock is let go ----------------------------

TEST(IoLock, DeferredWorkWaitsForTheOutermostUnlockInItsOrder) {
  std::vector<std::string> ran;
  rt_io_defer([&] { ran.push_back("unlocked"); });
  EXPECT_EQ(ran, std::vector<std::string>{"unlocked"});
  {
    RtIoLock outer(rt_io_mutex());
    {
      RtIoLock inner(rt_io_mutex());
      rt_io_defer([&] {
        ran.push_back("first");
        // Work that takes the lock and defers more runs that as it lets go.
        RtIoLock again(rt_io_mutex());
        rt_io_defer([&] { ran.push_back("deferred by first"); });
      });
    }
    rt_io_defer([&] { ran.push_back("second"); });
    EXPECT_EQ(ran.size(), 1u) << "nothing runs while the lock is held";
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"unlocked", "first", "deferred by first", "second"}));
}

// Threads that deferred work end cleanly, however the memory they leave
// behind is reused. (The Windows threads library once freed a thread's
// storage before destroying what lived in it, so a list kept there was
// destroyed from whatever the heap had put in its place.)
TEST(IoLock, ThreadsThatDeferredWorkEndCleanly) {
  std::atomic<int> done{0};
  std::atomic<bool> stop{false};
  // Takes every small block that comes free and fills it with words that
  // look like a list of far-away entries.
  std::thread reuse([&] {
    std::vector<void*> held;
    while (!stop) {
      for (size_t size : {16u, 24u, 32u, 48u, 64u}) {
        auto* words = static_cast<uintptr_t*>(malloc(size));
        for (size_t i = 0; i < size / sizeof(uintptr_t); ++i) words[i] = 0x10000 + i * 0x1000;
        held.push_back(words);
      }
      if (held.size() > 20000) {
        for (void* p : held) free(p);
        held.clear();
      }
    }
    for (void* p : held) free(p);
  });
  constexpr int kRounds = 200, kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        RtIoLock lock(rt_io_mutex());
        rt_io_defer([&done] { ++done; });
      });
    for (std::thread& th : threads) th.join();
  }
  stop = true;
  reuse.join();
  EXPECT_EQ(done, kRounds * kThreads);
}

}  // namespace
