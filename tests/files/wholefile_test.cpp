// Whole files: reading and writing strings and lines, line ends, growing an
// open file, size texts, file digests (also against Python's hashlib on a
// large file), and what happens when opening, reading or writing fails.
// wholefile_posix_test.cpp: writing through a symbolic link.
#include "pelikram/files/wholefile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/tool_runner.h"
#include "pelikram/base/boolean.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/ini.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/runtime/rt_file.h"
#include "support/death.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::file_exists;
using pk_test::random_bytes;
using pk_test::read_file;
using pk_test::run_tool;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Written out as a literal, so the test that uses it does not rest on the library's own SHA1.
const std::string kEmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Copies from index 0 up to the upper bound and leaves out the placeholder at index -1. An upper
// bound of -1 gives an empty list.
std::vector<std::string> lines_of(const RArray<std::string>& a) {
  std::vector<std::string> out;
  for (int i = 0; i <= a.ub(); ++i) out.push_back(a[i]);
  return out;
}

class WholeFile : public testing::Test {
 protected:
  // The open hook outlives a test. One test below installs a hook that denies opens, and removing
  // it here works even when that test stopped at an assertion; otherwise later tests in the same
  // process could not open their files.
  void TearDown() override {
    close_lazy_files();
    set_OPEN_hook(nullptr, true, true, nullptr);
    clear_OPEN_hook();
  }
  // Writes the file and returns its full path. The same name replaces the earlier file, so loops
  // over cases can reuse one name.
  std::string make(const std::string& name, const std::string& content) {
    write_file(dir.file(name), content);
    return dir.file(name);
  }
  TempDir dir;
};

// ---- reading and writing ----

TEST_F(WholeFile, ReadFileGivesTheBytes) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"text", "a line\r\nanother\n"},
      {"zero bytes", std::string("\0\0x\0", 4)},
      {"larger", random_bytes(300000, 1)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A start value that fails the check below if READ_FILE leaves success unset.
    int32_t success = 12345;
    EXPECT_EQ(READ_FILE(make("f", k.content), YES, &success), k.content);
    EXPECT_EQ(success, YES);
  }
}

// A file that shrank after its length was taken: what is there, no padding.
decltype(RtFileOps::read) g_plain_read = nullptr;
TEST_F(WholeFile, ReadFileOfAFileThatShrankGivesWhatIsThere) {
  const std::string f = make("f", "0123456789");
  const RtFileOps saved = rt_file_ops;
  // The replacement must be a plain function pointer, so the lambda cannot capture anything and
  // reaches the real read through this global.
  g_plain_read = saved.read;
  rt_file_ops.read = [](RtFile* file, void* buf, size_t* len) {
    *len = std::min<size_t>(*len, 4);  // the end comes after four bytes
    // The limit holds for each call: a READ_FILE that asked again for the rest would get "4567"
    // next. The test therefore requires a short read to be taken as the end of the file.
    return g_plain_read(file, buf, len);
  };
  int32_t success = NO;
  const std::string got = READ_FILE(f, YES, &success);
  // TearDown does not put rt_file_ops back, so this happens before the checks.
  rt_file_ops = saved;
  EXPECT_EQ(got, "0123");
  EXPECT_EQ(success, YES);
}

// The text is empty for a missing file as for an empty one; success tells them apart. The YES or
// NO argument decides whether a missing file is reported, not what is returned.
TEST_F(WholeFile, ReadFileOfMissingFile) {
  int32_t success = 12345;
  CaptureStdout();
  EXPECT_EQ(READ_FILE(dir.file("missing"), NO, &success), "");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(success, NO);
  // Expected to exist: the file layer says it could not open it.
  success = 12345;
  CaptureStdout();
  EXPECT_EQ(READ_FILE(dir.file("missing"), YES, &success), "");
  // Searches for the message instead of comparing the whole output, so the file layer may print
  // more around it.
  EXPECT_NE(GetCapturedStdout().find("Couldn't open file " + dir.file("missing")),
            std::string::npos);
  EXPECT_EQ(success, NO);
  EXPECT_EQ(READ_FILE(dir.path(), NO, &success), "");  // a directory
  EXPECT_EQ(success, NO);
}

