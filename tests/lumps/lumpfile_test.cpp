// The archive layout and the operations on whole archives: size fields, the
// wildcard matcher, archive order, the writer and the lump test.
#include "pelikram/lumps/lumpfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lumps/lumps_testing.h"
#include "pelikram/base/boolean.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/paths.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/strutil.h"
#include "support/temp_dir.h"
#include "support/death.h"

using namespace pk;
using lumptest::record;
using lumptest::size_field;
using lumptest::stdout_of;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// The upper bound given to redim is the last index, hence the size less one. An empty list skips
// the call and leaves the array unallocated, which is the form the functions under test take for
// "no names".
RArray<std::string> list_of(const std::vector<std::string>& names) {
  RArray<std::string> a;
  if (!names.empty()) a.redim(0, static_cast<int>(names.size()) - 1);
  for (size_t i = 0; i < names.size(); ++i) a[static_cast<int>(i)] = names[i];
  return a;
}

std::vector<std::string> vector_of(const RArray<std::string>& a) {
  return std::vector<std::string>(a.items().begin(), a.items().end());
}

// ---- Size fields ----

TEST(LumpSize, ReadsTheMixedByteOrder) {
  // The field is two 16-bit words, the high word first, each with its low byte first. 74565 is
  // 0x00012345, so the high word 0001 is written 01 00 and the low word 2345 is written 45 23.
  struct Case {
    std::string bytes;
    int32_t value;
  } cases[] = {
      {std::string("\x01\x00\x45\x23", 4), 74565},
      {std::string("\x00\x00\x2C\x01", 4), 300},
      {std::string("\x00\x00\x00\x00", 4), 0},
      {std::string("\xFF\x7F\xFF\xFF", 4), INT32_MAX},
      {std::string("\x00\x80\x00\x00", 4), INT32_MIN},  // top bit set: negative
      {std::string("\x34\x12\x78\x56", 4), 0x12345678},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The extra bytes give the reader something to run into, so a read of more than four bytes
    // shows up in the position checked below.
    write_file(dir.file("f"), c.bytes + "tail");
    int fh;
    ASSERT_EQ(OPENFILE(dir.file("f"), FOR_BINARY | ACCESS_READ, fh), 0);
    EXPECT_EQ(READ_LUMP_SIZE(fh), c.value);
    EXPECT_EQ(file_pos(fh), 5) << "the file is left after the field";
    rt_file_close(fh);
  }
}

TEST(LumpSize, TestFixtureAgreesWithTheDocumentedExamples) {
  // Other tests build their archives with this helper, so it is compared with literal bytes here
  // and not with READ_LUMP_SIZE; otherwise the same mistake in both would go unseen.
  EXPECT_EQ(size_field(74565), std::string("\x01\x00\x45\x23", 4));
  EXPECT_EQ(size_field(300), std::string("\x00\x00\x2C\x01", 4));
}

// ---- MATCHMASK ----

