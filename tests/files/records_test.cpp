// Binary record helpers: values at positions, string records, bits, bytes
// between strings and word arrays, and array files.
#include "pelikram/files/records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/runtime/rt_file.h"
#include "support/temp_dir.h"
#include "support/death.h"

namespace pk {
namespace {

using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Most checks compare the whole captured output with this prefix and one message, so an extra
// report fails them too.
const std::string kBug = "(BUG) ERROR: ";

// Takes int, because values such as 0xFF in a list of char would be a narrowing error where char
// is signed. Appending one character at a time keeps zero bytes, which a C string would end at.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// An open binary file in a temporary directory, closed at the end.
class OpenFile {
 public:
  // The contents are written before the file is opened, and OPENFILE stores the file number in
  // fh_, returning 0 on success.
  explicit OpenFile(const std::string& contents, int32_t bits = FOR_BINARY) {
    path_ = dir_.file("data.bin");
    write_file(path_, contents);
    EXPECT_EQ(OPENFILE(path_, bits, fh_), 0);
  }
  // The body runs before the members are destroyed, so the file is closed before dir_ goes away.
  ~OpenFile() { rt_file_close(fh_); }
  int fh() const { return fh_; }
  // The file's contents as written so far.
  std::string contents() {
    // read_file opens the file by its path, so anything still buffered for fh_ would be missing
    // without the flush.
    file_flush(fh_);
    return read_file(path_);
  }

