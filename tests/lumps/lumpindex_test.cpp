// The lump index: building it from an archive or a directory, lookup, the
// consistency report, both kinds of lump, temporary lumps and the stream
// wrapper.
#include "pelikram/lumps/lumpindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lumps/lumps_testing.h"
#include "pelikram/base/boolean.h"
#include "pelikram/containers/hashtable.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/paths.h"
#include "pelikram/runtime/rt_file.h"
#include "support/temp_dir.h"
#include "support/death.h"

using namespace pk;
using lumptest::pattern;
using lumptest::record;
using lumptest::size_field;
using lumptest::stdout_of;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// Builds small archives and folders in a temporary directory, indexes them, and compares the
// lumps, the bytes read and the exact text printed with values worked out by hand. The `Index`
// fixture holds the directory, the current index and the last captured log. `LooseFiles` inherits
// its cleanup but fills the same index from a folder instead of an archive. Lump pointers got by
// lookup belong to the index and end with it, so a test that frees the index early copies what it
// still needs first. Expected offsets count from 1, so data that starts at byte 15 of an archive
// is reported at 16.
std::vector<std::string> names_in_order(const LUMPINDEX& index) {
  std::vector<std::string> names;
  for (auto* l = static_cast<LUMP*>(index.LUMPS.FIRST); l; l = static_cast<LUMP*>(l->SEQ.NEXT))
    names.push_back(l->LUMPNAME);
  return names;
}

class Index : public testing::Test {
 protected:
  // Runs after a test that stopped at a failed ASSERT too. Some tests have freed the index by then
  // and others got null from indexing, so FREE_LUMPINDEX has to accept null and reset the pointer
  // it is given. LUMP_TMPDIR is a global, so it is cleared here or the next test would inherit a
  // folder that is gone.
  void TearDown() override {
    FREE_LUMPINDEX(index);
    LUMP_TMPDIR.clear();
  }
  // Indexes `bytes` written as the archive; the log lands in `log`.
  LUMPINDEX* build(const std::string& bytes, int32_t keepopen = YES) {
    // The old value of `index` is overwritten without being freed. A test that builds more than
    // once must free the earlier index itself, unless that build returned null.
    write_file(archive, bytes);
    log = stdout_of([&] { index = INDEXLUMPFILE(archive, keepopen); });
    return index;
  }
  // Declared before `archive`, whose initializer calls it. It is destroyed with the fixture, after
  // TearDown has freed the index, so the archive is no longer held open when the directory goes.
  TempDir dir;
  std::string archive = dir.file("game.rpg");
  LUMPINDEX* index = nullptr;
  std::string log;
};

TEST_F(Index, ArchiveLumpsInFileOrder) {
  // The three records are 18, 12 and 10 bytes long: name, a zero byte, four bytes of size, then
  // the data. The data of the first starts after 11 + 4 = 15 bytes, at 16 counted from 1; the
  // second at 18 + 10 + 1 = 29; the third at 30 + 10 + 1 = 41, although it has none.
  ASSERT_NE(build(record("ATTACK.BIN", "abc") + record("b.txt", "12") + record("EMPTY", "")), nullptr);
  EXPECT_EQ(log, "");
  EXPECT_EQ(index->TABLESIZE, 512);
  EXPECT_EQ(index->LUMPS.NUMITEMS, 3);
  EXPECT_EQ(names_in_order(*index), (std::vector<std::string>{"attack.bin", "b.txt", "empty"}));
  LUMP* attack = LUMPINDEX_FINDLUMP(*index, "attack.bin");
  ASSERT_NE(attack, nullptr);
  EXPECT_EQ(attack->TYPE, LT_LUMPED);
  EXPECT_EQ(static_cast<LUMPEDLUMP*>(attack)->OFFSET, 16);
  EXPECT_EQ(attack->LENGTH, 3);
  EXPECT_EQ(attack->INDEX, index);
  EXPECT_EQ(static_cast<LUMPEDLUMP*>(LUMPINDEX_FINDLUMP(*index, "b.txt"))->OFFSET, 29);
  // Names from an archive are stored in lower case and the lookup compares exactly, so neither the
  // spelling in the archive nor a prefix of the name finds the lump.
  EXPECT_EQ(LUMPINDEX_FINDLUMP(*index, "ATTACK.BIN"), nullptr);
  EXPECT_EQ(LUMPINDEX_FINDLUMP(*index, "attack"), nullptr);
  EXPECT_EQ(stdout_of([&] { LUMPINDEX_DEBUG(*index); }),
            "===LumpIndex_debug===\n"
            "attack.bin  at 16 len 3\n"
            "b.txt  at 29 len 2\n"
            "empty  at 41 len 0\n"
            "=====================\n");
  // The archive is in the log of files opened lately.
  EXPECT_NE(std::find(RECENT_FILES, RECENT_FILES + RECENT_FILES_COUNT, archive), RECENT_FILES + RECENT_FILES_COUNT);
}