TEST(MatchMask, Cases) {
  // An empty mask accepts any text. A star at the end of the mask may take nothing, but a star
  // with more mask after it takes at least one byte, so "*.bin" rejects ".bin". The matcher must
  // also try later places: in "axbxb" against "a*b" the first "b" is not the end of the text, and
  // the star has to stretch to the last one.
  struct Case {
    const char* text;
    const char* mask;
    bool match;
  } cases[] = {
      {"", "", true},
      {"anything", "", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abbc", "a?c", false},
      {"a", "a*", true},
      {"abc", "a*", true},
      {"ab", "a*b", false},  // a star before more mask takes at least one byte
      {"axb", "a*b", true},
      {"axxxb", "a*b", true},
      {"axbxb", "a*b", true},
      {"axbx", "a*b", false},
      {"", "*", true},
      {"x", "*", true},
      {"", "**", true},
      {"a", "a**", true},
      {"attack.bin", "*.bin", true},
      {".bin", "*.bin", false},
      {"x.bin.bak", "*.bin", false},
      {"x.bin.bin", "*.bin", true},
      {"Attack.bin", "attack.bin", false},  // case-sensitive
      {"attack.bin", "attack.bin", true},
      {"attack.bi", "attack.bin", false},
      {"attack.binx", "attack.bin", false},
      {"abc", "abc?", false},
      {"abcd", "a*c?", true},
      {"pelikram.t00", "*.t??", true},
      {"a*b", "a\\*b", false},  // no escapes: "\" is an ordinary byte
      {"", "?", false},
      {"", "a", false},
      {"ab", "*b*", true},  // the leading star takes "a"; the trailing one nothing
      {"b", "*b", false},
      {"xyzb", "*?b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MATCHMASK(c.text, c.mask), c.match ? YES : NO)
        << "'" << c.text << "' against '" << c.mask << "'";
  }
}

TEST(MatchMask, ComparesZeroBytesAndHighBytesExactly) {
  // The explicit length keeps the bytes after the zero; built from the bare literal the string
  // would end at "a". The zero byte then has to count as one ordinary byte for the question mark.
  EXPECT_EQ(MATCHMASK(std::string("a\0b", 3), std::string("a?b")), YES);
  EXPECT_EQ(MATCHMASK(std::string("a\0b", 3), std::string("a\0b", 3)), YES);
  EXPECT_EQ(MATCHMASK(std::string("a\xE9"), std::string("a\xC9")), NO);
}

// ---- FIXLUMPORDER ----

TEST(FixLumpOrder, Cases) {
  // The results are those of swaps, not of insertions. In the first row browse.txt changes places
  // with a.bin in slot 0, archinym.lmp then changes places with x.tmp in slot 1, and dropping
  // x.tmp leaves browse.txt, archinym.lmp, a.bin. For the same reason "a", "b", "Browse.Txt" comes
  // back with "b" before "a". The names and the .tmp ending are matched in any letter case.
  struct Case {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"a.bin", "x.tmp", "archinym.lmp", "browse.txt"}, {"browse.txt", "archinym.lmp", "a.bin"}},
      {{}, {}},
      {{"x.tmp"}, {}},
      {{"a.TMP", "b.Tmp"}, {}},
      {{"a.bin", "b.bin"}, {"a.bin", "b.bin"}},
      // Without browse.txt, archinym.lmp still goes to slot 1 and may end up
      // first once the temporary files are gone.
      {{"x.tmp", "c.bin", "ARCHINYM.LMP"}, {"ARCHINYM.LMP", "c.bin"}},
      {{"BROWSE.TXT", "a", "b"}, {"BROWSE.TXT", "a", "b"}},
      {{"a", "b", "Browse.Txt"}, {"Browse.Txt", "b", "a"}},
      {{"archinym.lmp"}, {"archinym.lmp"}},
      {{"tmp", ".tmp", "a.tmpx"}, {"tmp", "a.tmpx"}},
      {{"a", "x.tmp", "b", "y.tmp", "c"}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    RArray<std::string> list = list_of(c.in);
    FIXLUMPORDER(list);
    EXPECT_EQ(vector_of(list), c.out);
    // When every name was dropped the array must be unallocated, not hold one empty name, since
    // code that walks its bounds would otherwise see an entry.
    EXPECT_EQ(list.allocated(), !c.out.empty());
  }
}

// ---- LUMPFILES ----

class Writer : public testing::Test {
 protected:
  // The slash belongs to the value: the writer puts the name straight after this text, as the
  // "Failed to open" message in a later test shows.
  std::string src() const { return dir.path() + "/"; }
  std::string archive() const { return dir.file("out.lmp"); }
  TempDir dir;
};

TEST_F(Writer, StoresUpperCaseNamesWithTheirSizesAndData) {
  write_file(dir.file("attack.bin"), std::string(300, 'a'));
  write_file(dir.file("Mixed_Case-1.Txt"), "hello");
  write_file(dir.file("empty"), "");
  std::string log = stdout_of([&] {
    EXPECT_EQ(LUMPFILES(list_of({"attack.bin", "Mixed_Case-1.Txt", "empty"}), archive(), src()), "");
  });
  EXPECT_EQ(log, "");
  // The lengths are spelled out because the literals contain zero bytes. ATTACK.BIN is 10 bytes of
  // name, a zero and 4 bytes of size, which makes 15, and 00 00 2C 01 is 300. An empty file still
  // gets a full header with size 0.
  EXPECT_EQ(read_file(archive()),
            std::string("ATTACK.BIN\0\x00\x00\x2C\x01", 15) + std::string(300, 'a') +
                std::string("MIXED_CASE-1.TXT\0\0\0\x05\0hello", 26) + std::string("EMPTY\0\0\0\0\0", 10));
}

TEST_F(Writer, EmptyListWritesAnEmptyArchive) {
  // Old contents are put there first to show that the archive is emptied even when there is no
  // lump to write.
  write_file(archive(), "old contents");
  EXPECT_EQ(LUMPFILES(list_of({}), archive(), src()), "");
  EXPECT_EQ(read_file(archive()), "");
}

TEST_F(Writer, SkipsNamesItCannotStore) {
  // 47 and 4 bytes make 51, one over the limit; the next name is exactly 50 and has to be stored.
  const std::string long_name = std::string(47, 'n') + ".bin";  // 51 bytes
  const std::string longest = std::string(46, 'n') + ".bin";    // 50 bytes
  for (const std::string& n : {std::string("foo bar.txt"), std::string("a~b.bin"), long_name, longest,
                               std::string("ok.bin"), std::string("caf\xE9")})
    write_file(dir.file(n), "x");
  std::string log = stdout_of([&] {
    // The result stays empty because a name that cannot be stored is only logged and passed over.
    // That differs from an input file that cannot be opened, which ends the loop and gives an
    // error text.
    EXPECT_EQ(LUMPFILES(list_of({"foo bar.txt", "a~b.bin", long_name, longest, "ok.bin", "caf\xE9"}),
                        archive(), src()),
              "");
  });
  EXPECT_EQ(log,
            "lumpfiles: bad lump name 'FOO BAR.TXT'. Ignoring and continuing\n"
            "lumpfiles: bad lump name 'A~B.BIN'. Ignoring and continuing\n"
            "lumpfiles: bad lump name '" + UCASE(long_name) + "'. Ignoring and continuing\n"
            "lumpfiles: bad lump name 'CAF\xE9'. Ignoring and continuing\n");
  EXPECT_EQ(read_file(archive()), record(UCASE(longest), "x") + record("OK.BIN", "x"));
}

TEST_F(Writer, NameRuleIsTheWritersCharacterSet) {
  // This is the stricter rule of the writer: letters, digits and a few marks, 1 to 50 bytes. It
  // refuses a space or "~", which the extractor accepts in archives made elsewhere. Three dots
  // pass here although lump_name_kept_by_windows refuses them, so the two rules cannot stand in
  // for each other.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"abc.def", true},   {"A-B_C.9", true},   {"", false},
      {".", false},        {"..", false},       {"...", true},
      {"a b", false},      {"a~b", false},      {"a/b", false},
      {"a\\b", false},     {"a:b", false},      {std::string(50, 'x'), true},
      {std::string(51, 'x'), false},            {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(lumpfiles_name_ok(c.name), c.ok) << c.name;
}

// Only an ASCII letter and ":" make a drive prefix; other bytes before
// ":" are an ordinary name.
TEST(LumpNameRule, ADrivePrefixIsALetterAndAColon) {
  // "@", "[", "`" and "{" are the bytes directly before and after the ranges A-Z and a-z, so they
  // catch a range check that is off by one. In "ab:x" the colon is third, and no drive prefix is
  // seen.
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"C:x", false}, {"a:x", false}, {"z:", false}, {"A:b", false}, {"Z:b", false},
      {"1:x", true},  {"@:x", true},  {"[:x", true}, {"`:x", true},  {"{:x", true},
      {"ab:x", true}, {":x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(lump_name_safe(c.name), c.safe) << c.name;
}

// The names Windows would change or send elsewhere, decided alike on every
// system (only Windows refuses to extract them): devices with and without
// an extension, in any letter case, with any port digit, against names
// that only look like them.
TEST(LumpNameRule, NamesWindowsWouldChangeOrSendElsewhere) {
  // Only the part before the first dot decides whether a name is a device, so "nul.a.b" is refused
  // and "console" is not. A port takes exactly one digit: "com1" is refused, "com10" kept. The
  // bytes B9, B2 and B3 count as such digits, while B1 does not.
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {"a.bin", true},       {"colon:x", false},     {"star*.bin", false},  {"q?", false},
      {"pipe|", false},      {"lt<", false},         {"gt>", false},        {"quote\"", false},
      {"dot.", false},       {"...", false},         {"space ", false},     {"dot.x", true},
      {"con", false},        {"PRN.txt", false},     {"Aux", false},        {"nul.a.b", false},
      {"console", true},     {"nul_", true},         {"nu", true},          {"conx.txt", true},
      {"com1", false},       {"COM9.bin", false},    {"lpt0", false},       {"Lpt5.txt", false},
      {"com\xB9", false},    {"lpt\xB2.bin", false}, {"com\xB3", false},    {"lpt\xB1", true},
      {"com10", true},       {"coma", true},         {"lpt_", true},        {"lp1", true},
      {"xcom1", true},       {"cot1", true},         {"lpu1", true},        {"com1x.bin", true},
  };
  for (const Case& c : cases) EXPECT_EQ(lump_name_kept_by_windows(c.name), c.kept) << c.name;
}

TEST_F(Writer, MissingInputStopsTheLoop) {
  write_file(dir.file("a.bin"), "A");
  write_file(dir.file("c.bin"), "C");
  std::string result = LUMPFILES(list_of({"a.bin", "missing.bin", "c.bin"}), archive(), src());
  EXPECT_EQ(result, "Failed to open " + src() + "MISSING.BIN for lumping");
  // c.bin exists but comes after the missing file, so it is not stored. The record written before
  // the failure stays in the archive, and a caller has to look at the result to know that the
  // archive is incomplete.
  EXPECT_EQ(read_file(archive()), record("A.BIN", "A"));
}

TEST_F(Writer, UnwritableArchiveIsReportedAndLogged) {
  std::string result;
  // The destination is a folder, which cannot be opened as a file for writing. The empty list
  // shows that the failure comes from opening the archive and not from any lump.
  std::string log = stdout_of([&] { result = LUMPFILES(list_of({}), dir.path(), src()); });
  EXPECT_EQ(result, "Could not write to destination file " + dir.path());
  EXPECT_EQ(log, "lumpfiles: Could not write to destination file " + dir.path() + "\n");
}

TEST_F(Writer, LargeInputIsCopiedInFull) {
  const std::string big = lumptest::pattern(100000, 7);  // several copy chunks
  write_file(dir.file("big.dat"), big);
  EXPECT_EQ(LUMPFILES(list_of({"big.dat"}), archive(), src()), "");
  EXPECT_EQ(read_file(archive()), record("BIG.DAT", big));
}

// The writer that hands its pieces to a sink: what it was meant to write is
// checked against what the sink took, so an input that shrinks while it is
// lumped fails the archive. The largest input a lump can hold (2 GiB less one
// byte, sparse) is lumped; here it shrinks to nothing once its size field is
// out, so that the test does not read 2 GiB.
TEST_F(Writer, TheLargestInputIsLumpedAndOneThatShrinksFailsTheArchive) {
  write_file(dir.file("a.bin"), "A");
  write_file(dir.file("big.bin"), "");
  // Growing the file this way writes no data. INT32_MAX is the largest length the signed size
  // field can carry; one byte more would be read back as a negative size.
  std::filesystem::resize_file(dir.file("big.bin"), INT32_MAX);
  std::string taken;
  const std::string result = lumpfiles_to(list_of({"a.bin", "big.bin"}), src(), [&](const void* data, size_t len) {
    taken.append(static_cast<const char*>(data), len);
    // The record of A.BIN is 5+1+4+1 = 11 bytes and the header of BIG.BIN is 8+4 = 12, so at 23
    // bytes the size has been handed over but no data yet. This relies on the sink getting the
    // header apart from the data. The message then counts 23 + 2147483647 = 2147483670 bytes as
    // due.
    if (taken.size() == 11 + 12) std::filesystem::resize_file(dir.file("big.bin"), 0);
  });
  EXPECT_EQ(result, "lumpfiles failed: Tried to write 2147483670 bytes, but actually wrote 23 (an input file "
                    "changed meanwhile)");
  EXPECT_EQ(taken, record("A.BIN", "A") + std::string("BIG.BIN\0", 8) + size_field(INT32_MAX));

  // The same sink with an input that keeps its size gives no error, so the failure above comes
  // from the byte count alone.
  taken.clear();
  EXPECT_EQ(lumpfiles_to(list_of({"a.bin"}), src(), [&](const void* data, size_t len) {
              taken.append(static_cast<const char*>(data), len);
            }),
            "");
  EXPECT_EQ(taken, record("A.BIN", "A"));
}

// A failed write is a run-time error: the process ends with the abort
// message.
int failing_write(RtFile*, const void*, size_t) { return RTERR_FILE_IO; }

TEST_F(Writer, FailedWriteIsARunTimeError) {
  write_file(dir.file("a.bin"), "A");
  // The replaced write operation is not put back, because the statement is expected to end its
  // process with code 1.
  PK_EXPECT_EXIT(
      {
        rt_file_ops.write = failing_write;
        LUMPFILES(list_of({"a.bin"}), archive(), src());
      },
      testing::ExitedWithCode(1), "runtime error 3");
}

// ---- ISLUMPFILE ----

TEST(IsLumpFile, Cases) {
  // One name is stored in upper case and one in lower case. Both are found by masks in either
  // case, although MATCHMASK itself compares bytes exactly, so the letter case is evened out
  // before the match.
  const std::string two = record("ATTACK.BIN", "xyz") + record("b.txt", "12");
  // The walk ends at the first match or the first defect, whichever comes first, so "a.b" behind a
  // bad name is not found, while a matching name counts without a look at what follows. A negative
  // size is refused with the same message as one that is too large. A header cut off by the end of
  // the archive gives NO without any message.
  struct Case {
    std::string archive;
    std::string mask;
    bool found;
    std::string log;  // with ARCHIVE standing for the archive's path
  } cases[] = {
      {two, "attack.bin", true, ""},
      {two, "ATTACK.BIN", true, ""},
      {two, "b.txt", true, ""},
      {two, "*.txt", true, ""},
      {two, "c.txt", false, ""},
      {two, "", true, ""},
      {"", "", false, ""},
      // An empty name, "." and ".." are no file names: a defect.
      {record("", "") + record("a.b", ""), "a.b", false, "corrupt lump file ARCHIVE : unallowable lump name ''\n"},
      {record("..", "") + record("a.b", ""), "a.b", false, "corrupt lump file ARCHIVE : unallowable lump name '..'\n"},
      {record("sp ace~.x", "") , "sp ace~.x", true, ""},
      {record(std::string(50, 'a'), "") + record("a.b", ""), std::string(50, 'a'), true, ""},
      {record(std::string(51, 'a'), "") + record("a.b", ""), "a.b", false,
       "islumpfile: corrupt lump file ARCHIVE : lump name too long: '" + std::string(51, 'a') + "'\n"},
      {record("bad:name", "") + record("a.b", ""), "a.b", false,
       "corrupt lump file ARCHIVE : unallowable lump name 'bad:name'\n"},
      {std::string("a.b\0", 4) + size_field(1000) + "x", "a.b", false,
       "ARCHIVE: corrupt lump size 1000 exceeds source size 9\n"},
      // The size is only checked against the archive's length.
      {std::string("a.b\0", 4) + size_field(9) + "x", "a.b", true, ""},
      {std::string("a.b\0", 4) + size_field(0x80000000u), "a.b", false,
       "ARCHIVE: corrupt lump size -2147483648 exceeds source size 8\n"},
      {std::string("a.b\0", 4), "a.b", false, ""},  // a header without a size field
      {record("x", "1") + "a.b", "a.b", false, ""},  // a name cut off by the end
  };
  TempDir dir;
  const std::string path = dir.file("arch.lmp");
  for (const Case& c : cases) {
    write_file(path, c.archive);
    int32_t found = NO;
    std::string log = stdout_of([&] { found = ISLUMPFILE(path, c.mask); });
    EXPECT_EQ(found, c.found ? YES : NO) << c.mask;
    std::string expected_log = c.log;
    // Puts the path in for each ARCHIVE in the text. The search starts from the front every time,
    // so it ends only as long as the path does not contain that word itself.
    for (size_t at; (at = expected_log.find("ARCHIVE")) != std::string::npos;)
      expected_log.replace(at, 7, path);
    EXPECT_EQ(log, expected_log) << c.mask;
  }
}

TEST(IsLumpFile, MissingArchiveIsLogged) {
  TempDir dir;
  std::string log = stdout_of([&] { EXPECT_EQ(ISLUMPFILE(dir.file("none"), "x"), NO); });
  EXPECT_EQ(log, "islumpfile: Can't open " + dir.file("none") + "\n");
}

}  // namespace

