// Settings files: the line matcher, reading and writing settings in line
// lists and files, number forms, refused settings, and the replacement of
// the whole file (leftovers, read-only files, lazily closed handles, and a
// write that fails half-way leaving the old file). ini_posix_test.cpp has
// permission bits, links and unreadable names.
#include "pelikram/files/ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/wholefile.h"
#include "pelikram/runtime/rt_file.h"
#include "support/death.h"
#include "support/sys.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Expected output is compared as a whole string, so the padding after the colon counts. kBug is
// what the empty-key refusals print, kError what the line-break refusals print.
const std::string kError = "ERROR:        ";
const std::string kBug = "(BUG)         ERROR:        ";

// Builds a line list whose first index is 0, which makes the line numbers expected below
// zero-based. Cases that need another lower bound construct the RArray directly.
RArray<std::string> list(std::initializer_list<std::string> lines) {
  return RArray<std::string>(0, lines);
}

// ---- the line matcher ----

TEST(IniKeyMatch, WhichLinesSetTheKey) {
  struct Case {
    const char* text;
    const char* key;
    bool match;
    // Ignored when match is false, because the test then expects the output argument to be left
    // alone.
    const char* value;
  } cases[] = {
      {"volume=5", "volume", true, "5"},
      {"VOLUME = 5", "volume", true, "5"},
      {"volume   =5", "volume", true, "5"},
      {"Volume = 5", "VOLUME", true, "5"},
      {"key=Mixed Case", "KEY", true, "Mixed Case"},
      {"volume2 = 5", "volume", false, ""},
      {" volume = 5", "volume", false, ""},
      {"volume", "volume", false, ""},
      {"volume 5", "volume", false, ""},
      {"volume\t= 5", "volume", false, ""},  // only spaces before "="
      {"vol", "volume", false, ""},
      {"", "volume", false, ""},
      {"name =  Bob  ", "name", true, "Bob"},
      {"name: Bob", "name", false, ""},
      {"key =", "key", true, ""},
      {"key =    ", "key", true, ""},
      {"key=\ttab\t", "key", true, "\ttab\t"},  // tabs stay
      {"key = a = b", "key", true, "a = b"},
      {"=x", "", true, "x"},
      {"  = x", "", true, "x"},
      {"a=x", "", false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " / " + k.key);
    // A marker no case yields as a value. It tells "not written" from "written as empty": "key ="
    // must turn it into "", while "volume 5" must leave it as it is.
    std::string value = "untouched";
    EXPECT_EQ(INI_KEY_MATCH(k.text, k.key, value), k.match ? YES : NO);
    EXPECT_EQ(value, k.match ? k.value : "untouched");
  }
}

// ---- line lists ----

TEST(IniLines, ReadTakesTheFirstLineThatSetsTheKey) {
  // linenum is the index in the array, not a count from its first line. In the list that starts at
  // -1, "k = v" is the second line but is reported as 0.
  struct Case {
    RArray<std::string> lines;
    const char* key;
    std::string value;
    int32_t linenum;
  } cases[] = {
      {list({"a = 1", "b = 2", "A = 3"}), "a", "1", 0},
      {list({"x", "b = 2", "a = 3"}), "a", "3", 2},
      {list({"a: 1", "ab = 2"}), "a", "default", -1},
      {RArray<std::string>(-1, {"", "k = v"}), "k", "v", 0},
      {RArray<std::string>(), "k", "default", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    // Neither a line found by the cases nor the -1 for "not found", so a call that forgets to set
    // linenum shows up.
    int32_t linenum = 99;
    EXPECT_EQ(READ_INI_STR(k.lines, k.key, "default", linenum), k.value);
    EXPECT_EQ(linenum, k.linenum);
  }
}

// The matcher itself accepts an empty key, and "= x" would match it with the value "x". The
// refusal therefore has to come from the read and write functions before they look at the lines,
// and the list holds such a line to prove it.
TEST(IniLines, EmptyKeyIsABug) {
  int32_t linenum = 99;
  CaptureStdout();
  EXPECT_EQ(READ_INI_STR(list({"= x"}), "", "dflt", linenum), "dflt");
  EXPECT_EQ(GetCapturedStdout(), kBug + "READ_INI_STR: Can't read empty key from ini file\n");
  EXPECT_EQ(linenum, -1);
  RArray<std::string> lines = list({"= x"});
  CaptureStdout();
  WRITE_INI_VALUE(lines, "", "y");
  EXPECT_EQ(GetCapturedStdout(), kBug + "WRITE_INI_VALUE: Can't write empty key to ini file\n");
  EXPECT_EQ(lines, list({"= x"}));
}

// A line that is replaced is rebuilt from the caller's spelling of the key, with one space on each
// side of "=": writing "Width" over "width=320" gives "Width = 640". Only when no line matches is
// one added, at the end, and an empty value still writes "k = ".
TEST(IniLines, WriteReplacesEveryLineOrAppends) {
  struct Case {
    RArray<std::string> before;
    const char* key;
    const char* value;
    RArray<std::string> after;
  } cases[] = {
      {list({"[Display]", "width=320", ";comment"}), "Width", "640",
       list({"[Display]", "Width = 640", ";comment"})},
      {list({"a = 1", "x", "A=2"}), "a", "3", list({"a = 3", "x", "a = 3"})},
      {list({"ab = 1"}), "a", "2", list({"ab = 1", "a = 2"})},
      {RArray<std::string>(-1, {""}), "k", "v", RArray<std::string>(-1, {"", "k = v"})},
      {RArray<std::string>(), "k", "", list({"k = "})},
  };
  // Not const, since the write changes k.before in place.
  for (Case& k : cases) {
    SCOPED_TRACE(k.key);
    WRITE_INI_VALUE(k.before, k.key, k.value);
    EXPECT_EQ(k.before, k.after);
  }
}

// A break inside a key or value would come back as a separate line on the next read, so "one\ntwo
// = 2" would plant a setting named "two". A lone CR counts as a break too. The list already holds
// "k", which shows that the refusal precedes any replacement.
TEST(IniLines, LineBreaksInASettingAreRefused) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"k", "one\ntwo = 2"},
      {"k", "one\r\nadmin = 1"},
      {"k", "cr\r"},
      {"k\nx", "v"},
  };
  for (const Case& k : cases) {
    RArray<std::string> lines = list({"k = old"});
    CaptureStdout();
    WRITE_INI_VALUE(lines, k.key, k.value);
    EXPECT_EQ(GetCapturedStdout(),
              kError + "WRITE_INI_VALUE: Can't write a line break in the setting " + k.key + "\n");
    EXPECT_EQ(lines, list({"k = old"}));
  }
}

