// Fixed-size record files: loading, storing, partial records and the
// record-by-record comparison.
#include "pelikram/lumps/fixedrecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumps/lumps_testing.h"
#include "pelikram/base/boolean.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/runtime/rt_file.h"
#include "support/temp_dir.h"

using namespace pk;
using lumptest::stdout_of;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

constexpr int32_t PARTIAL = 7;  // a recognisable PARTIAL_RETVAL

// Packs each value as two bytes, low byte first, the layout the record files use. Higher bits are
// dropped: -1 becomes FF FF, and 0x12345 becomes 45 23 just as 0x2345 does.
std::string words(const std::vector<int>& values) {
  std::string s;
  for (int v : values) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  }
  return s;
}

std::vector<int32_t> values(const RArray<int32_t>& a) { return a.items(); }

class Records : public testing::Test {
 protected:
  // Runs before the members are destroyed, so files left waiting in the lazy list are closed while
  // the temporary folder still exists.
  void TearDown() override { close_lazy_files(); }
  TempDir dir;
  // Must stay below dir: members are initialised in the order they are declared, and this one asks
  // dir for its path.
  std::string file = dir.file("data.dat");
};

TEST_F(Records, LoadsSignExtendedValuesOfRecordN) {
  // Three values take 6 bytes, so record 1 starts at byte 6 and holds FF FF, FF 7F and 00 80,
  // which are -1, 32767 and -32768 as signed 16-bit values.
  write_file(file, words({1, 2, 3, -1, 0x7FFF, -32768}));
  RArray<int32_t> buf(0, 2);
  EXPECT_EQ(LOADRECORD(buf, file, 3, 1, YES, PARTIAL), YES);
  EXPECT_EQ(values(buf), (std::vector<int32_t>{-1, 32767, -32768}));
  EXPECT_EQ(LOADRECORD(buf, file, 3, 0, YES, PARTIAL), YES);
  EXPECT_EQ(values(buf), (std::vector<int32_t>{1, 2, 3}));
  // Records of one word; the rest of the array stays.
  EXPECT_EQ(LOADRECORD(buf, file, 1, 4, YES, PARTIAL), YES);
  EXPECT_EQ(values(buf), (std::vector<int32_t>{32767, 2, 3}));
}