// The chain inside a bucket is only used when two names collide, so the test makes a collision
// instead of hoping for one.
TEST_F(Index, NamesSharingABucketAreBothFound) {
  // Find two names that fall into the same bucket.
  std::vector<std::string> by_bucket(512);
  std::string a, b;
  // With 512 buckets the 513th name at the latest must repeat one, so the loop ends. The modulus
  // must stay equal to the TABLESIZE of a new index, or the two names need not share a bucket
  // there.
  for (int i = 0; a.empty(); ++i) {
    std::string name = "n" + std::to_string(i) + ".bin";
    std::string& seen = by_bucket[STRHASH(name) % 512];
    if (seen.empty()) {
      seen = name;
    } else {
      a = seen;
      b = name;
    }
  }
  ASSERT_NE(build(record(a, "first") + record(b, "second")), nullptr);
  LUMP* la = LUMPINDEX_FINDLUMP(*index, a);
  LUMP* lb = LUMPINDEX_FINDLUMP(*index, b);
  ASSERT_NE(la, nullptr);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(la->BUCKET_CHAIN, lb) << "the later lump goes to the end of the chain";
  // The report checks that lumps sit in the bucket of their name and that the counts agree, so the
  // absence of "error" shows that the chained lump was filed properly.
  EXPECT_EQ(stdout_of([&] { LUMPINDEX_DEBUG(*index); }).find("error"), std::string::npos);
}

// Lowering the case makes "X.BIN" the same name as "x.bin". The second lump stays in the list and
// is counted, but lookup stops at the first in the chain: length 5 for "first", not 6 for
// "second".
TEST_F(Index, DuplicateNamesFindTheFirst) {
  ASSERT_NE(build(record("x.bin", "first") + record("X.BIN", "second")), nullptr);
  EXPECT_EQ(LUMPINDEX_FINDLUMP(*index, "x.bin")->LENGTH, 5);
  EXPECT_EQ(index->LUMPS.NUMITEMS, 2);
}

// Refusal means a null index, one exact line of log and no file left open. The size cases are
// checked against the whole file: 4 bytes of name, 4 of size and 1 of data give the 9 in the
// message. The size is read as signed, so 0xFFFFFFF0 is reported as -16. String literals with a
// zero byte inside are given an explicit length, as the constructor would otherwise stop at that
// byte.
TEST_F(Index, CorruptArchivesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string log;  // ARCHIVE stands for the path
  } cases[] = {
      {"empty file", "", "indexlumpfile: corrupt lump file ARCHIVE : garbage\n"},
      {"name then end", record("a.b", "1") + std::string("c.d\0", 4),
       "indexlumpfile: corrupt lump file ARCHIVE : garbage\n"},
      {"name cut off", record("a.b", "1") + "c.d", "indexlumpfile: corrupt lump file ARCHIVE : garbage\n"},
      {"51-byte name", record(std::string(51, 'n'), "1"),
       "indexlumpfile: corrupt lump file ARCHIVE : lump name too long: '" + std::string(51, 'n') + "'\n"},
      {"60-byte name, its first 51 bytes shown", record(std::string(60, 'n'), "1"),
       "indexlumpfile: corrupt lump file ARCHIVE : lump name too long: '" + std::string(51, 'n') + "'\n"},
      {"size too large", std::string("a.b\0", 4) + size_field(2) + "x",
       "ARCHIVE: corrupt lump size 2 exceeds source size 9\n"},
      {"negative size", std::string("a.b\0", 4) + size_field(0xFFFFFFF0u) + "x",
       "ARCHIVE: corrupt lump size -16 exceeds source size 9\n"},
      {"size field cut off", std::string("a.b\0\0", 5), "ARCHIVE: corrupt lump size 0 exceeds source size 5\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build(c.bytes), nullptr) << c.what;
    std::string expected = c.log;
    // The path is known only at run time, so the 7 letters of the placeholder are replaced here.
    expected.replace(expected.find("ARCHIVE"), 7, archive);
    EXPECT_EQ(log, expected) << c.what;
    // File numbers start at 1 and a null slot is a free one. A refusal that forgot to close the
    // archive would show up as a slot in use.
    for (int f = 1; f <= RT_FILE_MAX; ++f) EXPECT_EQ(rt_file_slot(f), nullptr) << c.what << ": file left open";
  }
}

// A name that would lead out of the folder a lump is copied to (or is no
// file name at all) is logged and left out; the lumps around it stay.
TEST_F(Index, UnsafeNamesAreSkipped) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"", ""},         {"../x", "../x"},     {"/abs", "/abs"}, {"a\\b", "a\\b"},
      {"C:x", "C:x"},   {"..", ".."},         {".", "."},       {"..\\..\\x", "..\\..\\x"},
      {"tab\tx", "tab\\x09x"},
  };
  for (const Case& c : cases) {
    const std::string bad = record(c.name, "evil");
    ASSERT_NE(build(record("first.bin", "1") + bad + record("last.bin", "2")), nullptr) << c.shown;
    EXPECT_EQ(names_in_order(*index), (std::vector<std::string>{"first.bin", "last.bin"})) << c.shown;
    // The position logged is that of the skipped data, counted from 1. The first record takes 15
    // bytes; taking the 4 bytes of "evil" off the bad record leaves its header. For "../x" that is
    // 15 + 13 - 4 + 1 = 25.
    EXPECT_EQ(log, "indexlumpfile: " + archive + " : skipping lump with unallowable name '" + c.shown + "' @ " +
                       std::to_string(15 + bad.size() - 4 + 1) + "\n");
    char buf[4] = {};
    // Reading the lump after the skipped one proves that the indexer stepped over the bad data by
    // the right amount. Four bytes are asked for, but the lump holds one.
    EXPECT_EQ(LUMP_READ(LUMPINDEX_FINDLUMP(*index, "last.bin"), 0, buf, 4), 1);
    EXPECT_EQ(buf[0], '2');
    // The next round's build overwrites the pointer, so this index has to be freed first.
    FREE_LUMPINDEX(index);
  }
}