// ---- files ----

class IniFile : public testing::Test {
 protected:
  // Runs before dir is destroyed, so no lazily closed handle is still open on a file in the
  // directory by then.
  void TearDown() override { close_lazy_files(); }
  // Returns the full path. ReadingNumbers calls this once per case under the same name and relies
  // on the earlier contents being replaced.
  std::string make(const std::string& content, const std::string& name = "s.ini") {
    write_file(dir.file(name), content);
    return dir.file(name);
  }
  TempDir dir;
};

TEST_F(IniFile, WriteReplacesTheLineAndEndsLinesInCrLf) {
  const std::string f = make("[Display]\r\nwidth=320\r\n;comment\r\n");
  WRITE_INI_VALUE(f, "Width", "640");
  EXPECT_EQ(read_file(f), "[Display]\r\nWidth = 640\r\n;comment\r\n");
  // A file with LF line ends reads the same and is written with CR LF.
  const std::string g = make("a=1\nb=2", "lf.ini");
  EXPECT_EQ(READ_INI_STR(g, "b", ""), "2");
  WRITE_INI_VALUE(g, "a", "9");
  // Only the line that was set is respelled: "b=2" keeps its form, but gains the line end it
  // lacked.
  EXPECT_EQ(read_file(g), "a = 9\r\nb=2\r\n");
}

// Reading stops at the first match while writing changes both, so no stale duplicate survives with
// a different value.
TEST_F(IniFile, TwoLinesWithTheSameKey) {
  const std::string f = make("key = first\r\nother = x\r\nKEY = second\r\n");
  int32_t linenum = 99;
  EXPECT_EQ(READ_INI_STR(f, "key", "", linenum), "first");
  EXPECT_EQ(linenum, 0);
  WRITE_INI_VALUE(f, "key", "new");
  EXPECT_EQ(read_file(f), "key = new\r\nother = x\r\nkey = new\r\n");
}

TEST_F(IniFile, MissingFileReadsAsEmptyAndIsCreatedByAWrite) {
  const std::string f = dir.file("new.ini");
  int32_t linenum = 99;
  EXPECT_EQ(READ_INI_STR(f, "key", "dflt", linenum), "dflt");
  EXPECT_EQ(linenum, -1);
  EXPECT_EQ(READ_INI_INT(f, "key", 7), 7);
  EXPECT_EQ(READ_INI_DOUBLE(f, "key", 1.5), 1.5);
  // Checked before the write, to show that the three kinds of read did not create the file.
  EXPECT_FALSE(file_exists(f));
  WRITE_INI_VALUE(f, "key", "value");
  EXPECT_EQ(read_file(f), "key = value\r\n");
}