// ---- Extraction ----

namespace extraction {

using lumptest::files_in;
using Files = std::map<std::string, std::string>;

// The archive lies beside out/ and not in it, so a listing of out/ shows nothing but what was
// extracted. extract() writes the archive anew on each call but does not empty out/; tests that
// run several archives clear the folder themselves.
class Extract : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(out()); }
  std::string archive() const { return dir.file("game.rpg"); }
  std::string out() const { return dir.file("out"); }
  // Extracts into out/ and answers the result; the standard output lands
  // in `printed`.
  std::string extract(const std::string& bytes, const std::string& mask = "", int32_t verbose = NO,
                      int32_t showerrors = NO) {
    write_file(archive(), bytes);
    std::string result;
    // The last two arguments are in the opposite order to the helper's own parameters: showerrors
    // comes before verbose here. Both are plain int32_t, so swapping them by mistake would
    // compile.
    printed = stdout_of([&] { result = UNLUMPFILE_INTERNAL(archive(), mask, out(), showerrors, verbose); });
    return result;
  }
  TempDir dir;
  std::string printed;
};

TEST_F(Extract, WritesEveryLumpUnderItsLowerCaseName) {
  const std::string big = lumptest::pattern(40000, 9);
  EXPECT_EQ(extract(record("ATTACK.BIN", "abc") + record("big.dat", big) + record("Empty", "")), "");
  EXPECT_EQ(files_in(out()), (Files{{"attack.bin", "abc"}, {"big.dat", big}, {"empty", ""}}));
  EXPECT_EQ(printed, "");
}