// Copying out never leaves the folder, whatever name a host gave a lump.
TEST_F(Index, CopiesStayInsideTheirFolder) {
  TempDir tmp;
  LUMP_TMPDIR = tmp.path() + "/";
  ASSERT_NE(build(record("a.bin", "abc")), nullptr);
  std::filesystem::create_directory(dir.file("out"));
  const std::string out = dir.file("out") + "/";
  LUMP* l = LUMPINDEX_FINDLUMP(*index, "a.bin");
  for (const std::string name : {"../x.bin", "..", "/abs.bin", "..\\x.bin", "C:x.bin", ""}) {
    // Indexing would have dropped such a name, so it is put into the lump afterwards. This reaches
    // the check made when copying, which must hold without the one made when indexing.
    l->LUMPNAME = name;
    int32_t ok = YES;
    log = stdout_of([&] { ok = LUMP_UNLUMPFILE(l, out); });
    EXPECT_EQ(ok, NO) << name;
    EXPECT_EQ(log, "Could not unlump to " + out + ": unallowable lump name '" + name + "'\n");
    log = stdout_of([&] { EXPECT_EQ(FILELUMP_TEMPFROMLUMP(l), nullptr) << name; });
    EXPECT_NE(log, "") << name;
  }
  l->LUMPNAME = "a.bin";
  EXPECT_TRUE(std::filesystem::is_empty(out));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  std::vector<std::string> top;
  // An escape through ".." would land one level up from `out`, so the parent directory is listed
  // too.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"game.rpg", "out"})) << "nothing written beside the folder";
  EXPECT_FALSE(pk_test::file_exists("/abs.bin"));
}

// The consistency report walks every bucket, the first and the last too.
TEST_F(Index, TheConsistencyReportCountsTheFirstAndTheLastBucket) {
  std::string first, last;
  // Tries names until one hashes to bucket 0 and another to bucket 511, the two ends of the table.
  // A walk that is off by one at either end would then count one lump too few and print an error
  // line.
  for (int i = 0; first.empty() || last.empty(); ++i) {
    const std::string name = "n" + std::to_string(i) + ".bin";
    const uint32_t bucket = STRHASH(name) % 512;
    if (bucket == 0 && first.empty()) first = name;
    if (bucket == 511 && last.empty()) last = name;
  }
  ASSERT_NE(build(record(first, "1") + record(last, "2")), nullptr);
  // A header is the name plus 5 bytes, so the first lump's data is at its name length + 6, counted
  // from 1. Its record is also name length + 6 bytes long, and the second header and the count
  // from 1 add the rest.
  EXPECT_EQ(stdout_of([&] { LUMPINDEX_DEBUG(*index); }),
            "===LumpIndex_debug===\n" + first + "  at " + std::to_string(first.size() + 6) + " len 1\n" + last +
                "  at " + std::to_string(first.size() + 7 + last.size() + 5) + " len 1\n=====================\n");
}

// A lump whose type is none of the known ones is a fatal bug, never a look
// past the end of the table of types.
TEST_F(Index, ALumpOfAnUnknownTypeIsAFatalBug) {
  ASSERT_NE(build(record("a.bin", "a")), nullptr);
  LUMP* l = LUMPINDEX_FINDLUMP(*index, "a.bin");
  char buf[1];
  // These are the values just below and just above the valid range, so both ends of the check are
  // covered. The type is changed inside the statement that exits, so the lump that TearDown frees
  // here keeps its real type.
  for (int32_t type : {-1, static_cast<int32_t>(LT_NUM)}) {
    PK_EXPECT_EXIT(
        {
          l->TYPE = static_cast<LUMPTYPE>(type);
          LUMP_READ(l, 0, buf, 1);
        },
        testing::ExitedWithCode(1), "")
        << "type " << type;  // the report goes to standard output
  }
}

TEST_F(Index, UnreadableArchive) {
  log = stdout_of([&] { index = INDEXLUMPFILE(dir.file("none"), YES); });
  EXPECT_EQ(index, nullptr);
  EXPECT_NE(log.find("indexlumpfile: could not read " + dir.file("none") + "\n"), std::string::npos) << log;
}