TEST_F(WholeFile, WriteFileCreatesAndReplaces) {
  const std::string f = dir.file("out");
  WRITE_FILE(f, "first, longer contents");
  EXPECT_EQ(read_file(f), "first, longer contents");
  WRITE_FILE(f, std::string("x\0y", 3));
  EXPECT_EQ(read_file(f), std::string("x\0y", 3));
  WRITE_FILE(f, "");
  EXPECT_TRUE(file_exists(f));
  EXPECT_EQ(read_file(f), "");
  CaptureStdout();
  // A missing folder makes WRITE_FILE do nothing, without a message or a result. A write that
  // fails after the open ends the program instead, as the tests of write failures show.
  WRITE_FILE(dir.file("no/such/dir"), "data");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(file_exists(dir.file("no")));
}

// Writing puts a carriage return before a line feed that lacks one, and reading turns the pair
// into a line feed. "a\r\nb" is not doubled on disk but comes back as "a\nb", so a text that held
// pairs does not survive the round trip unchanged. A carriage return on its own is kept both ways.
TEST_F(WholeFile, StringFilesConvertLineEnds) {
  struct Case {
    std::string text, on_disk, read_back;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n", "a\nb\n"},
      {"a\r\nb", "a\r\nb", "a\nb"},
      {"lone\rcr\n", "lone\rcr\r\n", "lone\rcr\n"},
      {"\n\n", "\r\n\r\n", "\n\n"},
      {"", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.on_disk);
    const std::string f = dir.file("s");
    STRING_TO_FILE(k.text, f);
    EXPECT_EQ(read_file(f), k.on_disk);
    int32_t success = NO;
    EXPECT_EQ(STRING_FROM_FILE(f, YES, &success), k.read_back);
    EXPECT_EQ(success, YES);
  }
}

// The line comes without its end. An empty first line, an empty file and a missing file give the
// same empty string, and the missing file prints nothing.
TEST_F(WholeFile, FirstLineOfFile) {
  struct Case {
    std::string content, line;
  } cases[] = {
      {"first\r\nsecond\r\n", "first"},
      {"first\nsecond", "first"},
      {"only", "only"},
      {"\nsecond", ""},
      {"", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.content);
    EXPECT_EQ(STRING_FROM_FIRST_LINE_OF_FILE(make("l", k.content)), k.line);
  }
  CaptureStdout();
  EXPECT_EQ(STRING_FROM_FIRST_LINE_OF_FILE(dir.file("missing")), "");
  EXPECT_EQ(GetCapturedStdout(), "");
}

// A line end closes a line and does not begin another: "\n" is one empty line, "a\n\nb\n" is three
// lines, and an empty file has none. A last line without an end still counts.
TEST_F(WholeFile, LinesFromFile) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"", {}},
      {"\n", {""}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
      {"cr\rinside\n", {"cr\rinside"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.content);
    // Old entries must vanish, not be added to. The array comes back with lower bound -1 and an
    // empty string there, and the lines start at 0.
    RArray<std::string> a(0, {"stale", "stale"});
    EXPECT_EQ(LINES_FROM_FILE(a, make("lines", k.content), YES), YES);
    EXPECT_EQ(a.lb(), -1);
    EXPECT_EQ(a[-1], "");
    EXPECT_EQ(lines_of(a), k.lines);
  }
}