TEST_F(IniFile, ReadingStrings) {
  const std::string f = make("name =  Bob  \r\nother: Bob\r\nempty =\r\n");
  EXPECT_EQ(READ_INI_STR(f, "name", "dflt"), "Bob");
  EXPECT_EQ(READ_INI_STR(f, "other", "dflt"), "dflt");
  // The default stands in for a missing key, not for an empty value.
  EXPECT_EQ(READ_INI_STR(f, "empty", "dflt"), "");
}

TEST_F(IniFile, ReadingNumbers) {
  struct Case {
    const char* value;
    // All or nothing: text after the digits, a fraction or a plus sign gives the default.
    int32_t as_int;  // default 7
    // Takes the number at the start and ignores the rest: "-1.5e3x" gives -1500, and "1e" gives 1
    // because the exponent has no digits. The default appears only for an empty value; text
    // without a number, or one out of range such as "1e999", gives 0.
    double as_double;  // default 1.5
  } cases[] = {
      {"12", 12, 12},
      {"-7", -7, -7},
      {"012", 12, 12},  // leading zeros are read
      {"12abc", 7, 12},
      {"2.5kg", 7, 2.5},
      {"abc", 7, 0},
      {"", 7, 1.5},
      {".5", 7, 0.5},
      {"-1.5e3x", 7, -1500},
      {"1e", 7, 1},
      {"+4", 7, 4},
      {"+-5", 7, 0},  // one sign only
      {"1e999", 7, 0},
      {"\t", 7, 0},  // only a tab, which the value keeps: no number
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    const std::string f = make(std::string("n = ") + k.value + "\r\n");
    EXPECT_EQ(READ_INI_INT(f, "n", 7), k.as_int);
    EXPECT_EQ(READ_INI_DOUBLE(f, "n", 1.5), k.as_double);
  }
}

TEST_F(IniFile, WritingNumbers) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {2, "2"},
      {1e20, "1e+20"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-1234.5, "-1234.5"},
      {1e-300, "1e-300"},
  };
  const std::string f = dir.file("n.ini");
  for (const Case& k : cases) {
    WRITE_INI_VALUE(f, "d", k.value);
    EXPECT_EQ(read_file(f), std::string("d = ") + k.text + "\r\n");
    // Compared with the parsed text, not with k.value, so this checks the reader on its own; the
    // line above has already pinned the text.
    EXPECT_EQ(READ_INI_DOUBLE(f, "d", 0), std::stod(k.text));
  }
  WRITE_INI_VALUE(f, "d", int32_t{-12});
  EXPECT_EQ(read_file(f), "d = -12\r\n");
  // The lowest value has no positive counterpart in 32 bits, so reading the digits first and
  // negating afterwards would overflow.
  WRITE_INI_VALUE(f, "d", int32_t{INT32_MIN});
  EXPECT_EQ(READ_INI_INT(f, "d", 0), INT32_MIN);
}

TEST_F(IniFile, RefusedSettingsLeaveTheFile) {
  const std::string f = make("k = old\r\n");
  CaptureStdout();
  WRITE_INI_VALUE(f, "", "x");
  WRITE_INI_VALUE(f, "k", "new\nk2 = injected");
  // The messages are dropped here because the IniLines tests check them; this test is about the
  // file alone.
  GetCapturedStdout();
  EXPECT_EQ(read_file(f), "k = old\r\n");
  CaptureStdout();
  WRITE_INI_VALUE(dir.file("none.ini"), "", "x");
  WRITE_INI_VALUE(dir.file("none.ini"), "k", "line\nbreak");
  GetCapturedStdout();
  EXPECT_FALSE(file_exists(dir.file("none.ini")));
}

// ---- replacing the whole file ----

TEST_F(IniFile, WriteLeavesNothingElseBehind) {
  const std::string f = make("a = 1\r\n");
  // The first pass appends "b = 0" and the next two replace it, so both ways of writing are
  // covered before the directory is listed.
  for (int i = 0; i < 3; ++i) WRITE_INI_VALUE(f, "b", std::to_string(i));
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"s.ini"});
  EXPECT_EQ(read_file(f), "a = 1\r\nb = 2\r\n");
}

TEST_F(IniFile, ReadOnlyFileIsNotReplaced) {
  const std::string f = make("a = 1\r\n");
  ASSERT_TRUE(pk_test::set_readonly(f, true));
  CaptureStdout();
  WRITE_INI_VALUE(f, "a", "2");
  // The message names lines_to_file: reading the old lines succeeded, and the refusal came at the
  // writing step.
  EXPECT_EQ(GetCapturedStdout(), "lines_to_file: Couldn't open " + f + "\n");
  EXPECT_EQ(read_file(f), "a = 1\r\n");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"s.ini"});
  // Makes the file writable again, as some systems refuse to delete a read-only one.
  pk_test::set_readonly(f, false);
}