TEST_F(Index, ArchivesOf2GiBOrMoreAreRefused) {
  write_file(archive, record("a.b", "x"));
  // 2^31 is one more than INT32_MAX, the largest size that a signed 32-bit offset can hold. The
  // constant is unsigned long long because shifting an int that far would overflow it.
  std::filesystem::resize_file(archive, 1ull << 31);  // sparse: costs no disk space
  log = stdout_of([&] { index = INDEXLUMPFILE(archive, YES); });
  EXPECT_EQ(index, nullptr);
  EXPECT_EQ(log, "indexlumpfile: " + archive + " is too large (2 GiB or more)\n");
}

// One byte less is the largest archive there is: its one lump fills it and
// is indexed, its data never read.
TEST_F(Index, AnArchiveOfOneByteLessThan2GiBIsIndexed) {
  // The header is 8 + 4 = 12 bytes, so a length of INT32_MAX - 12 ends exactly at the end of the
  // file. The data starts at 13, counted from 1. Sums of offset and length come right up to the
  // 32-bit limit here, where a careless one would overflow.
  const std::string header = std::string("BIG.BIN\0", 8) + size_field(INT32_MAX - 12);
  write_file(archive, header);
  std::filesystem::resize_file(archive, INT32_MAX);  // sparse
  log = stdout_of([&] { index = INDEXLUMPFILE(archive, NO); });
  ASSERT_NE(index, nullptr) << log;
  EXPECT_EQ(log, "");
  LUMP* big = LUMPINDEX_FINDLUMP(*index, "big.bin");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(static_cast<LUMPEDLUMP*>(big)->OFFSET, 13);
  EXPECT_EQ(big->LENGTH, INT32_MAX - 12);
}

TEST_F(Index, ReadingAndCopyingArchiveLumps) {
  const std::string data = pattern(100000, 5);
  ASSERT_NE(build(record("small.bin", "hello") + record("big.bin", data)), nullptr);
  LUMP* big = LUMPINDEX_FINDLUMP(*index, "big.bin");
  std::string buf(50, '?');
  // A read is cut at the end of the lump: from 99990 of 100000 bytes, 10 are left of the 50 asked
  // for. Starting at the very end gives 0, as do a size of zero or less and a negative position.
  EXPECT_EQ(LUMP_READ(big, 99990, buf.data(), 50), 10);
  EXPECT_EQ(buf.substr(0, 10), data.substr(99990));
  EXPECT_EQ(LUMP_READ(big, 100000, buf.data(), 50), 0);
  for (auto [position, size] : {std::pair{0, 0}, {5, -1}, {-1, 50}}) {
    EXPECT_EQ(LUMP_READ(big, position, buf.data(), size), 0) << position << ", " << size;
  }
  EXPECT_EQ(LUMP_READ(big, 0, buf.data(), 50), 50);
  EXPECT_EQ(buf, data.substr(0, 50));
  EXPECT_EQ(LUMP_UNLUMPFILE(big, dir.path() + "/"), YES);
  EXPECT_EQ(read_file(dir.file("big.bin")), data);
  // Opening an archive lump only counts.
  LUMP_OPEN(big);
  LUMP_OPEN(big);
  LUMP_CLOSE(big);
  EXPECT_EQ(big->OPENCOUNT, 1);
  // Two opens and one close leave a count of 1, which freeing the index reports but survives.
  EXPECT_EQ(stdout_of([&] { FREE_LUMPINDEX(index); }), "big.bin at destruction had nonzero opencount 1\n");
}

// Opening the existing path for writing would follow the link and overwrite its target. The copy
// must take the link's place instead, leaving "keep me" in the target and a regular file in the
// folder.
TEST_F(Index, CopyingOutReplacesAPlantedLink) {
  ASSERT_NE(build(record("a.bin", "abc")), nullptr);
  std::filesystem::create_directory(dir.file("out"));
  write_file(dir.file("victim"), "keep me");
  if (!lumptest::try_symlink(dir.file("victim"), dir.file("out/a.bin")))
    GTEST_SKIP() << "no symbolic links on this system";
  EXPECT_EQ(LUMP_UNLUMPFILE(LUMPINDEX_FINDLUMP(*index, "a.bin"), dir.file("out") + "/"), YES);
  EXPECT_EQ(read_file(dir.file("victim")), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("out/a.bin")));
  EXPECT_EQ(read_file(dir.file("out/a.bin")), "abc");
}

TEST_F(Index, WithoutKeepOpenLumpsCannotBeCopiedOut) {
  ASSERT_NE(build(record("a.bin", "abc"), NO), nullptr);
  // Zero means no file, as valid file numbers start at 1. Lookup still works on such an index, but
  // reading data from it needs the archive open.
  EXPECT_EQ(index->FHANDLE, 0);
  for (int f = 1; f <= RT_FILE_MAX; ++f) EXPECT_EQ(rt_file_slot(f), nullptr) << "archive left open";
  LUMP* a = LUMPINDEX_FINDLUMP(*index, "a.bin");
  int32_t ok = YES;
  log = stdout_of([&] { ok = LUMP_UNLUMPFILE(a, dir.path() + "/"); });
  EXPECT_EQ(ok, NO);
  EXPECT_EQ(log, "lumped file not open\n");
  EXPECT_FALSE(pk_test::file_exists(dir.file("a.bin"))) << "no empty output is left behind";
}