TEST_F(Extract, VerboseListsEveryLumpWithItsDataPosition) {
  extract(record("ATTACK.BIN", "abc") + record("b.txt", "12"), "b.txt", YES);
  // Positions count from 1. The header of ATTACK.BIN is 10+1+4 = 15 bytes, so its data is at 16;
  // the record ends after 18 bytes and the 10-byte header of b.txt puts its data at 29. The first
  // lump is listed although the mask does not pick it.
  EXPECT_EQ(printed,
            "lump 'ATTACK.BIN'\t at 16\t len 3\t (renamed to 'attack.bin')\n"
            "lump 'b.txt'\t at 29\t len 2\n");
  EXPECT_EQ(files_in(out()), (Files{{"b.txt", "12"}}));
}

TEST_F(Extract, MasksPickLumps) {
  // The two spellings of attack.bin carry different data, so the contents of the one output file
  // tell which lump was written.
  const std::string arch = record("attack.bin", "first") + record(".bin", "dot") +
                           record("x.txt", "t") + record("ATTACK.BIN", "second") + record("y.bin", "y");
  struct Case {
    std::string mask;
    Files files;
  } cases[] = {
      // Without wildcards only the first match is extracted, then the walk ends.
      {"attack.bin", {{"attack.bin", "first"}}},
      {"ATTACK.BIN", {{"attack.bin", "first"}}},
      // ATTACK.BIN differs from attack.bin only in case: the first stays.
      {"*.bin", {{"attack.bin", "first"}, {"y.bin", "y"}}},  // .bin has nothing before the dot
      {"?.*", {{"x.txt", "t"}, {"y.bin", "y"}}},
      {"nothing", {}},
      {"", {{"attack.bin", "first"}, {".bin", "dot"}, {"x.txt", "t"}, {"y.bin", "y"}}},
  };
  for (const Case& c : cases) {
    // Files of the row before would otherwise still be in the folder and be taken for results of
    // this mask.
    std::filesystem::remove_all(out());
    std::filesystem::create_directory(out());
    EXPECT_EQ(extract(arch, c.mask), "") << c.mask;
    EXPECT_EQ(files_in(out()), c.files) << c.mask;
  }
}