TEST_F(WholeFile, LinesFromFileThatCannotBeOpened) {
  RArray<std::string> a(0, {"stale"});
  CaptureStdout();
  EXPECT_EQ(LINES_FROM_FILE(a, dir.file("missing"), YES), NO);
  EXPECT_EQ(GetCapturedStdout(), "Missing file: " + dir.file("missing") + "\n");
  // A failed read also clears the old entries: just the slot at -1 remains, as after an empty
  // file, so the NO is what marks the failure.
  EXPECT_EQ(a.lb(), -1);
  EXPECT_EQ(a.ub(), -1);
  CaptureStdout();
  EXPECT_EQ(LINES_FROM_FILE(a, dir.file("missing"), NO), NO);
  EXPECT_EQ(GetCapturedStdout(), "");
  // Refused by an open filter: another failure than a missing file.
  const std::string f = make("denied", "x\n");
  set_OPEN_hook([](const std::string&, int, int) { return DENY; }, true, true, nullptr);
  CaptureStdout();
  // The NO argument silences just the message about a missing file; a refused open is reported all
  // the same.
  EXPECT_EQ(LINES_FROM_FILE(a, f, NO), NO);
  EXPECT_EQ(GetCapturedStdout(), "lines_from_file: Couldn't open " + f + "\n");
}

// Writing starts at index 0, so {"placeholder", "a"} from index -1 gives one line. The ending
// follows each line, the last one included, and an array with nothing from 0 upwards makes an
// empty file.
TEST_F(WholeFile, LinesToFile) {
  struct Case {
    RArray<std::string> lines;
    std::string ending, on_disk;
  } cases[] = {
      {RArray<std::string>(0, {"a", "b"}), "\r\n", "a\r\nb\r\n"},
      {RArray<std::string>(-1, {"placeholder", "a"}), "\r\n", "a\r\n"},
      {RArray<std::string>(-1, {""}), "\r\n", ""},
      {RArray<std::string>(), "\r\n", ""},
      {RArray<std::string>(0, {"x", "", "y"}), "\n", "x\n\ny\n"},
      {RArray<std::string>(0, {"a"}), "", "a"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.on_disk);
    const std::string f = make("out", "older contents, longer than the new");
    EXPECT_EQ(LINES_TO_FILE(k.lines, f, k.ending), YES);
    EXPECT_EQ(read_file(f), k.on_disk);
  }
  CaptureStdout();
  // Unlike WRITE_FILE, this writer answers NO and prints a message when the file cannot be opened.
  EXPECT_EQ(LINES_TO_FILE(RArray<std::string>(0, {"a"}), dir.file("no/dir"), "\r\n"), NO);
  EXPECT_EQ(GetCapturedStdout(), "lines_to_file: Couldn't open " + dir.file("no/dir") + "\n");
}

TEST_F(WholeFile, LinesSurviveARoundTrip) {
  // Empty lines, zero bytes and trailing spaces are kept. A line with a line feed inside would
  // come back as two, so none is used here.
  RArray<std::string> out(0, {"[Display]", "width = 320", "", std::string("z\0z", 3), "tail "});
  const std::string f = dir.file("rt");
  ASSERT_EQ(LINES_TO_FILE(out, f, "\r\n"), YES);
  RArray<std::string> in;
  ASSERT_EQ(LINES_FROM_FILE(in, f, YES), YES);
  // The two arrays differ in their lower bound, 0 against -1, so the lines from 0 on are compared
  // and not the arrays themselves.
  EXPECT_EQ(lines_of(in), lines_of(out));
}