TEST_F(Index, UnlumpFileFailures) {
  ASSERT_NE(build(record("a.bin", "abc")), nullptr);
  log = stdout_of([&] { EXPECT_EQ(LUMP_UNLUMPFILE(nullptr, dir.path() + "/"), NO); });
  EXPECT_EQ(log, "Null lump error\n");
  log = stdout_of([&] { EXPECT_EQ(LUMP_READ(nullptr, 0, nullptr, 1), 0); });
  EXPECT_EQ(log, "Null lump error\n");
  const std::string nowhere = dir.file("missing_dir") + "/";
  log = stdout_of([&] { EXPECT_EQ(LUMP_UNLUMPFILE(LUMPINDEX_FINDLUMP(*index, "a.bin"), nowhere), NO); });
  EXPECT_EQ(log, "Could not unlump to " + nowhere + "a.bin\n");
}

TEST_F(Index, ConsistencyReportFindsDamage) {
  ASSERT_NE(build(record("a.bin", "1") + record("b.bin", "2") + record("c.bin", "3")), nullptr);
  LUMP* b = LUMPINDEX_FINDLUMP(*index, "b.bin");
  // Renaming a lump in place leaves it in the bucket of its old name.
  b->LUMPNAME = "renamed.bin";
  index->LUMPS.NUMITEMS = 4;
  LUMP* saved_last = static_cast<LUMP*>(index->LUMPS.LAST);
  index->LUMPS.LAST = b;
  EXPECT_EQ(stdout_of([&] { LUMPINDEX_DEBUG(*index); }),
            "===LumpIndex_debug===\n"
            "LumpIndex_debug error: lump in wrong bucket\n"
            "error: 3 lumps in table, 4 recorded\n"
            "a.bin  at 11 len 1\n"
            "renamed.bin  at 22 len 1\n"
            "c.bin  at 33 len 1\n"
            "error: ->last corrupt\n"
            "error: 3 lumps chained, 4 recorded\n"
            "=====================\n");
  // TearDown still has to free this index, so the count and the end of the list are put back
  // first.
  index->LUMPS.NUMITEMS = 3;
  index->LUMPS.LAST = saved_last;
}

TEST_F(Index, EmptyIndexReport) {
  // This index lives on the stack, so it is paired with CONSTRUCT and DESTRUCT and not with
  // FREE_LUMPINDEX. With no lumps the report ends after its heading, without the closing line.
  LUMPINDEX empty;
  CONSTRUCT_LUMPINDEX(empty);
  EXPECT_EQ(stdout_of([&] { LUMPINDEX_DEBUG(empty); }), "===LumpIndex_debug===\n");
  DESTRUCT_LUMPINDEX(empty);
}

// ---- The stream wrapper ----

TEST_F(Index, FileWrapperSeeksAndReadsWithinTheLump) {
  const std::string data = pattern(100, 8);
  ASSERT_NE(build(record("pre.bin", "xx") + record("w.bin", data) + record("post.bin", "yy")), nullptr);
  FILEWRAPPER* w = FileWrapper_open(LUMPINDEX_FINDLUMP(*index, "w.bin"));
  EXPECT_EQ(w->POS, 0);
  // WHENCE 0 counts from the start, 1 from the current position and 2 from the end. The result is
  // the new position, kept between 0 and the length of 100. The order of the rows matters, since
  // relative seeks build on the row before: from 7, +3 gives 10, then -50 gives -40, which becomes
  // 0.
  struct Seek {
    int32_t offset, whence, pos;
  } seeks[] = {
      {10, 2, 100}, {-10, 2, 90}, {5, 0, 5}, {-20, 0, 0}, {150, 0, 100},
      {7, 0, 7},    {3, 1, 10},   {-50, 1, 0}, {33, 0, 33}, {12, 9, 33},  // another WHENCE only clamps
  };
  for (const Seek& s : seeks) EXPECT_EQ(FileWrapper_seek(w, s.offset, s.whence), s.pos) << s.offset << "/" << s.whence;
  FileWrapper_seek(w, -10, 2);
  char buf[64];
  // Twelve bytes are asked for and 10 remain. The result counts whole elements, 10 / 4 = 2, yet
  // all 10 bytes are copied and the position moves to 100, so the two leftover bytes are consumed.
  EXPECT_EQ(FileWrapper_read(w, buf, 4, 3), 2) << "10 bytes left: two whole elements";
  EXPECT_EQ(std::string(buf, 10), data.substr(90));
  EXPECT_EQ(w->POS, 100);
  EXPECT_EQ(FileWrapper_read(w, buf, 4, 3), 0);
  FileWrapper_seek(w, 0, 0);
  // An element size of zero must be caught before the byte count is divided by it.
  EXPECT_EQ(FileWrapper_read(w, buf, 0, 3), 0);
  EXPECT_EQ(FileWrapper_read(w, buf, 4, 0), 0);
  EXPECT_EQ(w->POS, 0);
  EXPECT_EQ(FileWrapper_read(w, buf, 1, 64), 64);
  EXPECT_EQ(std::string(buf, 64), data.substr(0, 64));
  EXPECT_EQ(FileWrapper_close(w), 0);
}