// Lump names are lower-cased into file names: of two that differ only in
// case the first is written and the second named as skipped, on every
// system. The same name twice is the same lump written again.
TEST_F(Extract, NamesDifferingOnlyInCaseKeepTheFirst) {
  const std::string arch = record("Song.QMU", "first") + record("x.bin", "x") +
                           record("SONG.qmu", "second") + record("song.qmu", "third") +
                           record("Song.QMU", "again");
  EXPECT_EQ(extract(arch), "");
  EXPECT_EQ(files_in(out()), (Files{{"song.qmu", "again"}, {"x.bin", "x"}}));
  const std::string why = ": its name differs only in letter case from the earlier lump 'Song.QMU'\n";
  // The position given is that of the lump's data, counted from 1. The records of Song.QMU and
  // x.bin are 18 and 11 bytes, and the next header is 13, so the data of SONG.qmu is at 18+11+13+1
  // = 43. That record is 19 bytes, which puts song.qmu at 62. The last record repeats the first
  // spelling exactly, so it is written again and not reported.
  EXPECT_EQ(printed, "unlumpfile: " + archive() + " : skipping lump 'SONG.qmu' @ 43" + why +
                         "unlumpfile: " + archive() + " : skipping lump 'song.qmu' @ 62" + why);
}

TEST_F(Extract, SingleLumpModeEndsTheWalkEvenWhenTheLumpCannotBeWritten) {
  std::filesystem::create_directory(out() + "/a.bin");  // in the way
  // The defect after the lump is never reached.
  EXPECT_EQ(extract(record("a.bin", "1") + std::string("\0junk", 5), "a.bin"), "");
}

TEST_F(Extract, ProblemsStopTheWalkAndKeepWhatWasExtracted) {
  // The positions in the messages are counted from 1 and lie just past the name. After 16 bytes of
  // first.bin, a 51-byte name and its zero make 68, hence 69; an empty name makes 17, hence 18. A
  // name that runs on too long is shown with its first 64 bytes only.
  const std::string first = record("first.bin", "ok");  // 16 bytes
  const std::string n51(51, 'n');
  struct Case {
    std::string tail;
    std::string problem;
  } cases[] = {
      {record(n51, "x"), "lump name length not in range 1--50: '" + n51 + "' @ 69"},
      {record(std::string(70, 'n'), "x"),
       "lump name length not in range 1--50: '" + std::string(64, 'n') + "' @ 82"},
      {record("", "x"), "lump name length not in range 1--50: '' @ 18"},
      {record("A/B", "x"), "unallowable lump name 'a/b'"},
      {record("a\\b", "x"), "unallowable lump name 'a\\b'"},
      {record("TAB\tX", "x"), "unallowable lump name 'tab\tx'"},
      {record(".", "x"), "unallowable lump name '.'"},
      {record("..", "x"), "unallowable lump name '..'"},
      {record("../x", "x"), "unallowable lump name '../x'"},
      {record("/abs", "x"), "unallowable lump name '/abs'"},
      {record("C:x", "x"), "unallowable lump name 'c:x'"},  // a drive-relative name on Windows
      {std::string("big\0", 4) + size_field(1000) + "x", "bad lump size 1000 exceeds source size 25 (maybe the file is cut short)"},
      {std::string("neg\0", 4) + size_field(0xFFFFFFFFu) + "x", "bad lump size -1 exceeds source size 25 (maybe the file is cut short)"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(out());
    std::filesystem::create_directory(out());
    EXPECT_EQ(extract(first + c.tail), c.problem);
    // The lump before the defect was already written when the walk stopped, and it is kept.
    EXPECT_EQ(files_in(out()), (Files{{"first.bin", "ok"}})) << c.problem;
  }
  // A name such as "../x" that got through would land here, beside out/, where files_in(out())
  // does not look.
  std::vector<std::string> top;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"game.rpg", "out"})) << "nothing written outside out/";
}

TEST_F(Extract, UnusualButHarmlessNamesAreExtracted) {
  const std::string names[] = {"sp ace.txt", "caf\xC3\xA9.txt", ".hidden"};
  std::string arch;
  // Each name is also the lump's data, so contents written under the wrong name would show in the
  // comparison.
  for (const std::string& n : names) arch += record(n, n);
  EXPECT_EQ(extract(arch), "");
  Files expected;
  for (const std::string& n : names) expected[n] = n;
  EXPECT_EQ(files_in(out()), expected);
}

