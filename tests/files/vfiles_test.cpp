// Virtual files: the empty table the library ships with, and a table this
// test build embeds (tests/files/embedded: a 10-byte binary file and an
// empty one) for the lookups and the memory-buffer operations; real files
// through the same interface.
#include "pelikram/files/vfiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pk {
// Made by the build from tests/files/embedded.
extern const EmbeddedFileInfo test_datafiles[];
}  // namespace pk

using namespace pk;
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The files on disk that the build embeds. The tests read ten.bin from here to compare the table
// with its source; PK_SOURCE_DIR has to be defined by the build.
const std::string kFixtures = std::string(PK_SOURCE_DIR) + "/tests/files/embedded/";
// Starts of the printed messages, padding included. The tests compare the output as a whole, so
// one space more or less fails them.
const std::string kError = "ERROR:        ";
const std::string kBug = "(BUG)         ERROR:        ";

// ---- the table as shipped ----

class ShippedTable : public testing::Test {
 protected:
  // A null table pointer and a table whose first entry has a null path both count as empty. With
  // data files built in, the answers expected below no longer hold, so the tests skip.
  void SetUp() override {
    if (embedded_files_table && embedded_files_table->path)
      GTEST_SKIP() << "this build of the library embeds data files";
  }
  TempDir dir;
};

TEST_F(ShippedTable, EveryResourcePathIsNotFound) {
  for (const char* path : {"res://", "res://ten.bin", "res://a/b/c.txt"}) {
    CaptureStdout();
    EXPECT_EQ(vfopen(path, "rb"), nullptr);
    EXPECT_EQ(GetCapturedStdout(), kError + "vfopen: " + path + " not found\n");
    EXPECT_EQ(find_embedded_file(path + 6), nullptr);
  }
}

// The refusal goes to standard error, not to standard output like the messages of vfopen. The name
// is looked up before the output file is made, so none is left behind.
TEST_F(ShippedTable, ListPrintsNothingAndDumpRefuses) {
  CaptureStdout();
  list_embedded_files();
  EXPECT_EQ(GetCapturedStdout(), "");
  CaptureStderr();
  EXPECT_FALSE(dump_embedded_file("ten.bin", dir.file("out").c_str()));
  EXPECT_EQ(GetCapturedStderr(), "No such embed: ten.bin\n");
  EXPECT_FALSE(file_exists(dir.file("out")));
}

// ---- a table with two files ----

class EmbeddedFiles : public testing::Test {
 protected:
  // The table is a global pointer, so it is saved before it is replaced, and before the assertion
  // that may stop here. The size is asserted because the tests have 10 written into their
  // positions and counts.
  void SetUp() override {
    saved_ = embedded_files_table;
    embedded_files_table = test_datafiles;
    ten_ = read_file(kFixtures + "ten.bin");
    ASSERT_EQ(ten_.size(), 10u);
  }
  // Runs after a failed assertion too, so no test leaves its table to the next one. It also undoes
  // a second replacement made within a test, since saved_ holds the pointer from before SetUp.
  void TearDown() override { embedded_files_table = saved_; }

  // Opens res://ten.bin, which must succeed.
  VFile* open_ten() {
    VFile* f = vfopen("res://ten.bin", "rb");
    // ASSERT_NE works only in functions that return void, so a failed open is reported here and
    // the null pointer still goes back to the caller.
    EXPECT_NE(f, nullptr);
    return f;
  }

  const EmbeddedFileInfo* saved_ = nullptr;
  std::string ten_;
  TempDir dir;
};

TEST_F(EmbeddedFiles, TableHoldsTheFilesAsBuilt) {
  const EmbeddedFileInfo* ten = find_embedded_file("ten.bin");
  ASSERT_NE(ten, nullptr);
  EXPECT_STREQ(ten->path, "ten.bin");
  EXPECT_EQ(ten->length, 10);
  // The length is passed because the data is binary: a zero byte among the ten would otherwise end
  // the string early.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ten->data), 10), ten_);
  const EmbeddedFileInfo* empty = find_embedded_file("sub/empty.txt");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0);
}