// An archive cut short after it was indexed: a read that finds nothing
// leaves the wrapper where it was.
TEST_F(Index, FileWrapperReadingNothingStaysPut) {
  ASSERT_NE(build(record("pre.bin", "xx") + record("w.bin", pattern(100, 8))), nullptr);
  std::error_code ec;
  // The first record takes 14 bytes and the header of "w.bin" another 10, so its data begins after
  // byte 24. Cutting the file to 10 leaves none of it, while the index still records 100 bytes.
  std::filesystem::resize_file(archive, 10, ec);
  if (ec) GTEST_SKIP() << "an open file cannot be cut short here: " << ec.message();
  FILEWRAPPER* w = FileWrapper_open(LUMPINDEX_FINDLUMP(*index, "w.bin"));
  char buf[8];
  EXPECT_EQ(FileWrapper_read(w, buf, 1, 8), 0);
  EXPECT_EQ(w->POS, 0);
  EXPECT_EQ(FileWrapper_close(w), 0);
}

// A lump of an archive cut short after it was indexed copies short: that
// is a failure, and nothing is left where it would have gone.
TEST_F(Index, ALumpCutShortIsNotExtracted) {
  ASSERT_NE(build(record("pre.bin", "xx") + record("w.bin", pattern(100, 8))), nullptr);
  std::error_code ec;
  // This time 40 - 24 = 16 of the 100 bytes survive. The copy starts well and then runs out, so
  // the partial output has to be removed.
  std::filesystem::resize_file(archive, 40, ec);
  if (ec) GTEST_SKIP() << "an open file cannot be cut short here: " << ec.message();
  int32_t made = YES;
  stdout_of([&] { made = LUMP_UNLUMPFILE(LUMPINDEX_FINDLUMP(*index, "w.bin"), dir.path() + "/"); });
  EXPECT_EQ(made, NO);
  EXPECT_FALSE(std::filesystem::exists(dir.file("w.bin")));
}

TEST_F(Index, FileWrapperOfAnEmptyLumpStaysAtItsStart) {
  // A lump follows the empty one, so a read that ignored the length of zero would find bytes there
  // and return more than 0.
  ASSERT_NE(build(record("empty.bin", "") + record("post.bin", "yy")), nullptr);
  FILEWRAPPER* w = FileWrapper_open(LUMPINDEX_FINDLUMP(*index, "empty.bin"));
  char buf[4];
  EXPECT_EQ(FileWrapper_read(w, buf, 1, 4), 0);
  EXPECT_EQ(w->POS, 0);
  EXPECT_EQ(FileWrapper_seek(w, 0, 1), 0);
  EXPECT_EQ(FileWrapper_close(w), 0);
}

// ---- Loose files ----

class LooseFiles : public Index {
 protected:
  // The subdirectory and the hidden file are there to be left out of the index. Unlike archive
  // names, "Browse.TXT" keeps its case, as it must still match the file on disk.
  void SetUp() override {
    std::filesystem::create_directory(dir.file("loose"));
    std::filesystem::create_directory(dir.file("loose/subdir"));
    write_file(dir.file("loose/Browse.TXT"), "browse");
    write_file(dir.file("loose/data.bin"), pattern(40000, 3));
    write_file(dir.file("loose/.hidden"), "h");
    loose = dir.file("loose") + "/";
    index = INDEXUNLUMPEDDIR(loose);
  }
  std::string loose;
};

// Freeing the index closes the files of its lumps still open.
TEST_F(LooseFiles, FreeingTheIndexClosesItsOpenLumps) {
  LUMP* l = LUMPINDEX_FINDLUMP(*index, "data.bin");
  LUMP_OPEN(l);
  // Copied out because the lump is gone once the index is freed.
  const int fh = static_cast<FILELUMP*>(l)->FHANDLE;
  ASSERT_NE(rt_file_slot(fh), nullptr);
  log = stdout_of([&] { FREE_LUMPINDEX(index); });
  EXPECT_EQ(rt_file_slot(fh), nullptr);
}

// A destructed index holds nothing, not even its folder, and may be
// destructed again.
TEST_F(LooseFiles, ADestructedIndexHoldsNothing) {
  // TearDown then frees this index, which is the second destruction.
  DESTRUCT_LUMPINDEX(*index);
  EXPECT_EQ(index->UNLUMPEDDIR, "");
  EXPECT_EQ(index->LUMPS.NUMITEMS, 0);
  EXPECT_EQ(index->TABLE, nullptr);
  EXPECT_EQ(index->TABLESIZE, 0);
}