 private:
  TempDir dir_;
  std::string path_;
  int fh_ = 0;
};

TEST(RecordValues, ReadAtPositions) {
  // Positions count from 1 and shorts are stored low byte first: 0xFF, 0x7F at position 1 make
  // 0x7FFF, or 32767, and 0x00, 0x80 at position 3 make 0x8000, read as the signed value -32768.
  OpenFile f(bytes({0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12, 0xAB}));
  const struct {
    int64_t pos;
    int32_t byte;
    int16_t shortv;
  } cases[] = {
      {1, 0xFF, 32767},  {3, 0x00, -32768},
      {5, 0x34, 0x1234},
      {-2, 0, 0},  // below -1: nothing is read, not even at the current position 7
      {7, 0xAB, 0x00AB},  // the byte past the end reads as zero
      {9, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(READBYTE(f.fh(), c.pos), c.byte);
    EXPECT_EQ(READSHORT(f.fh(), c.pos), c.shortv);
  }
  // -1 and 0 both read at the current position and move it on.
  file_seek(f.fh(), 3);
  // The position moves two bytes with each short, from 3 to 5 to 7, where the last call finds
  // 0xAB.
  EXPECT_EQ(READSHORT(f.fh(), -1), -32768);
  EXPECT_EQ(READSHORT(f.fh(), 0), 0x1234);
  EXPECT_EQ(READBYTE(f.fh(), -1), 0xAB);
}

TEST(RecordValues, WriteAtPositions) {
  OpenFile f(std::string(6, '\0'));
  // WRITESHORT takes the position before the value; WRITEBYTE takes the value first and the
  // position last.
  WRITESHORT(f.fh(), 1, -1);
  WRITESHORT(f.fh(), 3, 0x12345678);  // low 16 bits only
  WRITEBYTE(f.fh(), 0x1C3, 5);        // low 8 bits only
  WRITEBYTE(f.fh(), 0x77, -5);        // below -1: nothing is written
  WRITESHORT(f.fh(), -5, 0x7777);
  WRITEBYTE(f.fh(), 0x77, -2);
  WRITESHORT(f.fh(), -2, 0x7777);
  // Bytes 3 and 4 hold the low half of 0x12345678, low byte first. The sixth byte is still zero,
  // which shows that none of the writes below -1 landed at the current position.
  EXPECT_EQ(f.contents(), bytes({0xFF, 0xFF, 0x78, 0x56, 0xC3, 0x00}));
  file_seek(f.fh(), 6);
  // Replaces the sixth byte; the short after it starts at position 7 and makes the file two bytes
  // longer.
  WRITEBYTE(f.fh(), 0x11, 0);
  WRITESHORT(f.fh(), -1, 0x3322);
  EXPECT_EQ(f.contents(), bytes({0xFF, 0xFF, 0x78, 0x56, 0xC3, 0x11, 0x22, 0x33}));
}

TEST(RecordValues, SingleValuesByFileName) {
  TempDir dir;
  const std::string path = dir.file("v.bin");
  write_file(path, "abcd");
  const int free_before = rt_file_free();
  // The low byte 0x41, "A", goes to position 3 and 0x42, "B", to position 4.
  WRITESHORT(path, 3, 0x4241);
  EXPECT_EQ(read_file(path), "abAB");  // the rest is kept
  EXPECT_EQ(READSHORT(path, 1), 0x6261);
  EXPECT_EQ(rt_file_free(), free_before) << "each closes the file it opened";

  const std::string fresh = dir.file("new.bin");
  // Writing by name creates a file that does not exist yet. As 16 bits, -2 is 0xFFFE, stored as
  // 0xFE, 0xFF.
  WRITESHORT(fresh, 1, -2);
  EXPECT_EQ(read_file(fresh), bytes({0xFE, 0xFF}));
  // An open that fails leaves a read through file number 0: a run-time error.
  PK_EXPECT_EXIT(READSHORT(dir.file("missing"), 1), testing::ExitedWithCode(1), "");
}

// Each statement runs in a child process, so the replaced entry of rt_file_ops does not reach the
// next case or other tests. The lambdas capture nothing, as they have to convert to plain function
// pointers.
TEST(RecordValuesDeathTest, FailedReadsAndWritesEndTheProcess) {
  TempDir dir;
  const std::string path = dir.file("v.bin");
  write_file(path, "abcd");
  RArray<int32_t> arr(0, 3);
  // Each case makes one operation of the plain files fail, as a full disk
  // or a bad sector would.
  PK_EXPECT_EXIT(
      {
        rt_file_ops.write = [](RtFile*, const void*, size_t) { return int{RTERR_FILE_IO}; };
        WRITESHORT(path, 1, 7);
      },
      testing::ExitedWithCode(1), "runtime error 3");
  PK_EXPECT_EXIT(
      {
        rt_file_ops.write = [](RtFile*, const void*, size_t) { return int{RTERR_FILE_IO}; };
        XBSAVE(path, arr, 8);
      },
      testing::ExitedWithCode(1), "runtime error 3");
  // The file exists and can be opened, so it is the read itself that fails here, unlike the
  // missing file in the test above.
  PK_EXPECT_EXIT(
      {
        rt_file_ops.read = [](RtFile*, void*, size_t*) { return int{RTERR_FILE_IO}; };
        READSHORT(path, 1);
      },
      testing::ExitedWithCode(1), "runtime error 3");
}

TEST(RecordStrings, WideAndByteSlots) {
  // A record is a 16-bit length, low byte first, followed by maxlen slots of two bytes (wide) or
  // one byte. Longer text is cut and unused slots are zero: "abcde" in 3 wide slots stores the
  // length 3 and takes 2 + 3 * 2 = 8 bytes. A negative maxlen counts as 0 and leaves only the
  // length.
  const struct {
    bool wide;
    int32_t maxlen;
    const char* text;
    std::string record;
    const char* read_back;
  } cases[] = {
      {true, 3, "abcde", bytes({3, 0, 'a', 0, 'b', 0, 'c', 0}), "abc"},
      {true, 4, "ab", bytes({2, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}), "ab"},
      {true, 0, "ab", bytes({0, 0}), ""},
      {false, 4, "ab", bytes({2, 0, 'a', 'b', 0, 0}), "ab"},
      {false, 2, "xyz", bytes({2, 0, 'x', 'y'}), "xy"},
      {false, -3, "xyz", bytes({0, 0}), ""},
      {false, 3, "", bytes({0, 0, 0, 0, 0}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.wide ? "wide " : "byte ") << c.maxlen << " " << c.text);
    OpenFile f("");
    if (c.wide)
      WRITEVSTR(f.fh(), c.maxlen, c.text);
    else
      WRITEBYTESTR(f.fh(), c.maxlen, c.text);
    WRITEBYTE(f.fh(), '!', -1);  // the record ends exactly here
    EXPECT_EQ(f.contents(), c.record + "!");
    file_seek(f.fh(), 1);
    EXPECT_EQ(c.wide ? READVSTR(f.fh(), c.maxlen) : READBYTESTR(f.fh(), c.maxlen), c.read_back);
    // Reading must consume the unused slots as well. Positions count from 1, so after a record of
    // 8 bytes the position is 9, that of the "!".
    EXPECT_EQ(file_pos(f.fh()), static_cast<int64_t>(c.record.size()) + 1);
  }
}

TEST(RecordStrings, OneAfterAnother) {
  OpenFile f("");
  // This record takes 2 + 3 = 5 bytes although the text has only two, so the wide one begins at
  // position 6.
  WRITEBYTESTR(f.fh(), 3, "ab");
  WRITEVSTR(f.fh(), 2, "xyz");
  file_seek(f.fh(), 1);
  EXPECT_EQ(READBYTESTR(f.fh(), 3), "ab");
  EXPECT_EQ(READVSTR(f.fh(), 2), "xy");  // from where the first one ended
}

TEST(RecordStrings, StoredLengthOutsideTheRecord) {
  // A stored length above the slot count is cut to it, so 9 in a record of two slots reads both.
  // 0xFFFF and 0x8000 are negative as signed 16-bit values and give an empty string.
  const struct {
    bool wide;
    std::string record;
    const char* text;
  } cases[] = {
      {true, bytes({9, 0, 'a', 0xEE, 'b', 0}), "ab"},   // high bytes ignored
      {true, bytes({0xFF, 0xFF, 'a', 0, 'b', 0}), ""},  // negative length
      {false, bytes({7, 0, 'p', 'q', 'r'}), "pqr"},    {false, bytes({1, 0, 'p', 'q', 'r'}), "p"},
      {false, bytes({0x00, 0x80, 'p', 'q', 'r'}), ""},
  };
  for (const auto& c : cases) {
    OpenFile f(c.record + "Z");
    // The slot counts are fixed to fit the table: 2 wide slots make the records of 6 bytes, 3 byte
    // slots those of 5.
    EXPECT_EQ(c.wide ? READVSTR(f.fh(), 2) : READBYTESTR(f.fh(), 3), c.text);
    EXPECT_EQ(READBYTE(f.fh(), -1), 'Z');  // the whole record was consumed
  }
}

TEST(RecordBits, SetBitMask) {
  // Any value other than zero sets all the bits of the mask, and zero clears them; bits outside
  // the mask are kept. So 0xF0 with the mask 0x3C and the value -1 becomes 0xFC, and clearing
  // INT32_MIN in -1 removes just the sign bit.
  const struct {
    int32_t before, mask, value, after;
  } cases[] = {
      {0, 0x0F, 1, 0x0F}, {0xFF, 0x0F, 0, 0xF0},         {0xF0, 0x3C, -1, 0xFC},
      {0x55, 0, 1, 0x55}, {-1, INT32_MIN, 0, INT32_MAX}, {0, 0x10, 7, 0x10},
  };
  for (const auto& c : cases) {
    int32_t bits = c.before;
    SETBITMASK(bits, c.mask, c.value);
    EXPECT_EQ(bits, c.after) << c.before << " " << c.mask << " " << c.value;
  }
}

TEST(RecordBits, SetAndReadAcrossWords) {
  // A word holds 16 bits, so a bit lies in element wordnum + bitnum / 16 under the mask 1 <<
  // (bitnum % 16). Bit 47 from word 0 is in element 2 with the mask 0x8000. That word then holds
  // 32768, not a negative number.
  const struct {
    int32_t wordnum, bitnum, element, mask;
  } cases[] = {
      {0, 17, 1, 0x2}, {0, 0, 0, 0x1},     {0, 15, 0, 0x8000}, {1, 16, 2, 0x1},
      {2, 5, 2, 0x20}, {0, 47, 2, 0x8000}, {3, -1, -1, 0},  // a negative bit is no bit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wordnum << "/" << c.bitnum);
    // New zeroed words for each row, so that a bit set in a wrong element shows up below.
    RArray<int32_t> words(0, 2);
    CaptureStdout();
    SETBIT(words, c.wordnum, c.bitnum, 1);
    const int32_t bit = READBIT(words, c.wordnum, c.bitnum);
    // XREADBIT takes the bit before the word, the reverse of READBIT, and answers YES or NO.
    const int32_t xbit = XREADBIT(words, c.bitnum, c.wordnum);
    const std::string out = GetCapturedStdout();
    // In the row with element -1 no index matches, so all three words must still be 0.
    for (int32_t e = 0; e <= 2; e++) EXPECT_EQ(words[e], e == c.element ? c.mask : 0) << e;
    if (c.element < 0) {
      EXPECT_NE(out.find("setbit overflow"), std::string::npos);
      EXPECT_EQ(bit, 0);
      continue;
    }
    EXPECT_EQ(out, "");
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(xbit, YES);
    SETBIT(words, c.wordnum, c.bitnum, 0);
    EXPECT_EQ(words[c.element], 0);
    EXPECT_EQ(READBIT(words, c.wordnum, c.bitnum), 0);
    EXPECT_EQ(XREADBIT(words, c.bitnum, c.wordnum), NO);
  }
}

TEST(RecordBits, OutsideTheArrayIsReported) {
  RArray<int32_t> words(0, 1);
  CaptureStdout();
  // Word 1 plus 16 / 16 is element 2, one past the upper bound 1 that the message gives as ub.
  SETBIT(words, 1, 16, 1);
  EXPECT_EQ(GetCapturedStdout(), kBug + "setbit overflow: ub 1, wordnum 1, bitnum 16, v 1\n");
  CaptureStdout();
  EXPECT_EQ(READBIT(words, 0, 32), 0);
  EXPECT_EQ(GetCapturedStdout(), kBug + "readbit overflow: ub 1, wordnum 0, bitnum 32\n");
  CaptureStdout();
  // 240 / 16 adds 15 words to INT32_MAX, more than int32_t can hold; the word must still be found
  // to lie outside the array.
  EXPECT_EQ(READBIT(words, INT32_MAX, 15 * 16), 0);  // no overflow of the sum
  EXPECT_NE(GetCapturedStdout().find("readbit overflow"), std::string::npos);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 0);
}

TEST(RecordWordArrays, StringsIntoAndOutOf) {
  // The offset counts bytes, two to an element with the low byte first, so an odd offset begins in
  // a high byte. With offset 1, the byte 0x01 turns 0x0011 into 0x0111, and 0x02, 0x03 fill the
  // next element as 0x0302. A last byte that falls in a low half clears the high half.
  const struct {
    std::string src;
    int32_t offset;
    std::vector<int32_t> before, after;
  } cases[] = {
      {bytes({0x34, 0x12}), 0, {-1, -1}, {0x1234, -1}},
      {bytes({0x00, 0x80}), 0, {0, 0}, {-32768, 0}},
      {bytes({0xAA}), 0, {0x7F55, 0}, {0xAA, 0}},  // the whole element is replaced
      {bytes({0xFF}), 1, {0x0012, 0}, {-238, 0}},  // 0xFF12 as a signed value
      {bytes({0x01, 0x02, 0x03}), 1, {0x0011, 0x7777}, {0x0111, 0x0302}},
      {"", 3, {5, 6}, {5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.src.size());
    RArray<int32_t> arr;
    arr.items() = c.before;
    CaptureStdout();
    STR2ARRAY(c.src, arr, c.offset);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(arr.items(), c.after);
    // ARRAY2STR fills as many bytes as the string already has, so it gets its size beforehand.
    std::string back(c.src.size(), '?');
    ARRAY2STR(arr, c.offset, back);
    EXPECT_EQ(back, c.src);
  }
}

// The byte stream starts at element 0, so an array from element 2 on holds
// bytes 4 and up; byte 3 lies before it.
TEST(RecordWordArrays, AnArrayFromElementTwo) {
  RArray<int32_t> arr(2, 3);
  CaptureStdout();
  // Byte 4 is the low half of element 4 / 2 = 2, the first one this array has.
  STR2ARRAY("abcd", arr, 4);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(arr[2], 'a' | 'b' << 8);
  EXPECT_EQ(arr[3], 'c' | 'd' << 8);
  std::string back = "????";
  CaptureStdout();
  ARRAY2STR(arr, 4, back);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(back, "abcd");
  CaptureStdout();
  // Byte 3 belongs to element 1, below the lower bound, so the call copies nothing. The number in
  // the message is the upper bound, not the offset.
  STR2ARRAY("z", arr, 3);
  EXPECT_EQ(GetCapturedStdout(), kBug + "str2array: input array too small: 3\n");
  EXPECT_EQ(arr[2], 'a' | 'b' << 8);
}

TEST(RecordWordArrays, TooSmallArraysAreReportedAndCut) {
  RArray<int32_t> arr;
  arr.items() = {0, 0};
  CaptureStdout();
  // Two elements hold 4 bytes, and offset 1 leaves room for 3: "abc" is stored and "def" is
  // dropped.
  STR2ARRAY("abcdef", arr, 1);
  EXPECT_EQ(GetCapturedStdout(), kBug + "str2array: input array too small: 1\n");
  EXPECT_EQ(arr.items(), (std::vector<int32_t>{'a' << 8, 'b' | 'c' << 8}));

  std::string dest = "123456";
  CaptureStdout();
  // From byte 2 on only element 1 is left, which supplies two of the six bytes wanted.
  ARRAY2STR(arr, 2, dest);
  EXPECT_EQ(GetCapturedStdout(), kBug + "array2str: input array too small: 1\n");
  EXPECT_EQ(dest, "bc3456");  // the rest of DEST is left alone

  // An offset before the first element copies nothing.
  CaptureStdout();
  STR2ARRAY("zz", arr, -2);
  ARRAY2STR(arr, -1, dest);
  EXPECT_EQ(GetCapturedStdout(), kBug + "str2array: input array too small: 1\n" + kBug +
                                     "array2str: input array too small: 1\n");
  EXPECT_EQ(arr.items(), (std::vector<int32_t>{'a' << 8, 'b' | 'c' << 8}));
  EXPECT_EQ(dest, "bc3456");
}

TEST(RecordArrayFiles, SaveLayout) {
  RArray<int32_t> arr;
  arr.items() = {0x1234, -2, 0x7756, 0x0A0B};
  const std::string header = bytes({0xFD, 0x99, 0x99, 0x00, 0x00});
  // After the header comes bsize as 16 bits, low byte first, then bsize bytes of data with two to
  // an element. For 5 that is two whole elements and 0x56, the low byte of 0x7756. A negative size
  // is stored as it is, -4 as 0xFC, 0xFF, with no data after it.
  const struct {
    int32_t bsize;
    std::string data;
  } cases[] = {
      {5, bytes({5, 0, 0x34, 0x12, 0xFE, 0xFF, 0x56})},  // 12 bytes in all
      {4, bytes({4, 0, 0x34, 0x12, 0xFE, 0xFF})},
      {7, bytes({7, 0, 0x34, 0x12, 0xFE, 0xFF, 0x56, 0x77, 0x0B})},  // the odd last byte whole
      {8, bytes({8, 0, 0x34, 0x12, 0xFE, 0xFF, 0x56, 0x77, 0x0B, 0x0A})},
      {11, bytes({11, 0, 0x34, 0x12, 0xFE, 0xFF, 0x56, 0x77, 0x0B, 0x0A, 0, 0, 0})},  // beyond: 0
      {1, bytes({1, 0, 0x34})},
      {0, bytes({0, 0})},
      {-4, bytes({0xFC, 0xFF})},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bsize);
    const std::string path = dir.file("a.bin");
    // Contents longer than the new file show that saving replaces the file; otherwise the old tail
    // would remain.
    write_file(path, "old contents that are longer than any of these files");
    XBSAVE(path, arr, c.bsize);
    EXPECT_EQ(read_file(path), header + c.data);
  }
}

TEST(RecordArrayFiles, LoadRoundsOddLengthsHalfToEven) {
  // The last index is length / 2 - 1 with halves rounded to the even number: 5 gives 1.5 and so 2,
  // 7 gives 2.5 and also 2, 9 gives 3.5 and so 4. Length 1 gives -0.5, rounded to 0, so one
  // element is still filled. A result below 0 loads nothing.
  const struct {
    int length;
    int last_element;  // the highest element the load fills
  } cases[] = {
      {4, 1}, {5, 2}, {7, 2}, {9, 4}, {2, 0}, {1, 0}, {3, 0}, {0, -1}, {-1, -1}, {-3, -1},
  };
  TempDir dir;
  const std::string path = dir.file("a.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string data;
    // Word i is 0x8000 + i + 1, which reads back as i + 1 - 32768. Ten words are more than the
    // longest length asks for, so the file's end does not limit the load.
    for (int i = 0; i < 10; i++) data += bytes({i + 1, 0x80});
    // The four bytes after 0xFD are zero here, unlike those XBSAVE writes, and the file still
    // loads. The length is split into bytes by hand, so -1 becomes 0xFF, 0xFF.
    write_file(path, bytes({0xFD, 0, 0, 0, 0, c.length & 0xFF, (c.length >> 8) & 0xFF}) + data);
    RArray<int32_t> arr(0, 6);
    // No word in the file reads as 99, so an element that still holds it was not loaded.
    for (int i = 0; i <= 6; i++) arr[i] = 99;
    XBLOAD(path, arr, "no");
    for (int i = 0; i <= 6; i++) EXPECT_EQ(arr[i], i <= c.last_element ? (i + 1) - 32768 : 99) << i;
  }
}

TEST(RecordArrayFiles, SaveAndLoadBack) {
  TempDir dir;
  const std::string path = dir.file("r.bin");
  RArray<int32_t> arr;
  arr.items() = {1, -1, 32767, -32768, 0x12345};
  const int free_before = rt_file_free();
  // 10 bytes are all five elements; 0x12345 does not fit in 16 bits and is saved as 0x2345.
  XBSAVE(path, arr, 10);
  // One array is shorter than the saved data and one longer: loading stops at the end of the first
  // and leaves the surplus elements of the second alone.
  RArray<int32_t> small(0, 2), big(0, 7);
  XBLOAD(path, small, "x");
  EXPECT_EQ(small.items(), (std::vector<int32_t>{1, -1, 32767}));
  XBLOAD(path, big, "x");
  EXPECT_EQ(big.items(), (std::vector<int32_t>{1, -1, 32767, -32768, 0x2345, 0, 0, 0}));
  // Neither the save nor the loads keep a file number.
  EXPECT_EQ(rt_file_free(), free_before);
}

TEST(RecordArrayFilesDeathTest, BadOrMissingFilesEndTheProcess) {
  TempDir dir;
  const std::string bad = dir.file("bad.bin");
  // Only the first byte is wrong, 0xFE in place of 0xFD; the length 2 and the one word after it
  // are well formed, so the header alone causes the failure.
  write_file(bad, bytes({0xFE, 0x99, 0x99, 0, 0, 2, 0, 1, 0}));
  RArray<int32_t> arr(0, 3);
  const struct {
    std::string path;
    const char* output;
  } cases[] = {
      {bad, "^ERROR: Could not load the map \\(bad header\\)\n$"},
      {dir.file("missing.bin"), "^ERROR: Could not load the map\n$"},
      {dir.path(), "^ERROR: Could not load the map\n$"},  // a directory is no file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The exit check matches what the child writes to standard error, so its standard output is
    // sent there first. With ^ and $ the pattern covers the whole output, and no other text may
    // appear.
    PK_EXPECT_EXIT(
        {
          dup2(2, 1);
          XBLOAD(c.path, arr, "Could not load the map");
        },
        testing::ExitedWithCode(1), c.output);
  }
}

}  // namespace
}  // namespace pk