// EXTENDFILE grows the file with zeros up to the length and never shortens it: 10 bytes extended
// to 5 stay 10. The last case, from 3 to 200000, needs the zeros written in several blocks.
TEST_F(WholeFile, ExtendFile) {
  struct Case {
    size_t initial;
    int64_t length;
    size_t result;
  } cases[] = {
      {5, 10, 10}, {10, 5, 10},         {10, 10, 10},
      {0, 0, 0},   {3, 200000, 200000},  // more than one block of zeros
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.initial) + " to " + std::to_string(k.length));
    const std::string content = random_bytes(k.initial, 7);
    int fh;
    ASSERT_EQ(OPENFILE(make("x", content), FOR_BINARY | ACCESS_READ_WRITE, fh), 0);
    // Moves off the start where the file has enough bytes, so that a call which merely rewinds
    // does not pass for one that restores the position.
    if (k.initial > 2) file_seek(fh, 3);
    const int64_t before = file_pos(fh);
    EXTENDFILE(fh, k.length);
    EXPECT_EQ(file_pos(fh), before);
    ASSERT_EQ(rt_file_close(fh), 0);
    const std::string now = read_file(dir.file("x"));
    EXPECT_EQ(now.size(), k.result);
    EXPECT_EQ(now.substr(0, k.initial), content);
    EXPECT_EQ(now.substr(k.initial), std::string(k.result - k.initial, '\0'));
  }
}

// ---- sizes ----

TEST(FormatFilesize, UnitsAndRounding) {
  // A larger unit begins just above its limit: 1024 stays in bytes, while 1025 / 1024 rounds to
  // "1.0 KB". One decimal is shown while the value rounds to less than 100. MB is the largest
  // unit, so 5368709120 / 1048576 gives "5120 MB", and a negative size is printed as bytes.
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1024, "1024 B"},
      {1025, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},  // 12.5 tenths: a tie, to the even 12
      {1792, "1.8 KB"},  // 17.5 tenths: a tie, to the even 18
      {1331, "1.3 KB"},
      {102399, "100 KB"},  // 999.99 tenths round to 1000: no decimal
      {102400, "100 KB"},
      {1048576, "1024 KB"},
      {1048577, "1.0 MB"},
      {10485760, "10.0 MB"},
      {104857600, "100 MB"},
      {5368709120, "5120 MB"},
      {INT64_MAX, "8796093022208 MB"},
      {-1, "-1 B"},
  };
  for (const Case& k : cases) EXPECT_EQ(FORMAT_FILESIZE(k.size), k.text) << k.size;
}

// A name without a file behind it and a directory both give "N/A" instead of a size.
TEST_F(WholeFile, FilesizeOfFilesAndOtherNames) {
  struct Case {
    std::string path;
    const char* text;
  } cases[] = {
      {make("small", "12345"), "5 B"},
      {make("kb", std::string(1536, 'k')), "1.5 KB"},
      {make("mb", std::string(3 * 1048576 + 1, 'm')), "3.0 MB"},
      {dir.file("missing"), "N/A"},
      {dir.path(), "N/A"},
  };
  for (const Case& k : cases) EXPECT_EQ(FILESIZE(k.path), k.text) << k.path;
}

// ---- hashing ----

TEST_F(WholeFile, HashOfFilesByNameAndHandle) {
  // The sizes lie just beside multiples of 256 KiB, where hashing by pieces can lose or repeat the
  // remainder: 3 MiB and 17 bytes make twelve pieces and a rest of 17.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"abc", "abc"},
      {"one piece and a bit", random_bytes(256 * 1024 + 3, 2)},
      {"one piece and a byte", random_bytes(256 * 1024 + 1, 4)},
      {"many pieces", random_bytes(3 * 1024 * 1024 + 17, 3)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string f = make("h", k.content);
    unsigned char expected[SHA1_DIGEST_SIZE], got[SHA1_DIGEST_SIZE];
    // The expected digest comes from one call over the bytes in memory, so the file version is
    // checked for how it joins its pieces.
    SHA1(expected, k.content.data(), static_cast<int64_t>(k.content.size()));
    FILE_HASH_SHA1(f, got);
    EXPECT_EQ(SHA1_TO_STRING(got), SHA1_TO_STRING(expected));
    EXPECT_EQ(FILE_HASH64(f), SHA1_64(k.content.data(), static_cast<int64_t>(k.content.size())));

    int fh;
    ASSERT_EQ(OPENFILE(f, FOR_BINARY | ACCESS_READ, fh), 0);
    if (!k.content.empty()) file_seek(fh, 2);  // the whole file, wherever the position was
    FILE_HASH_SHA1(fh, got);
    EXPECT_EQ(SHA1_TO_STRING(got), SHA1_TO_STRING(expected));
    // Hashing by handle leaves the position at the end and does not restore it. The next call
    // starts from there and must still hash the whole file.
    EXPECT_EQ(file_loc(fh), static_cast<int64_t>(k.content.size()));
    EXPECT_EQ(FILE_HASH64(fh), SHA1_64(k.content.data(), static_cast<int64_t>(k.content.size())));
    rt_file_close(fh);
  }
}