// Names that Windows would change (dots and spaces at the end) or send
// elsewhere (a stream of another file, a device) are harmless files on
// POSIX and unallowable on Windows.
TEST_F(Extract, NamesWindowsWouldChangeAreRefusedThereOnly) {
  // The path separator tells the systems apart at run time, so both branches are compiled
  // everywhere and each system checks its own rule.
  const bool windows = SLASH == '\\';
  for (const std::string name : {"colon:star*.bin", "...", "dot.", "space ", "con", "nul.txt",
                                 "com1.bin", "lpt9", "com0", "lpt0.txt", "com\xB9",
                                 "lpt\xB2.bin", "com\xB3.txt", "q?.bin", "pipe|.bin"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(out());
    std::filesystem::create_directory(out());
    const std::string first = record("first.bin", "ok");
    if (windows) {
      EXPECT_EQ(extract(first + record(name, "x")), "unallowable lump name '" + name + "'");
      EXPECT_EQ(files_in(out()), (Files{{"first.bin", "ok"}}));
    } else {
      EXPECT_EQ(extract(first + record(name, "x")), "");
      EXPECT_EQ(files_in(out()), (Files{{"first.bin", "ok"}, {name, "x"}}));
    }
  }
  // Names that only look like devices are files everywhere.
  EXPECT_EQ(extract(record("console.txt", "c") + record("com10", "d") + record("nul_.bin", "n") +
                    record("coma.txt", "a") + record("lpt_", "l")),
            "");
}

// An archive that ends inside a record (its name, its size or its data) was
// cut short: the record is damage, reported by name, and no part of the lump
// is left behind as if it were whole.
TEST_F(Extract, CutArchivesAreDamage) {
  const std::string first = record("a.bin", "1");  // 11 bytes
  // Sizes are checked in two steps. One larger than the whole archive is a bad size, tested
  // elsewhere; one that fits that limit but not the bytes left is a cut archive. In the second row
  // 11 + 10 bytes make an archive of 21, so a size of 21 passes the first check and is caught by
  // the second with 0 of 21 bytes there.
  struct Case {
    const char* what;
    std::string tail;
    std::string problem;
  } cases[] = {
      {"data cut short", std::string("b.bin\0", 6) + size_field(10) + "xyz",
       "the archive ends inside lump 'b.bin': 3 of its 10 bytes are there (maybe the file is cut short)"},
      {"as long as the archive", std::string("b.bin\0", 6) + size_field(21),
       "the archive ends inside lump 'b.bin': 0 of its 21 bytes are there (maybe the file is cut short)"},
      {"no data at all", std::string("B.BIN\0", 6) + size_field(1),
       "the archive ends inside lump 'b.bin': 0 of its 1 bytes are there (maybe the file is cut short)"},
      {"size cut off", std::string("b.bin\0\0\0", 8),
       "the archive ends inside the header of lump 'b.bin' (maybe the file is cut short)"},
      {"last size byte cut off", std::string("b.bin\0\0\0\0", 9),
       "the archive ends inside the header of lump 'b.bin' (maybe the file is cut short)"},
      {"header without size", std::string("b.bin\0", 6),
       "the archive ends inside the header of lump 'b.bin' (maybe the file is cut short)"},
      {"name cut off", "b.bi", "the archive ends inside the header of lump 'b.bi' (maybe the file is cut short)"},
      {"one byte", "b", "the archive ends inside the header of lump 'b' (maybe the file is cut short)"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(out());
    std::filesystem::create_directory(out());
    EXPECT_EQ(extract(first + c.tail), c.problem) << c.what;
    // b.bin must be absent altogether, even in the row where 3 of its 10 bytes could have been
    // copied.
    EXPECT_EQ(files_in(out()), (Files{{"a.bin", "1"}})) << c.what;
  }
  EXPECT_EQ(extract(""), "") << "an empty archive holds no lumps";
  EXPECT_EQ(extract(first), "");
}

TEST_F(Extract, UnwritableLumpIsSkippedAndTheWalkGoesOn) {
  // A folder with the lump's name is in the way, so no file can be put in that place.
  std::filesystem::create_directory(out() + "/a.bin");
  const std::string dest = ADD_TRAILING_SLASH(out()) + "a.bin";
  // The result is empty because it reports damage to the archive only; a lump that cannot be
  // written appears just in the printed text.
  EXPECT_EQ(extract(record("A.BIN", "aaa") + record("b.bin", "bbb")), "");
  EXPECT_EQ(printed, "unlumpfile(" + archive() + "): " + dest + " not writable, skipping\n");
  EXPECT_EQ(files_in(out()), (Files{{"b.bin", "bbb"}}));

  // With showerrors the message for the player takes the place of the log line; it is not printed
  // in addition to it.
  EXPECT_EQ(extract(record("A.BIN", "aaa") + record("b.bin", "bbb"), "", NO, YES), "");
  EXPECT_EQ(printed, "Could not unlump " + dest + " (file not writeable) from " + archive() +
                         ". Some game data will be missing.\n");
}

FilterActionEnum refuse_a_bin(const std::string& name, int, int) {
  // Compares the end of the name, so a full path is caught as well as a bare one. The length test
  // has to come first: for a shorter name size() - 5 would wrap round and substr would throw.
  return name.size() >= 5 && name.substr(name.size() - 5) == "a.bin" ? DENY : DONT_HOOK;
}

// A lump the open filter refuses is not writable: skipped, and the walk goes on.
TEST_F(Extract, LumpTheOpenFilterRefusesIsSkipped) {
  const std::string dest = ADD_TRAILING_SLASH(out()) + "a.bin";
  set_OPEN_hook(refuse_a_bin, true, true, nullptr);
  const std::string result = extract(record("A.BIN", "aaa") + record("b.bin", "bbb"));
  // The filter applies to the whole process, so it is taken off before anything is checked; later
  // tests would otherwise be refused their own a.bin.
  set_OPEN_hook(nullptr, true, true, nullptr);
  EXPECT_EQ(result, "");
  EXPECT_EQ(printed, "unlumpfile(" + archive() + "): " + dest + " not writable, skipping\n");
  EXPECT_EQ(files_in(out()), (Files{{"b.bin", "bbb"}}));
}

TEST_F(Extract, NeverWritesOverTheArchiveItself) {
  const std::string arch = record("game.rpg", "would truncate") + record("b.bin", "bbb");
  write_file(archive(), arch);
  std::string result;
  // The target is the folder the archive lies in, so the lump game.rpg leads back to the file
  // being read. extract() is not used because it is bound to out/.
  printed = stdout_of([&] { result = UNLUMPFILE_INTERNAL(archive(), "", dir.path(), NO, NO); });
  EXPECT_EQ(result, "");
  EXPECT_EQ(read_file(archive()), arch);
  EXPECT_EQ(read_file(dir.file("b.bin")), "bbb");
  EXPECT_EQ(printed, "unlumpfile(" + archive() + "): " + dir.path() + SLASH + "game.rpg not writable, skipping\n"
                     "(file already exists)\n");
}

// An archive the file layer hands back from its lazily closed files is read
// from wherever its last reader left it.
TEST_F(Extract, ArchiveReusedFromALazyClose) {
  const std::string arch = record("a.bin", lumptest::pattern(70000, 1)) + record("b.bin", "bb");
  write_file(archive(), arch);
  int fh;
  ASSERT_EQ(OPENFILE(archive(), FOR_BINARY | ACCESS_READ, fh), 0);
  // Leaves the file in the middle of the data of a.bin. A walk that did not go back to the start
  // would take those bytes for a lump header.
  file_get_byte(fh, 50000);
  lazyclose(fh);
  EXPECT_EQ(UNLUMPFILE_INTERNAL(archive(), "", out(), NO, NO), "");
  EXPECT_EQ(files_in(out()), (Files{{"a.bin", lumptest::pattern(70000, 1)}, {"b.bin", "bb"}}));
  close_lazy_files();
}

TEST_F(Extract, NeverWritesOverTheArchiveThroughALink) {
  const std::string arch = record("alias.bin", "would truncate") + record("b.bin", "bbb");
  write_file(archive(), arch);
  // The link has another name and another folder than the archive, so comparing paths as text
  // would not reveal that both are the same file.
  if (!lumptest::try_symlink(archive(), out() + "/alias.bin"))
    GTEST_SKIP() << "no symbolic links on this system";
  printed = stdout_of([&] { EXPECT_EQ(UNLUMPFILE_INTERNAL(archive(), "", out(), NO, NO), ""); });
  EXPECT_EQ(read_file(archive()), arch);
  EXPECT_EQ(read_file(out() + "/b.bin"), "bbb");
}

// Lumps are written under a temporary name beside their place and renamed
// over whatever is there: a link planted under a lump's name is replaced,
// never written through.
TEST_F(Extract, PlantedLinksAreReplacedNotFollowed) {
  write_file(dir.file("victim"), "keep me");
  if (!lumptest::try_symlink(dir.file("victim"), out() + "/a.bin"))
    GTEST_SKIP() << "no symbolic links on this system";
  // The target of this link does not exist. Writing through the link would create it, which the
  // check for "nowhere" below would notice.
  ASSERT_TRUE(lumptest::try_symlink(dir.file("nowhere"), out() + "/b.bin"));  // dangling
  EXPECT_EQ(extract(record("a.bin", "new a") + record("b.bin", "new b")), "");
  EXPECT_EQ(read_file(dir.file("victim")), "keep me");
  EXPECT_FALSE(pk_test::file_exists(dir.file("nowhere")));
  EXPECT_FALSE(std::filesystem::is_symlink(out() + "/a.bin"));
  EXPECT_EQ(files_in(out()), (Files{{"a.bin", "new a"}, {"b.bin", "new b"}}));
  std::vector<std::string> top;
  for (const auto& e : std::filesystem::directory_iterator(out())) top.push_back(e.path().filename().string());
  EXPECT_EQ(top.size(), 2u) << "no temporary file left";
}

TEST_F(Extract, MissingArchive) {
  EXPECT_EQ(UNLUMPFILE_INTERNAL(dir.file("none"), "", out(), NO, NO), "Can't open file");
  // UNLUMP answers YES here, as it does for the corrupt archive in the next test, so its result
  // does not tell whether the lumps were extracted. The text from UNLUMPFILE_INTERNAL does.
  EXPECT_EQ(UNLUMP(dir.file("none"), out(), NO, NO), YES);
}

TEST_F(Extract, UnlumpFileReportsCorruption) {
  write_file(archive(), record("ok.bin", "1") + record("", "x"));
  std::string log = stdout_of([&] { UNLUMPFILE(archive(), "", out(), NO, NO); });
  EXPECT_EQ(log, archive() + " appears to be corrupt: lump name length not in range 1--50: '' @ 14\n");
  const std::string saved_address = LUMPFILE_HELP_ADDRESS;
  LUMPFILE_HELP_ADDRESS = "https://help.example/corrupt";
  // With showerrors the same problem is followed by advice that ends in the help address. The
  // global address is put back before the output is checked.
  log = stdout_of([&] { EXPECT_EQ(UNLUMP(archive(), out(), YES, NO), YES); });
  LUMPFILE_HELP_ADDRESS = saved_address;
  EXPECT_EQ(log, archive() +
                     " appears to be corrupt: lump name length not in range 1--50: '' @ 14\n"
                     "It might be possible to ignore this error, or to fix this file by running the "
                     "'unlump' tool with the --recover argument. Otherwise, email the developers for "
                     "help. See https://help.example/corrupt\n");
  EXPECT_EQ(files_in(out()), (Files{{"ok.bin", "1"}}));
}

TEST_F(Extract, WriterAndExtractorRoundTrip) {
  std::filesystem::create_directory(dir.file("src"));
  Files files;
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    std::string name = "File_" + std::to_string(i) + (i % 3 ? ".Bin" : ".txt");
    // The lengths run from 0 to 29 * 997 = 28913 bytes, so an empty lump is part of the round
    // trip, and each file has its own seed.
    std::string data = lumptest::pattern(static_cast<size_t>(i * 997), static_cast<uint32_t>(i));
    write_file(dir.file("src/" + name), data);
    names.push_back(name);
    // The writer stores upper-case names and the extractor writes lower-case ones, so the mixed
    // case of the source files is not restored.
    files[LCASE(name)] = data;
  }
  EXPECT_EQ(LUMPFILES(list_of(names), archive(), dir.file("src/")), "");
  EXPECT_EQ(UNLUMPFILE_INTERNAL(archive(), "", out(), YES, NO), "");
  EXPECT_EQ(files_in(out()), files);
}

// ---- COPYLUMP ----

TEST_F(Extract, CopyLumpFromAnArchive) {
  write_file(archive(), record("ATTACK.BIN", "atk") + record("b.txt", "b"));
  std::string log = stdout_of([&] {
    COPYLUMP(archive(), "Attack.Bin", out(), NO);
    COPYLUMP(archive(), "missing.bin", out(), NO);  // silently not there
  });
  EXPECT_EQ(log, "");
  EXPECT_EQ(files_in(out()), (Files{{"attack.bin", "atk"}}));
}

TEST_F(Extract, CopyLumpFromAnArchiveShowsCorruptionUnlessIgnoringMissingLumps) {
  write_file(archive(), record("a.bin", "a") + record("", "x"));
  // No lump has this name, so the search runs on past a.bin and meets the empty name behind it.
  std::string log = stdout_of([&] { COPYLUMP(archive(), "z.bin", out(), NO); });
  // Looking backwards from position 0 can only match at the start, so this tests the beginning of
  // the text and leaves the wording of the advice open.
  EXPECT_EQ(log.rfind(archive() + " appears to be corrupt: lump name length not in range 1--50: '' @ 13\nIt might", 0), 0u)
      << log;
  // Ignoring missing lumps drops the advice but not the report of the damage.
  log = stdout_of([&] { COPYLUMP(archive(), "z.bin", out(), YES); });
  EXPECT_EQ(log, archive() + " appears to be corrupt: lump name length not in range 1--50: '' @ 13\n");
}

TEST_F(Extract, CopyLumpFromLooseFilesInAnyCase) {
  std::filesystem::create_directory(dir.file("loose"));
  write_file(dir.file("loose/Browse.TXT"), "browse");
  // A folder may be given in place of an archive. The file is found although its letter case
  // differs, and the copy gets the lower-case name.
  COPYLUMP(dir.file("loose"), "browse.txt", out(), NO);
  EXPECT_EQ(files_in(out()), (Files{{"browse.txt", "browse"}}));
  std::string log = stdout_of([&] { COPYLUMP(dir.file("loose"), "missing.bin", out(), YES); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(files_in(out()).size(), 1u);
  log = stdout_of([&] { COPYLUMP(dir.file("loose"), "missing.bin", out(), NO); });
  EXPECT_NE(log, "") << "the failed copy is reported";
  EXPECT_EQ(files_in(out()).size(), 1u);
}

// Names of 1 to 50 bytes are lump names: the longest is extracted too.
TEST(ExtractNames, AFiftyByteNameIsExtracted) {
  TempDir dir;
  const std::string name(50, 'n');
  write_file(dir.file("game.rpg"), record(name, "1"));
  UnlumpReport report;
  EXPECT_EQ(unlumpfile_walk(dir.file("game.rpg"), "", dir.path(), NO, NO, YES, &report), "");
  EXPECT_EQ(read_file(dir.file(name)), "1");
}

// An output whose bytes do not reach its file when it is closed is no lump:
// the reason is given and nothing is left in the folder.
RtFileOps g_plain_ops;
// Closes the file for real first, so that its number and handle are released, and only then
// reports an error, as when the last bytes cannot be stored.
int close_and_fail(RtFile* f) {
  g_plain_ops.close(f);
  return RTERR_FILE_IO;
}

TEST(ExtractFileNumbers, AnOutputThatFailsToCloseLeavesNothing) {
  TempDir dir;
  write_file(dir.file("game.rpg"), record("a.bin", "abc"));
  std::filesystem::create_directory(dir.file("out"));
  int lf;
  ASSERT_EQ(OPENFILE(dir.file("game.rpg"), FOR_BINARY | ACCESS_READ, lf), 0);
  file_seek(lf, 12);  // the data of a.bin
  // The plain operations must be saved before the table is changed, because close_and_fail calls
  // through them.
  g_plain_ops = rt_file_ops;
  rt_file_ops.close = close_and_fail;
  const std::string why = extract_lump_quietly(lf, dir.file("game.rpg"), dir.file("out/a.bin"), 3);
  // Put back before the archive is closed, since that close would otherwise fail as well.
  rt_file_ops = g_plain_ops;
  rt_file_close(lf);
  EXPECT_EQ(why, "its bytes could not be written");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
}

// With every file number taken but the one the archive needs, a lump
// cannot be written and says why; the walk goes on.
TEST(ExtractFileNumbers, NoFreeFileNumberIsAReason) {
  TempDir dir;
  write_file(dir.file("game.rpg"), record("a.bin", "a") + record("b.bin", "b"));
  write_file(dir.file("held"), "");
  std::vector<int> held;
  // Opens the same file again and again until no number is free; 0 is the answer for "none left".
  while (rt_file_free() != 0) {
    int fh;
    ASSERT_EQ(OPENFILE(dir.file("held"), FOR_BINARY | ACCESS_READ, fh), 0);
    held.push_back(fh);
  }
  // Gives back exactly one number. The archive takes it, and nothing remains for the output of a
  // lump.
  rt_file_close(held.back());
  held.pop_back();
  UnlumpReport report;
  const std::string what = unlumpfile_walk(dir.file("game.rpg"), "", dir.path(), NO, NO, YES, &report);
  // All numbers are released before the checks, so a failed assertion does not leave the table
  // full for the tests that follow.
  for (int fh : held) rt_file_close(fh);
  EXPECT_EQ(what, "");
  ASSERT_EQ(report.unwritten.size(), 2u);
  EXPECT_EQ(report.unwritten[0].reason, "no free file number");
  EXPECT_EQ(report.unwritten[1].reason, "no free file number");
  EXPECT_FALSE(pk_test::file_exists(dir.file("a.bin")));
  EXPECT_FALSE(pk_test::file_exists(dir.file("b.bin")));
}

}  // namespace extraction