TEST_F(IniFile, LazilyClosedHandleDoesNotServeTheOldContents) {
  const std::string f = make("a = 1\r\n");
  // The same file under another spelling, left open by a lazy close: a
  // reopen under that name would read the replaced file.
  const std::string other = dir.path() + "/./s.ini";
  int fh;
  ASSERT_EQ(OPENFILE(other, FOR_INPUT, fh), 0);
  lazyclose(fh);
  WRITE_INI_VALUE(f, "a", "2");
  EXPECT_EQ(STRING_FROM_FIRST_LINE_OF_FILE(other), "a = 2");
}

// The filter is a plain function with no argument for test data, so the tests hand it the file
// name through this global.
std::string g_denied;
// Refuses only opens for writing, and only under exactly this name. Reading the old lines still
// works, so the write has to fail at its second step.
FilterActionEnum deny_writing(const std::string& name, int writable, int) {
  return name == g_denied && writable ? DENY : DONT_HOOK;
}

TEST_F(IniFile, OpenFilterThatDeniesWritingKeepsTheFile) {
  const std::string f = make("a = 1\r\n");
  g_denied = f;
  set_OPEN_hook(deny_writing, true, true, nullptr);
  CaptureStdout();
  WRITE_INI_VALUE(f, "a", "2");
  std::string out = GetCapturedStdout();
  // The filter is global and would outlast this test, so it is removed before the results are
  // checked.
  set_OPEN_hook(nullptr, true, true, nullptr);
  clear_OPEN_hook();
  EXPECT_EQ(out, "lines_to_file: Couldn't open " + f + "\n");
  EXPECT_EQ(read_file(f), "a = 1\r\n");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"s.ini"});
}

int g_asks = 0;
FilterActionEnum hide_after_the_first_look(const std::string& name, int, int) {
  // The count rises only for the watched name, because && stops at a mismatch. The first ask makes
  // it 1 and passes; the second makes it 2 and hides the file. It must be set back to 0 before
  // each operation under test.
  return name == g_denied && ++g_asks > 1 ? HIDE : DONT_HOOK;
}

// A file gone between the look at it and the read (here: hidden by the open
// filter from then on) is missing, and no setting is written over it: what
// it held would be lost.
TEST_F(IniFile, FileGoneBeforeTheReadIsMissingAndKept) {
  const std::string f = make("a = 1\r\n");
  g_denied = f;
  g_asks = 0;
  set_OPEN_hook(hide_after_the_first_look, true, true, nullptr);
  CaptureStdout();
  // Sets a key the file lacks: if the hidden file were taken for an empty one, the result would be
  // "b = 2" alone and "a = 1" would be gone.
  WRITE_INI_VALUE(f, "b", "2");
  std::string out = GetCapturedStdout();
  set_OPEN_hook(nullptr, true, true, nullptr);
  clear_OPEN_hook();
  EXPECT_EQ(out, "Missing file: " + f + "\n");
  EXPECT_EQ(read_file(f), "a = 1\r\n");
  // A read the same way gives the default.
  g_asks = 0;
  set_OPEN_hook(hide_after_the_first_look, true, true, nullptr);
  CaptureStdout();
  const std::string value = READ_INI_STR(f, "a", "none");
  out = GetCapturedStdout();
  set_OPEN_hook(nullptr, true, true, nullptr);
  clear_OPEN_hook();
  EXPECT_EQ(value, "none");
  EXPECT_EQ(out, "Missing file: " + f + "\n");
}

// Writes part of the bytes, then fails: a disk that fills up half-way.
int half_write(RtFile* f, const void* buf, size_t len) {
  fwrite(buf, 1, len / 2, f->stream);
  // Pushes the partial bytes out of the stream's buffer, so that the file really holds them when
  // the error is returned.
  fflush(f->stream);
  return RTERR_FILE_IO;
}

TEST_F(IniFile, WriteFailingHalfWayLeavesTheOldFile) {
  std::string old = "[Display]\r\n";
  for (int i = 0; i < 200; ++i) old += "setting" + std::to_string(i) + " = value\r\n";
  const std::string f = make(old);
  // The statement must end its process with code 1, so it runs in a child. The replaced write
  // function stays there too, which is why this process can write normally afterwards without
  // restoring it.
  PK_EXPECT_EXIT(
      {
        rt_file_ops.write = half_write;
        WRITE_INI_VALUE(f, "setting7", "changed");
      },
      testing::ExitedWithCode(1), "runtime error 3");
  EXPECT_EQ(read_file(f), old);
  // The next write goes through, whatever the failed one left behind.
  WRITE_INI_VALUE(f, "setting7", "changed");
  EXPECT_EQ(READ_INI_STR(f, "setting7", ""), "changed");
  // A neighbouring setting is read as well, to show that the rest of the file came through the
  // second write.
  EXPECT_EQ(READ_INI_STR(f, "setting8", ""), "value");
}

}  // namespace