// A name matches as a whole: "ten" is too short, "ten.bin2" too long, and a doubled or leading
// separator is not skipped. Slash and backslash are equal, and the entry found keeps the spelling
// of the table, so "sub\\empty.txt" gives "sub/empty.txt".
TEST_F(EmbeddedFiles, LookupsMatchSeparatorsButNotCase) {
  struct Case {
    const char* path;
    const char* found;  // null: not found
  } cases[] = {
      {"ten.bin", "ten.bin"},
      {"sub/empty.txt", "sub/empty.txt"},
      {"sub\\empty.txt", "sub/empty.txt"},
      {"TEN.bin", nullptr},
      {"Sub/empty.txt", nullptr},
      {"ten", nullptr},
      {"ten.bin2", nullptr},
      {"sub//empty.txt", nullptr},
      {"sub_empty.txt", nullptr},  // a separator matches only a separator
      {"/ten.bin", nullptr},
      {"", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    const EmbeddedFileInfo* e = find_embedded_file(k.path);
    if (!k.found) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_STREQ(e->path, k.found);
    }
  }
  EXPECT_EQ(find_embedded_file(nullptr), nullptr);
}

TEST_F(EmbeddedFiles, BackslashInTheTableMatchesSlashInTheQuery) {
  static const unsigned char bytes[] = {'x'};
  // An entry with a null path ends the table. Both arrays are static because the global pointer
  // refers to them until TearDown, after the test body has returned.
  static const EmbeddedFileInfo table[] = {{"dir\\x.bin", bytes, 1}, {nullptr, nullptr, 0}};
  embedded_files_table = table;
  // Compares addresses: the lookup gives the table's own entry, not a copy.
  EXPECT_EQ(find_embedded_file("dir/x.bin"), &table[0]);
  EXPECT_EQ(find_embedded_file("dir\\x.bin"), &table[0]);
  VFile* f = vfopen("res://dir/x.bin", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vfgetc(f), 'x');
  vfclose(f);
}

TEST_F(EmbeddedFiles, OnlyReadModesAndTheModeIsCheckedFirst) {
  for (const char* mode : {"w", "wb", "r+", "rb+", "a", "", "R"}) {
    SCOPED_TRACE(mode);
    for (const char* path : {"res://ten.bin", "res://missing"}) {
      CaptureStdout();
      EXPECT_EQ(vfopen(path, mode), nullptr);
      EXPECT_EQ(GetCapturedStdout(), kBug + "vfopen: unsupported mode " + mode + "\n");
    }
  }
  for (const char* mode : {"r", "rb"}) {
    CaptureStdout();
    VFile* f = vfopen("res://ten.bin", mode);
    EXPECT_NE(f, nullptr);
    vfclose(f);
    EXPECT_EQ(GetCapturedStdout(), "");
    CaptureStdout();
    EXPECT_EQ(vfopen("res://TEN.BIN", mode), nullptr);
    EXPECT_EQ(GetCapturedStdout(), kError + "vfopen: res://TEN.BIN not found\n");
  }
}

// The bytes copied are the smaller of what was asked and what is left; the result is that number
// divided by the element size, rounded down. From position 7 with elements of 4 bytes, 3 bytes are
// left: all 3 are copied, 3 / 4 gives 0, and the position ends at 10. In the last case 2 *
// (SIZE_MAX / 2 + 1) wraps to 0, yet 5 elements must arrive.
TEST_F(EmbeddedFiles, ReadsTheBytesAndCountsWholeElements) {
  struct Case {
    size_t size, nmemb;
    int64_t start;
    size_t result;
    size_t copied;
  } cases[] = {
      {3, 4, 0, 3, 10},   // 12 wanted, 10 there: 3 whole elements, all 10 bytes copied
      {1, 10, 0, 10, 10},
      {10, 1, 0, 1, 10},
      {5, 1, 2, 1, 5},
      {4, 2, 7, 0, 3},    // only a partial element left: copied, not counted
      {1, 100, 10, 0, 0},
      {0, 5, 0, 0, 0},
      {2, SIZE_MAX / 2 + 1, 0, 5, 10},  // size * nmemb wraps around
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.size) + "x" + std::to_string(k.nmemb) + " at " +
                 std::to_string(k.start));
    VFile* f = open_ten();
    ASSERT_EQ(vfseek(f, k.start, 0), k.start);
    std::string buf(16, '#');
    EXPECT_EQ(vfread(buf.data(), k.size, k.nmemb, f), k.result);
    EXPECT_EQ(buf.substr(0, k.copied), ten_.substr(static_cast<size_t>(k.start), k.copied));
    // The buffer is larger than the file and filled with '#', so the first byte after the copied
    // ones shows a read that wrote too far.
    EXPECT_EQ(buf[k.copied], '#');
    EXPECT_EQ(vftell(f), k.start + static_cast<int64_t>(k.copied));
    vfclose(f);
  }
}