TEST_F(LooseFiles, OneFileLumpPerVisibleFile) {
  EXPECT_EQ(index->UNLUMPEDDIR, loose);
  EXPECT_EQ(names_in_order(*index), (std::vector<std::string>{"Browse.TXT", "data.bin"}));
  LUMP* l = LUMPINDEX_FINDLUMP(*index, "Browse.TXT");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->TYPE, LT_FILE);
  // Indexing a folder records names and does not open the files, so the length and the full path
  // are not filled in yet.
  EXPECT_EQ(l->LENGTH, 0);
  EXPECT_EQ(static_cast<FILELUMP*>(l)->FILENAME, "");
  EXPECT_EQ(stdout_of([&] { LUMPINDEX_DEBUG(*index); }),
            "===LumpIndex_debug===\nBrowse.TXT  in " + loose + "\ndata.bin  in " + loose + "\n=====================\n");
}

TEST_F(LooseFiles, OpenReadClose) {
  auto* l = static_cast<FILELUMP*>(LUMPINDEX_FINDLUMP(*index, "data.bin"));
  char buf[16];
  // An archive lump reads through the index's archive and needs no open of its own. A loose file
  // has its own handle, so a read before LUMP_OPEN logs a message and gives 0.
  log = stdout_of([&] { EXPECT_EQ(LUMP_READ(l, 0, buf, 16), 0); });
  EXPECT_EQ(log, "open FileLump before read\n");
  LUMP_OPEN(l);
  EXPECT_NE(l->FHANDLE, 0);
  const int fh = l->FHANDLE;
  // The second open raises the count and keeps the handle, so the file closes at the second
  // LUMP_CLOSE and not at the first.
  LUMP_OPEN(l);
  EXPECT_EQ(l->FHANDLE, fh) << "opened once";
  EXPECT_EQ(LUMP_READ(l, 0, buf, 16), 16);
  EXPECT_EQ(std::string(buf, 16), pattern(40000, 3).substr(0, 16));
  EXPECT_EQ(LUMP_READ(l, 39990, buf, 16), 10);
  EXPECT_EQ(std::string(buf, 10), pattern(40000, 3).substr(39990));
  EXPECT_EQ(LUMP_READ(l, 39999, buf, 1), 1) << "one byte, the last";
  EXPECT_EQ(buf[0], pattern(40000, 3)[39999]);
  // Nothing asked for, or before the start: nothing read.
  for (auto [position, size] : {std::pair{0, 0}, {5, -1}, {-1, 16}}) {
    memset(buf, '?', sizeof buf);
    EXPECT_EQ(LUMP_READ(l, position, buf, size), 0) << position << ", " << size;
    EXPECT_EQ(std::string(buf, 16), std::string(16, '?'));
  }
  LUMP_CLOSE(l);
  EXPECT_NE(l->FHANDLE, 0);
  LUMP_CLOSE(l);
  EXPECT_EQ(l->FHANDLE, 0);
  EXPECT_EQ(rt_file_slot(fh), nullptr);
}

TEST_F(LooseFiles, UnlumpingAFileLumpCopiesItsFile) {
  LUMP* l = LUMPINDEX_FINDLUMP(*index, "data.bin");
  std::filesystem::create_directory(dir.file("copy"));
  EXPECT_EQ(LUMP_UNLUMPFILE(l, dir.file("copy") + "/"), YES);
  EXPECT_EQ(read_file(dir.file("copy/data.bin")), pattern(40000, 3));
  // Also while it is open, and for an empty file.
  LUMP_OPEN(l);
  EXPECT_EQ(LUMP_UNLUMPFILE(l, dir.file("copy") + "/"), YES);
  EXPECT_EQ(read_file(dir.file("copy/data.bin")), pattern(40000, 3));
  LUMP_CLOSE(l);
  write_file(loose + "Browse.TXT", "");
  EXPECT_EQ(LUMP_UNLUMPFILE(LUMPINDEX_FINDLUMP(*index, "Browse.TXT"), dir.file("copy") + "/"), YES);
  EXPECT_EQ(read_file(dir.file("copy/Browse.TXT")), "");
}

// The file a copy reads is closed again: with only the two file numbers
// one copy takes left free, the copy can be made twice.
TEST_F(LooseFiles, CopyingAFileLumpClosesTheFileItReads) {
  std::filesystem::create_directory(dir.file("copy"));
  std::vector<int> held;
  // Takes up file numbers until none is free, then gives two back: one for the source and one for
  // the destination. If the first copy left its source open, the second would find a single number
  // and fail.
  while (rt_file_free() != 0) {
    int fh;
    ASSERT_EQ(rt_file_open(loose + "Browse.TXT", RtMode::Binary, RtAccess::Read, &fh), 0);
    held.push_back(fh);
  }
  for (int i = 0; i < 2; ++i) {
    rt_file_close(held.back());
    held.pop_back();
  }
  LUMP* l = LUMPINDEX_FINDLUMP(*index, "data.bin");
  int32_t first = NO, second = NO;
  log = stdout_of([&] {
    first = LUMP_UNLUMPFILE(l, dir.file("copy") + "/");
    second = LUMP_UNLUMPFILE(l, dir.file("copy") + "/");
  });
  // The held files are closed before the checks, because reading the result back may need a free
  // file number.
  for (int fh : held) rt_file_close(fh);
  EXPECT_EQ(first, YES);
  EXPECT_EQ(second, YES) << log;
  EXPECT_EQ(read_file(dir.file("copy/data.bin")), pattern(40000, 3));
}