TEST_F(WholeFile, EmptyFileHashesToThePublishedDigest) {
  unsigned char d[SHA1_DIGEST_SIZE];
  FILE_HASH_SHA1(make("e", ""), d);
  EXPECT_EQ(SHA1_TO_STRING(d), kEmptySha1);
  // The 64-bit hash is the first eight bytes of the digest, the first one highest, so its hex
  // digits match the start of kEmptySha1.
  EXPECT_EQ(FILE_HASH64(dir.file("e")), 0xda39a3ee5e6b4b0dull);
}

TEST_F(WholeFile, UnopenableFileHashesToZero) {
  unsigned char d[SHA1_DIGEST_SIZE];
  // A fill other than zero shows that the zero digest is really written on failure and not just
  // left over.
  memset(d, 0xAA, sizeof d);
  CaptureStdout();
  FILE_HASH_SHA1(dir.file("missing"), d);
  EXPECT_EQ(GetCapturedStdout(), "file_hash: couldn't open " + dir.file("missing") + "\n");
  EXPECT_EQ(SHA1_TO_STRING(d), std::string(40, '0'));
  CaptureStdout();
  EXPECT_EQ(FILE_HASH64(dir.file("missing")), 0u);
  // Ends the capture and drops the message, which was checked above; a capture left open would
  // break the next one.
  GetCapturedStdout();
}

// A read that delivers nothing although the file seemed longer (it shrank,
// or the device gave up) stops the hash with a zero digest.
TEST_F(WholeFile, ReadThatDeliversNothingStopsTheHash) {
  const std::string f = make("h", random_bytes(1000, 4));
  int fh;
  ASSERT_EQ(OPENFILE(f, FOR_BINARY | ACCESS_READ, fh), 0);
  RtFileOps saved = rt_file_ops;
  rt_file_ops.read = [](RtFile*, void*, size_t* len) {
    *len = 0;
    // Success with a length of 0. A loop that waited for the remaining bytes would never finish,
    // so the hash has to treat this as a failure.
    return 0;
  };
  unsigned char d[SHA1_DIGEST_SIZE];
  memset(d, 0xAA, sizeof d);
  CaptureStdout();
  FILE_HASH_SHA1(fh, d);
  std::string out = GetCapturedStdout();
  rt_file_ops = saved;
  EXPECT_EQ(out, "file_hash: fgetiob failed!\n");
  EXPECT_EQ(SHA1_TO_STRING(d), std::string(40, '0'));
  rt_file_close(fh);
}