// On a memory buffer vfseek returns the new position, held between 0 and the length. From the end,
// 10 - 3 gives 7 and 10 + 2 is cut to 10. INT64_MAX added to 4 or to 10 would overflow a plain
// sum, so the clamp has to work without forming it.
TEST_F(EmbeddedFiles, SeeksAreClamped) {
  struct Case {
    int64_t from;
    int64_t offset;
    int whence;
    int64_t position;
  } cases[] = {
      {0, -5, 0, 0},
      {0, 20, 1, 10},
      {4, 3, 0, 3},
      {4, 3, 1, 7},
      {4, -3, 1, 1},
      {4, -3, 2, 7},
      {4, 2, 2, 10},
      {4, -11, 2, 0},
      {4, 1, 3, 4},   // unknown whence: stays
      {4, 1, -1, 4},
      {4, INT64_MAX, 1, 10},
      {4, INT64_MIN, 1, 0},
      {4, INT64_MAX, 2, 10},
      {4, INT64_MIN, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + " " + std::to_string(k.offset) + " " +
                 std::to_string(k.whence));
    VFile* f = open_ten();
    vfseek(f, k.from, 0);
    EXPECT_EQ(vfseek(f, k.offset, k.whence), k.position);
    EXPECT_EQ(vftell(f), k.position);
    EXPECT_EQ(vflength(f), 10);
    vfclose(f);
  }
}

TEST_F(EmbeddedFiles, GetcGivesEveryByteThenMinusOne) {
  VFile* f = open_ten();
  // The loop variable is unsigned, so a byte of 255 is expected as 255 and stays distinct from the
  // -1 that marks the end.
  for (unsigned char expected : ten_) EXPECT_EQ(vfgetc(f), expected);
  EXPECT_EQ(vfgetc(f), -1);
  EXPECT_EQ(vfgetc(f), -1);
  EXPECT_EQ(vftell(f), 10);
  vfclose(f);
}

TEST_F(EmbeddedFiles, WritingIsRefused) {
  VFile* f = open_ten();
  CaptureStdout();
  EXPECT_EQ(vfwrite("abc", 1, 3, f), 0u);
  EXPECT_EQ(GetCapturedStdout(), "(BUG) ERROR: Can't use vfwrite on memory buffers\n");
  EXPECT_EQ(vftell(f), 0);
  vfclose(f);
}

TEST_F(EmbeddedFiles, EmptyFileOpensAndReadsNothing) {
  VFile* f = vfopen("res://sub/empty.txt", "r");
  ASSERT_NE(f, nullptr);
  char c = '#';
  EXPECT_EQ(vfread(&c, 1, 1, f), 0u);
  EXPECT_EQ(c, '#');
  EXPECT_EQ(vfgetc(f), -1);
  EXPECT_EQ(vflength(f), 0);
  // The length is 0, so the clamp leaves 0 as the one possible position.
  EXPECT_EQ(vfseek(f, 5, 0), 0);
  vfclose(f);
}

TEST_F(EmbeddedFiles, DumpWritesTheBytes) {
  const std::string out = dir.file("ten.out");
  // The old contents are longer than ten bytes, so a dump that did not cut the file first would
  // leave their tail.
  write_file(out, "older and longer contents");
  EXPECT_TRUE(dump_embedded_file("ten.bin", out.c_str()));
  EXPECT_EQ(read_file(out), ten_);
  // An empty entry answers false although its file is made, so false does not prove that nothing
  // was written.
  EXPECT_TRUE(dump_embedded_file("sub\\empty.txt", dir.file("e1").c_str()) == false);
  EXPECT_TRUE(file_exists(dir.file("e1")));
  EXPECT_EQ(read_file(dir.file("e1")), "");
  EXPECT_FALSE(dump_embedded_file("ten.bin", dir.file("no/such/dir/x").c_str()));
  CaptureStderr();
  EXPECT_FALSE(dump_embedded_file("ten.bin", nullptr));  // nowhere to write it
  EXPECT_EQ(GetCapturedStderr(), "");
  CaptureStderr();
  EXPECT_FALSE(dump_embedded_file("Ten.bin", dir.file("x").c_str()));
  EXPECT_EQ(GetCapturedStderr(), "No such embed: Ten.bin\n");
  EXPECT_FALSE(file_exists(dir.file("x")));
}