TEST_F(LooseFiles, UnlumpingAVanishedFileFails) {
  std::filesystem::remove(loose + "data.bin");
  std::filesystem::create_directory(dir.file("copy"));
  int32_t ok = YES;
  log = stdout_of([&] { ok = LUMP_UNLUMPFILE(LUMPINDEX_FINDLUMP(*index, "data.bin"), dir.file("copy") + "/"); });
  EXPECT_EQ(ok, NO);
  EXPECT_EQ(log, "FileLump: could not read " + loose + "data.bin\n");
  EXPECT_FALSE(pk_test::file_exists(dir.file("copy/data.bin")));
}

TEST_F(LooseFiles, OpeningAVanishedFileIsARunTimeError) {
  std::filesystem::remove(loose + "data.bin");
  LUMP* l = LUMPINDEX_FINDLUMP(*index, "data.bin");
  PK_EXPECT_EXIT(LUMP_OPEN(l), testing::ExitedWithCode(1), "runtime error 2");
  EXPECT_FALSE(pk_test::file_exists(loose + "data.bin")) << "never created by the open";
}

TEST_F(LooseFiles, TemporaryFromAFileLumpIsTheLumpItself) {
  auto* l = static_cast<FILELUMP*>(LUMPINDEX_FINDLUMP(*index, "data.bin"));
  // A loose file can be used where it lies, so no copy is made. The call still opens it, which
  // fills in the path and sets the count to 1, so the caller owes a LUMP_CLOSE. ISTEMP stays
  // false, which keeps that close from deleting the user's file.
  FILELUMP* t = FILELUMP_TEMPFROMLUMP(l);
  EXPECT_EQ(t, l);
  EXPECT_EQ(l->OPENCOUNT, 1);
  EXPECT_EQ(l->FILENAME, loose + "data.bin");
  EXPECT_FALSE(l->ISTEMP);
  LUMP_CLOSE(l);
}

TEST_F(Index, TemporaryFromAnArchiveLump) {
  TempDir tmp;
  LUMP_TMPDIR = tmp.path() + "/";
  const std::string data = pattern(5000, 11);
  ASSERT_NE(build(record("tune.bam", data)), nullptr);
  FILELUMP* t = FILELUMP_TEMPFROMLUMP(LUMPINDEX_FINDLUMP(*index, "tune.bam"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TYPE, LT_FILE);
  EXPECT_EQ(t->LUMPNAME, "tune.bam");
  EXPECT_EQ(t->LENGTH, 5000);
  EXPECT_EQ(t->OPENCOUNT, 1);
  EXPECT_TRUE(t->ISTEMP);
  // The temporary lump belongs to no index, so freeing the index does not free it; its last close
  // does.
  EXPECT_EQ(t->INDEX, nullptr);
  // Searching backwards from position 0 can match only there, so this tests that the path begins
  // with the temporary folder.
  EXPECT_EQ(t->FILENAME.rfind(LUMP_TMPDIR, 0), 0u);
  EXPECT_EQ(TRIMPATH(t->FILENAME).substr(TRIMPATH(t->FILENAME).find('_')), "_tune.bam");
  EXPECT_EQ(read_file(t->FILENAME), data);
  EXPECT_FALSE(pk_test::file_exists(LUMP_TMPDIR + "tune.bam")) << "renamed away";
  // The last close deletes `t`, so the path is copied while the lump still exists.
  const std::string file = t->FILENAME;
  // The lump came back already open with a count of 1. This open makes it 2, so the first close
  // below keeps the file and the second removes it.
  LUMP_OPEN(t);
  char buf[8];
  EXPECT_EQ(LUMP_READ(t, 4996, buf, 8), 4);
  LUMP_CLOSE(t);
  EXPECT_TRUE(pk_test::file_exists(file));
  LUMP_CLOSE(t);  // the last close deletes the file and the lump
  EXPECT_FALSE(pk_test::file_exists(file));
}

TEST_F(Index, TemporaryFailsWithoutTheArchive) {
  TempDir tmp;
  LUMP_TMPDIR = tmp.path() + "/";
  ASSERT_NE(build(record("tune.bam", "x"), NO), nullptr);
  log = stdout_of([&] { EXPECT_EQ(FILELUMP_TEMPFROMLUMP(LUMPINDEX_FINDLUMP(*index, "tune.bam")), nullptr); });
  EXPECT_EQ(log, "lumped file not open\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(Index, TemporaryLumpWithoutAFileName) {
  // Made by hand to reach a state that FILELUMP_TEMPFROMLUMP does not produce: temporary, but with
  // no path to delete. DESTRUCT is called through the table of types and releases what the lump
  // holds, not the object, hence the delete after it.
  auto* l = new FILELUMP;
  l->TYPE = LT_FILE;
  l->LUMPNAME = "x";
  l->ISTEMP = 1;
  log = stdout_of([&] {
    LUMPVTABLE[LT_FILE].DESTRUCT(l);
    delete l;
  });
  EXPECT_EQ(log, "FileLump without explicit filename marked temp\n");
}

}  // namespace