// The other tests compare the library's SHA-1 with itself; this one takes the digest from a
// separate implementation. Python's print adds the line feed expected at the end.
TEST_F(WholeFile, LargeFileHashAgreesWithPython) {
  PK_NEED_TOOL("python3");
  const std::string f = make("large", random_bytes(40 * 1024 * 1024 + 5, 5));
  unsigned char d[SHA1_DIGEST_SIZE];
  FILE_HASH_SHA1(f, d);
  int code;
  std::string out = run_tool(
      "python3 -c \"import hashlib,sys; print(hashlib.sha1(open(sys.argv[1],'rb').read())"
      ".hexdigest())\" " +
          f,
      &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(out, SHA1_TO_STRING(d) + "\n");
}

// ---- write failures ----

int failing_write(RtFile*, const void*, size_t) { return RTERR_FILE_IO; }

// Each block ends its own process with code 1, so the replaced write function goes with it and
// needs no restoring.
TEST_F(WholeFile, FailedWriteIsARunTimeError) {
  const std::string f = dir.file("w");
  PK_EXPECT_EXIT(
      {
        rt_file_ops.write = failing_write;
        WRITE_FILE(f, "data");
      },
      testing::ExitedWithCode(1), "runtime error 3");
  PK_EXPECT_EXIT(
      {
        rt_file_ops.write = failing_write;
        LINES_TO_FILE(RArray<std::string>(0, {"a"}), f, "\r\n");
      },
      testing::ExitedWithCode(1), "runtime error 3");
}

// Every writer of whole files, and every step of a write that can fail: the
// old file stays byte-identical and nothing is left beside it.
TEST_F(WholeFile, AFailedWriteLeavesTheOldFileByteIdentical) {
  // Four writers against four failures, sixteen pairs. The entries are plain function pointers, so
  // each lambda makes do with its argument and globals.
  struct Writer {
    const char* what;
    void (*write)(const std::string& file);
  } writers[] = {
      {"WRITE_FILE", [](const std::string& f) { WRITE_FILE(f, random_bytes(300000, 2)); }},
      {"STRING_TO_FILE", [](const std::string& f) { STRING_TO_FILE("a\nb\n", f); }},
      {"LINES_TO_FILE",
       [](const std::string& f) {
         LINES_TO_FILE(RArray<std::string>(0, {"a", "b"}), f);
       }},
      {"WRITE_INI_VALUE", [](const std::string& f) { WRITE_INI_VALUE(f, "key", "value"); }},
  };
  struct Failure {
    const char* what;
    void (*install)();
  } failures[] = {
      {"write", [] { rt_file_ops.write = failing_write; }},
      {"flush to the disk",
       [] {
         os_fs_calls.sync = [](int) {
           errno = EIO;
           return -1;
         };
       }},
      {"close",
       [] {
         // Really closes the descriptor before reporting the error, so the failure is in the
         // answer and no file stays open.
         os_fs_calls.close = [](int fd) {
           ::close(fd);
           errno = EIO;
           return -1;
         };
       }},
      {"rename",
       [] {
         // This call gives its error as the return value, where the two above return -1 and set
         // errno.
         os_fs_calls.rename = [](const char*, const char*) { return kOsNotSameDevice; };
       }},
  };
  // Lines of settings, so the INI writer reads the file before it writes.
  std::string old = random_bytes(100000, 1);
  // Without line feeds the random bytes cannot break into lines of their own, and "key = old"
  // stands on a separate line for the INI writer to find.
  std::replace(old.begin(), old.end(), '\n', ' ');
  old += "\r\nkey = old\r\n";
  for (const Writer& w : writers) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(std::string(w.what) + ", failed " + f.what);
      // A new folder for each pair, so a file left behind by one cannot be blamed on the next.
      TempDir t;
      const std::string file = t.file("target");
      write_file(file, old);
      PK_EXPECT_EXIT(
          {
            f.install();
            w.write(file);
          },
          testing::ExitedWithCode(1), "runtime error 3");
      // Compares to a bool, so a failure does not print 100000 random bytes.
      EXPECT_EQ(read_file(file) == old, true);
      // The target must be the one name in the folder: a temporary file that a failed write did
      // not remove would show here.
      EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"});
    }
  }
}

// The open succeeds and so may the write itself; the error that comes with the close must still
// end the program.
TEST_F(WholeFile, FullDiskShowsAtTheLatestOnClosing) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The bytes sit in the stream's buffer until the close writes them.
  PK_EXPECT_EXIT(WRITE_FILE("/dev/full", "data"), testing::ExitedWithCode(1), "runtime error 3");
}

}  // namespace