TEST_F(EmbeddedFiles, DumpReportsAFullDisk) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The device opens normally and fails when bytes are written to it, so the dump has to report
  // more than a failed open.
  EXPECT_FALSE(dump_embedded_file("ten.bin", "/dev/full"));
}

TEST_F(EmbeddedFiles, ListPrintsAndReportsEachEntry) {
  CaptureStdout();
  list_embedded_files();
  // Each entry gives two equal lines, in table order.
  EXPECT_EQ(GetCapturedStdout(),
            "ten.bin  len=10\nten.bin  len=10\nsub/empty.txt  len=0\nsub/empty.txt  len=0\n");
}

// ---- real files through the same interface ----

TEST(VirtualRealFiles, StreamOperationsForward) {
  TempDir dir;
  const std::string path = dir.file("real.bin");
  write_file(path, "0123456789abcdef");
  VFile* f = vfopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[4] = {};
  EXPECT_EQ(vfread(buf, 2, 2, f), 2u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(vfgetc(f), '4');
  EXPECT_EQ(vftell(f), 5);
  EXPECT_EQ(vflength(f), 16);
  EXPECT_EQ(vftell(f), 5);  // the length leaves the position alone
  // On a real file vfseek answers 0 for success, as fseek does, and not the new position that a
  // memory buffer gives. Here the position becomes 15, the last byte.
  EXPECT_EQ(vfseek(f, -1, 2), 0);
  EXPECT_EQ(vfgetc(f), 'f');
  EXPECT_EQ(vfgetc(f), -1);
  EXPECT_EQ(vfseek(f, -100, 0), -1);  // the C library refuses
  vfclose(f);

  VFile* w = vfopen(dir.file("new.txt").c_str(), "wb");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(vfwrite("abcdef", 2, 3, w), 3u);
  // Closing comes before the check, because written bytes may still sit in the stream's buffer.
  vfclose(w);
  EXPECT_EQ(read_file(dir.file("new.txt")), "abcdef");
}

// Offsets past 4 GiB in a sparse file: seeks from each origin, the
// position and the length come back whole on 32-bit systems too.
TEST(VirtualRealFiles, OffsetsPastFourGiBStayWhole) {
  TempDir dir;
  const std::string path = dir.file("big.bin");
  // 5368709123. Cut to 32 bits it would be 1073741827, so a truncated offset shows as a wrong
  // length or position.
  constexpr int64_t kBig = (int64_t{5} << 30) + 3;
  VFile* w = vfopen(path.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  // One byte written at the last position gives the file its full length; the gap before it reads
  // as zeros.
  ASSERT_EQ(vfseek(w, kBig - 1, 0), 0);
  EXPECT_EQ(vfwrite("z", 1, 1, w), 1u);
  vfclose(w);
  VFile* f = vfopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vflength(f), kBig);
  EXPECT_EQ(vftell(f), 0);
  EXPECT_EQ(vfseek(f, -1, 2), 0);
  EXPECT_EQ(vftell(f), kBig - 1);
  EXPECT_EQ(vfgetc(f), 'z');
  // The read above left the position at kBig, so going back 4294967296 lands on 1073741827. An
  // offset cut to 32 bits would be 0 and would not move at all.
  EXPECT_EQ(vfseek(f, -(int64_t{1} << 32), 1), 0);
  EXPECT_EQ(vftell(f), kBig - (int64_t{1} << 32));
  EXPECT_EQ(vfgetc(f), 0);
  vfclose(f);
}

TEST(VirtualRealFiles, MissingFileIsNullWithoutAMessage) {
  TempDir dir;
  CaptureStdout();
  EXPECT_EQ(vfopen(dir.file("missing").c_str(), "rb"), nullptr);
  EXPECT_EQ(vfopen(nullptr, "rb"), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "");
  vfclose(nullptr);
  // What a failed open gave reads and writes nothing, and has neither a
  // position nor a length.
  char buf[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(vfread(buf, 1, 4, nullptr), 0u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(vfwrite(buf, 1, 4, nullptr), 0u);
  EXPECT_EQ(vfgetc(nullptr), -1);
  EXPECT_EQ(vfseek(nullptr, 0, 0), -1);
  EXPECT_EQ(vftell(nullptr), -1);
  EXPECT_EQ(vflength(nullptr), -1);
}

}  // namespace