TEST_F(Records, PartialRecordAtTheEnd) {
  // 65 bytes; record 3 of 10 values covers bytes 60..79, of which 60..64 exist.
  std::string bytes = lumptest::pattern(65, 4);
  write_file(file, bytes);
  RArray<int32_t> buf(0, 9);
  // The filler proves that the zeros expected below are written by the load and are not left from
  // a fresh array.
  for (int i = 0; i <= 9; ++i) buf[i] = 99;
  std::string log = stdout_of([&] { EXPECT_EQ(LOADRECORD(buf, file, 10, 3, YES, PARTIAL), PARTIAL); });
  EXPECT_EQ(log, "");
  auto word = [&](int at) {
    // Going through uint8_t keeps a byte of 80 or more from spreading its sign into the high half;
    // the outer int16_t then gives the whole word its sign, as the load does.
    return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  EXPECT_EQ(buf[0], word(60));
  EXPECT_EQ(buf[1], word(62));
  EXPECT_EQ(buf[2], static_cast<uint8_t>(bytes[64])) << "only the low byte exists";
  for (int i = 3; i <= 9; ++i) EXPECT_EQ(buf[i], 0) << i;
}

TEST_F(Records, ShortReadsAreLoggedOnlyWhenTheResultIsNo) {
  write_file(file, std::string(5, '\1'));
  // A record is 20 bytes and the file has 5: record 0 is partly there and gives partial_retval,
  // while record 3 starts at byte 60, has nothing and gives NO whatever partial_retval is. A
  // message needs both expect_exists YES and a result of NO.
  struct Case {
    int32_t record, expect_exists, partial_retval, result;
    std::string log;
  } cases[] = {
      {0, YES, NO, NO,
       "loadrecord: record 0 is partially off the end of FILE read 5 instead of 20\n"},
      {0, YES, PARTIAL, PARTIAL, ""},
      {0, NO, NO, NO, ""},
      {3, YES, PARTIAL, NO, "loadrecord: record 3 is off the end of FILE read 0 instead of 20\n"},
      {3, NO, PARTIAL, NO, ""},
  };
  for (const Case& c : cases) {
    RArray<int32_t> buf(0, 9);
    int fh;
    ASSERT_EQ(OPENFILE(file, FOR_BINARY | ACCESS_READ, fh), 0);
    int32_t result = 0;
    std::string log = stdout_of(
        [&] { result = LOADRECORD(buf, fh, 10, c.record, c.expect_exists, c.partial_retval); });
    rt_file_close(fh);
    EXPECT_EQ(result, c.result) << c.record;
    std::string expected = c.log;
    if (size_t at = expected.find("FILE"); at != std::string::npos) expected.replace(at, 4, file);
    EXPECT_EQ(log, expected) << c.record;
  }
}

TEST_F(Records, BadArgumentsAndSmallArrays) {
  write_file(file, words({1, 2, 3, 4}));
  int fh;
  ASSERT_EQ(OPENFILE(file, FOR_BINARY | ACCESS_READ, fh), 0);
  RArray<int32_t> buf(0, 1);
  std::string log = stdout_of([&] { EXPECT_EQ(LOADRECORD(buf, fh, 2, -2, YES, NO), NO); });
  EXPECT_EQ(log, "(BUG)         ERROR:        LOADRECORD: Tried to read record -2 of " + file + "\n");
  EXPECT_EQ(LOADRECORD(buf, fh, 0, 0, YES, NO), NO);
  // A record longer than the array: reported, and only what fits is copied.
  log = stdout_of([&] { EXPECT_EQ(LOADRECORD(buf, fh, 3, 0, YES, NO), YES); });
  // The file holds all three values, so the answer is YES although the array takes only two: the
  // result speaks of the file, not of the array.
  EXPECT_EQ(log, "(BUG) ERROR: loadrecord: 3 ints will not fit in 2 element array, in " + file + "\n");
  EXPECT_EQ(values(buf), (std::vector<int32_t>{1, 2}));
  rt_file_close(fh);
}

TEST_F(Records, RecordMinusOneReadsAtTheCurrentPosition) {
  write_file(file, words({10, 11, 12, 13, 14, 15}));
  int fh;
  ASSERT_EQ(OPENFILE(file, FOR_BINARY | ACCESS_READ, fh), 0);
  RArray<int32_t> buf(0, 1);
  // Positions count from 1, so 5 is the start of the third word. Each load leaves the file just
  // after its record, which is why the second call with -1 goes on with 14 and 15.
  file_seek(fh, 5);
  EXPECT_EQ(LOADRECORD(buf, fh, 2, -1, YES, NO), YES);
  EXPECT_EQ(values(buf), (std::vector<int32_t>{12, 13}));
  EXPECT_EQ(LOADRECORD(buf, fh, 2, -1, YES, NO), YES);
  EXPECT_EQ(values(buf), (std::vector<int32_t>{14, 15}));
  rt_file_close(fh);
}

TEST_F(Records, MissingFileZeroesTheRecord) {
  RArray<int32_t> buf(0, 4);
  for (int i = 0; i <= 4; ++i) buf[i] = 5;
  std::string log = stdout_of([&] { EXPECT_EQ(LOADRECORD(buf, dir.file("none"), 3, 2, YES, NO), NO); });
  EXPECT_EQ(log, "File not found loading record 2 from " + dir.file("none") + "\n");
  // Only the three values of the record are cleared; the elements beyond it keep their 5.
  EXPECT_EQ(values(buf), (std::vector<int32_t>{0, 0, 0, 5, 5}));
  log = stdout_of([&] { EXPECT_EQ(LOADRECORD(buf, dir.file("none"), 3, 2, NO, NO), NO); });
  EXPECT_EQ(log, "");
  // A record of no words is refused before the file is looked for.
  log = stdout_of([&] { EXPECT_EQ(LOADRECORD(buf, dir.file("none"), 0, 2, YES, NO), NO); });
  EXPECT_EQ(log, "");
}

TEST_F(Records, StoreKeepsTheLow16BitsAndPadsWithZeros) {
  write_file(file, std::string(12, '\xEE'));
  RArray<int32_t> buf(0, 1);
  buf[0] = 0x12345;
  buf[1] = -2;
  std::string log = stdout_of([&] { STORERECORD(buf, file, 3, 1); });
  EXPECT_EQ(log, "(BUG)         ERROR:        storerecord: array has only 2 elements, record is 3 ints\n");
  close_lazy_files();
  // The 12 bytes are two records of 6. Record 0 keeps its EE bytes, 0x12345 is cut to 0x2345, and
  // the third value, which the array lacks, is stored as 0.
  EXPECT_EQ(read_file(file), std::string(6, '\xEE') + words({0x2345, -2, 0}));
}

TEST_F(Records, StoreCreatesTheFileAndRoundTrips) {
  RArray<int32_t> out(0, 3), in(0, 3);
  for (int i = 0; i <= 3; ++i) out[i] = (i - 2) * 1000;
  STORERECORD(out, file, 4, 2);
  EXPECT_EQ(LOADRECORD(in, file, 4, 2, YES, NO), YES);
  EXPECT_EQ(values(in), values(out));
  close_lazy_files();
  EXPECT_EQ(read_file(file).size(), 24u) << "records 0 and 1 read as zeros";
}

// Record -1 is stored where the file stands: after the record written last.
TEST_F(Records, StoreAtTheFilesPosition) {
  RArray<int32_t> first(0, {1, 2}), second(0, {-3, 4});
  int fh;
  ASSERT_EQ(OPENFILE(file, FOR_BINARY | ACCESS_READ_WRITE, fh), 0);
  std::string log = stdout_of([&] {
    STORERECORD(first, fh, 2, 0);
    STORERECORD(second, fh, 2, -1);
  });
  EXPECT_EQ(log, "");
  rt_file_close(fh);
  EXPECT_EQ(read_file(file), words({1, 2, -3, 4}));
}

TEST_F(Records, StoreRefusesBadRecordsAndUnopenableFiles) {
  RArray<int32_t> buf(0, 1);
  int fh;
  ASSERT_EQ(OPENFILE(file, FOR_BINARY | ACCESS_READ_WRITE, fh), 0);
  std::string log = stdout_of([&] { STORERECORD(buf, fh, 2, -5); });
  EXPECT_EQ(log, "(BUG)         ERROR:        STORERECORD: Tried to write record -5 of " + file + "\n");
  rt_file_close(fh);
  EXPECT_EQ(read_file(file), "");
  log = stdout_of([&] { STORERECORD(buf, dir.path(), 2, 0); });
  EXPECT_EQ(log, "could not write record to " + dir.path() + "\n");
}

TEST_F(Records, CompareFilesByRecord) {
  const std::string left = dir.file("l"), right = dir.file("r");
  // Records of 2 values: left has 3 (and a stray byte), right has 5.
  write_file(left, words({1, 2, 3, 4, 5, 6}) + "x");
  write_file(right, words({1, 0, 3, 9, 5, 6, 7, 8, 9, 10}));
  RArray<int32_t> diff;
  EXPECT_EQ(COMPARE_FILES_BY_RECORD(diff, left, right, 2, nullptr), YES);
  // One entry for each record of the longer file: 0 for equal, 1 for different, -2 where only the
  // second file has the record and 2 where only the first has it. The stray byte makes no record,
  // so entry 3 is -2 and not 1.
  EXPECT_EQ(values(diff), (std::vector<int32_t>{1, 1, 0, -2, -2}));
  EXPECT_EQ(COMPARE_FILES_BY_RECORD(diff, right, left, 2, nullptr), YES);
  EXPECT_EQ(values(diff), (std::vector<int32_t>{1, 1, 0, 2, 2}));
  const int32_t mask[2] = {1, 0};  // only the first value of each record counts
  EXPECT_EQ(COMPARE_FILES_BY_RECORD(diff, left, right, 2, mask), YES);
  // Records 0 and 1 differ only in their second value, which the mask switches off; the entries
  // for records one file lacks stay as they were.
  EXPECT_EQ(values(diff), (std::vector<int32_t>{0, 0, 0, -2, -2}));
  // Records of one value each.
  EXPECT_EQ(COMPARE_FILES_BY_RECORD(diff, left, right, 1, nullptr), YES);
  EXPECT_EQ(values(diff), (std::vector<int32_t>{0, 1, 0, 1, 0, 0, -2, -2, -2, -2}));
}

TEST_F(Records, CompareFailsWhenAFileIsMissing) {
  write_file(file, words({1, 2}));
  RArray<int32_t> diff(0, 9);
  EXPECT_EQ(COMPARE_FILES_BY_RECORD(diff, file, dir.file("none"), 1, nullptr), NO);
  EXPECT_EQ(values(diff), (std::vector<int32_t>{0}));
  EXPECT_EQ(COMPARE_FILES_BY_RECORD(diff, dir.file("none"), file, 1, nullptr), NO);
  // The missing file was passed once on each side, so the file that does exist must not stay open
  // whichever place it has.
  for (int i = 1; i <= RT_FILE_MAX; ++i) EXPECT_EQ(rt_file_slot(i), nullptr) << "file " << i << " left open";
}

}  // namespace
