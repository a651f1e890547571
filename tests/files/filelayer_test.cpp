// OPENFILE: flag checks, lazy closing and reuse, the open filter and hooked
// files, double closes, the open-file table and the recent-files log.
#include "pelikram/files/filelayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pelikram/base/debug.h"
#include "pelikram/runtime/rt_error.h"
#include "support/death.h"
#include "files/filelayer_fixture.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Drives OPENFILE and the two ways of closing, rt_file_close and lazyclose, on real files in the
// fixture's temporary folder. Results are judged by the returned code, the file number handed
// back, the text captured from stdout, the table entry and the bytes on disk. A lazily closed file
// stays open until it is reopened, closed for good or swept out, so several tests follow one file
// number through that cycle. The filter tests steer a callback through globals that outlive a
// test, so a test sets them before it opens a file.
constexpr int32_t kRead = FOR_BINARY | ACCESS_READ;
constexpr int32_t kWrite = FOR_BINARY | ACCESS_WRITE;
constexpr int32_t kReadWrite = FOR_BINARY | ACCESS_READ_WRITE;
// The padding belongs to the expected text, since captured output is mostly compared as a whole
// string.
const std::string kError = "ERROR:        ";

const std::string kBug = "(BUG)         ERROR:        ";

class FileLayer : public pk_test::FileLayerFixture {};

// The settings as the program starts, before any test installs a hook:
// read while the test program's globals are made (the layer's own are
// constants, made before any of them).
struct StartSettings {
  bool writes = lump_writes_allowed(), lazy = lazyclose_allowed();
  FnOpenCallback filter = get_OPEN_hook();
  void* channel = lump_updates_channel();
} g_at_start;

TEST(FileLayerStart, NoFilterAndEverythingAllowed) {
  EXPECT_TRUE(g_at_start.writes);
  EXPECT_TRUE(g_at_start.lazy);
  EXPECT_EQ(g_at_start.filter, nullptr);
  EXPECT_EQ(g_at_start.channel, nullptr);
}

// The number ending a message is the combined flag word: ACCESS_READ alone prints 200000, and
// adding FOR_INPUT makes it 220000. The file exists, so the flags alone cause the refusal.
TEST_F(FileLayer, BadFlagsAreRefusedWithTheirMessage) {
  const std::string f = make("f");
  struct Case {
    int32_t bits;
    std::string message;
  } cases[] = {
      {FOR_INPUT | ACCESS_READ,
       "OPENFILE: bad flags (ACCESS_* only valid with FOR_BINARY): 220000"},
      {ACCESS_READ, "OPENFILE: bad flags (ACCESS_* only valid with FOR_BINARY): 200000"},
      {FOR_BINARY | ACCESS_READ | ACCESS_WRITE, "OPENFILE: bad flags (bad ACCESS): 610000"},
      {FOR_INPUT | FOR_OUTPUT, "OPENFILE: bad flags (bad FOR): 60000"},
      {FOR_INPUT | ENCODING_UTF8 | ENCODING_UTF16, "OPENFILE: bad flags (bad ENCODING): 6020000"},
      {kReadWrite | REPLACE_FILE,
       "OPENFILE: bad flags (REPLACE_FILE only valid for writing): 10810000"},
      {FOR_APPEND | REPLACE_FILE,
       "OPENFILE: bad flags (REPLACE_FILE only valid for writing): 10080000"},
      {FOR_OUTPUT | ENCODING_UTF8 | REPLACE_FILE,
       "OPENFILE: bad flags (REPLACE_FILE only valid for writing): 12040000"},
  };
  for (const Case& c : cases) {
    // Starts at 99 so that the 0 expected below proves a refused open overwrites the caller's
    // number.
    int fnum = 99;
    CaptureStdout();
    EXPECT_EQ(OPENFILE(f, c.bits, fnum), 1);
    EXPECT_EQ(GetCapturedStdout(), kBug + c.message + "\n");
    EXPECT_EQ(fnum, 0);
  }
  int fnum = 99;
  CaptureStdout();
  // The flags are valid here, so the report can come only from the empty name.
  EXPECT_EQ(OPENFILE("", kRead, fnum), 1);
  EXPECT_EQ(GetCapturedStdout(), kBug + "OPENFILE: empty filename\n");
}

// A replacing file takes the old one's place when it is closed, lazily or
// not, and never when it is abandoned; nothing is left beside it.
TEST_F(FileLayer, ReplacingFileTakesThePlaceOfTheOldOneOnlyWhenClosed) {
  for (int round = 0; round < 3; ++round) {
    // The last round: the replacing file has the table's last number.
    const bool abandon = round > 0, last = round == 2;
    SCOPED_TRACE(abandon ? (last ? "abandoned as the last number" : "abandoned") : "closed");
    TempDir t;
    const std::string f = t.file("f");
    write_file(f, "old contents");
    std::vector<int> others;  // every number below the last taken
    if (last) write_file(t.file("other"), "x");
    while (last && rt_file_free() > 0 && rt_file_free() < RT_FILE_MAX) {
      int got = 0;
      ASSERT_EQ(rt_file_open(t.file("other"), RtMode::Binary, RtAccess::Read, &got), 0);
      others.push_back(got);
    }
    int fh = 0;
    ASSERT_EQ(OPENFILE(f, kWrite | REPLACE_FILE, fh), 0);
    if (last) {
      EXPECT_EQ(fh, RT_FILE_MAX);
    }
    file_put(fh, 1, "new");
    file_put(fh, 1, "N");  // a seek back, as a writer filling in a header does
    EXPECT_EQ(file_lof(fh), 3);
    EXPECT_EQ(read_file(f), "old contents");
    EXPECT_EQ(abandon ? abandon_file(fh) : lazyclose(fh), 0);
    EXPECT_EQ(num_lazy_files(), 0) << "never kept open lazily";
    EXPECT_EQ(read_file(f), abandon ? "old contents" : "New");
    for (int n : others) rt_file_close(n);
    if (last) std::filesystem::remove(t.file("other"));
    EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"f"});
  }
  // A replacement that cannot be made where the file would be is a file
  // not found.
  int missing = 99;
  CaptureStdout();
  EXPECT_EQ(OPENFILE(dir.file("no/such/f"), kWrite | REPLACE_FILE, missing), RTERR_FILE_NOT_FOUND);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(missing, 0);
  // Text output too.
  const std::string g = make("g", "old");
  int fh = 0;
  ASSERT_EQ(OPENFILE(g, FOR_OUTPUT | REPLACE_FILE, fh), 0);
  file_print(fh, "line");
  EXPECT_EQ(rt_file_close(fh), 0);
  EXPECT_EQ(read_file(g), "line\n");
}

// A text file with an encoding is written in it; one without in plain bytes.
TEST_F(FileLayer, TextFilesAreWrittenInTheirEncoding) {
  const std::string f = dir.file("u16"), g = dir.file("plain");
  int fh = 0;
  ASSERT_EQ(OPENFILE(f, FOR_OUTPUT | ENCODING_UTF16, fh), 0);
  file_print(fh, "hi");
  EXPECT_EQ(rt_file_close(fh), 0);
  EXPECT_NE(read_file(f).find(std::string("h\0i\0", 4)), std::string::npos);
  ASSERT_EQ(OPENFILE(g, FOR_OUTPUT | ENCODING_ASCII, fh), 0);
  file_print(fh, "hi");
  EXPECT_EQ(rt_file_close(fh), 0);
  EXPECT_EQ(read_file(g), "hi\n");
}

// OR_ERROR changes only what is printed. The code is 2 either way, and the number is reset from 5
// to 0.
TEST_F(FileLayer, MissingFileIsSilentUnlessAsked) {
  int fnum = 5;
  CaptureStdout();
  EXPECT_EQ(OPENFILE(dir.file("missing"), kRead, fnum), 2);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(fnum, 0);
  CaptureStdout();
  EXPECT_EQ(OPENFILE(dir.file("missing"), kRead | OR_ERROR, fnum), 2);
  EXPECT_EQ(GetCapturedStdout(),
            kError + "Couldn't open file " + dir.file("missing") + ": No such file or directory\n");
}

TEST_F(FileLayer, LazyCloseThenReopenReusesTheFileAtItsStart) {
  const std::string f = make("f", "abcdef");
  int a;
  ASSERT_EQ(OPENFILE(f, kRead, a), 0);
  EXPECT_EQ(file_get_byte(a, 4), 'd');
  EXPECT_EQ(lazyclose(a), 0);
  EXPECT_EQ(num_lazy_files(), 1);
  EXPECT_NE(rt_file_slot(a), nullptr);  // still open underneath
  int b;
  CaptureStdout();
  ASSERT_EQ(OPENFILE(f, kRead, b), 0);
  EXPECT_EQ(GetCapturedStdout(), "");  // the position was reset
  EXPECT_EQ(b, a);
  EXPECT_EQ(num_lazy_files(), 0);
  FileInfo info;
  ASSERT_TRUE(get_fileinfo(b, &info));
  EXPECT_EQ(info.in_use, 1);  // in use again, as after a fresh open
  EXPECT_EQ(file_loc(b), 0);
  EXPECT_EQ(file_get_byte(b), 'a');
  EXPECT_EQ(rt_file_close(b), 0);
  EXPECT_EQ(rt_file_slot(b), nullptr);
}

// A kept file is reused only for matching flags. Here it was opened for reading and is wanted for
// reading and writing, so it must go and a new entry take its place.
TEST_F(FileLayer, ReopenWithOtherFlagsReallyClosesTheLazyFile) {
  const std::string f = make("f", "abc");
  int a;
  ASSERT_EQ(OPENFILE(f, kRead, a), 0);
  lazyclose(a);
  int b;
  ASSERT_EQ(OPENFILE(f, kReadWrite, b), 0);
  EXPECT_EQ(num_lazy_files(), 0);
  FileInfo info;
  ASSERT_TRUE(get_fileinfo(b, &info));
  EXPECT_EQ(info.openbits, kReadWrite);
  EXPECT_EQ(info.in_use, 1);
  // Right after the open, a put at position 0 lands on the first byte. Read-write access does not
  // truncate, so "abc" becomes "Xbc".
  file_put(b, 0, std::string("X"));
  rt_file_close(b);
  EXPECT_EQ(read_file(f), "Xbc");
}

// Both opens use the same flags, which is the case where a kept file can be reused. Rewinding
// alone would leave "2ndst contents", so the exact "2nd" shows that the old bytes are dropped.
TEST_F(FileLayer, ReopenForWritingTruncatesLikeAFreshOpen) {
  const std::string f = dir.file("w");
  int a;
  ASSERT_EQ(OPENFILE(f, kWrite, a), 0);
  file_put(a, 0, std::string("first contents"));
  lazyclose(a);
  EXPECT_EQ(read_file(f), "first contents");  // lazyclose flushed what was written
  int b;
  ASSERT_EQ(OPENFILE(f, kWrite, b), 0);
  file_put(b, 0, std::string("2nd"));
  rt_file_close(b);
  EXPECT_EQ(read_file(f), "2nd");
}

// Five different names, so that no open reuses a kept file. The count falls from 4 to 1 because a
// full list is emptied as a whole instead of giving up one entry.
TEST_F(FileLayer, AtMostFourFilesStayLazilyOpen) {
  std::vector<int> fnums;
  for (int i = 0; i < 5; ++i) {
    int fnum;
    ASSERT_EQ(OPENFILE(make("f" + std::to_string(i)), kRead, fnum), 0);
    fnums.push_back(fnum);
  }
  for (int i = 0; i < 4; ++i) lazyclose(fnums[i]);
  EXPECT_EQ(num_lazy_files(), 4);
  lazyclose(fnums[4]);  // the four earlier ones are really closed first
  EXPECT_EQ(num_lazy_files(), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rt_file_slot(fnums[i]), nullptr);
  EXPECT_NE(rt_file_slot(fnums[4]), nullptr);
}

TEST_F(FileLayer, LazyCloseDisabledClosesAtOnce) {
  // The third argument switches lazy closing off; the fixture switches it on again after the test.
  set_OPEN_hook(nullptr, true, false, nullptr);
  int a;
  ASSERT_EQ(OPENFILE(make("f"), kRead, a), 0);
  EXPECT_EQ(lazyclose(a), 0);
  EXPECT_EQ(rt_file_slot(a), nullptr);
  EXPECT_EQ(num_lazy_files(), 0);
  EXPECT_EQ(lazyclose(a), RTERR_ILLEGAL_CALL);  // nothing open there any more
}

TEST_F(FileLayer, SetHookClosesLazyFiles) {
  int a;
  ASSERT_EQ(OPENFILE(make("f"), kRead, a), 0);
  lazyclose(a);
  // These are the settings already in force, so it is the call itself, not a changed setting, that
  // closes the kept files.
  set_OPEN_hook(nullptr, true, true, nullptr);
  EXPECT_EQ(rt_file_slot(a), nullptr);
  EXPECT_EQ(num_lazy_files(), 0);
}

TEST_F(FileLayer, DoubleClosesAreReported) {
  const std::string f = make("f");
  int a;
  ASSERT_EQ(OPENFILE(f, kRead, a), 0);
  lazyclose(a);
  CaptureStdout();
  // The repeated lazy close is refused but leaves the file in the lazy list, which is why the next
  // call can still find it.
  EXPECT_EQ(lazyclose(a), 1);
  EXPECT_EQ(GetCapturedStdout(), kBug + "Double [lazy]close of " + f + "\n");
  CaptureStdout();
  // This close is reported as an error and yet does the work: afterwards the slot is empty and the
  // table has forgotten the name.
  EXPECT_EQ(rt_file_close(a), 1);
  EXPECT_EQ(GetCapturedStdout(), kBug + "Double close (close after lazyclose) of " + f + "\n");
  EXPECT_EQ(num_lazy_files(), 0);
  EXPECT_EQ(rt_file_slot(a), nullptr);
  EXPECT_EQ(get_fb_filename(a), "<Non-OPENFILE file>");
}

// The report is a warning, not a refusal: the second open succeeds under another number. Reading
// byte 2 through the first leaves the second at its start, where it reads 'a'.
TEST_F(FileLayer, OpeningTwiceIsReportedAndGivesAnIndependentFile) {
  const std::string f = make("f", "ab");
  int a, b;
  ASSERT_EQ(OPENFILE(f, kRead, a), 0);
  CaptureStdout();
  ASSERT_EQ(OPENFILE(f, kRead, b), 0);
  EXPECT_EQ(GetCapturedStdout(), kBug + "Opening " + f + " twice! Probably a mistake\n");
  EXPECT_NE(a, b);
  EXPECT_EQ(file_get_byte(a, 2), 'b');
  EXPECT_EQ(file_get_byte(b), 'a');
  rt_file_close(a);
  rt_file_close(b);
}

// A close after a lazy close answers "illegal function call" (a failed
// write of the last bytes: filelayer_posix_test.cpp).
TEST_F(FileLayer, CloseAnswersWhatWentWrong) {
  int fnum;
  const std::string f = make("f");
  ASSERT_EQ(OPENFILE(f, kRead, fnum), 0);
  EXPECT_EQ(lazyclose(fnum), 0);
  CaptureStdout();
  EXPECT_EQ(rt_file_close(fnum), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(GetCapturedStdout(), kBug + "Double close (close after lazyclose) of " + f + "\n");
  for (int outside : {0, -1, RT_FILE_MAX + 1}) {  // numbers no file can have
    EXPECT_EQ(lazyclose(outside), RTERR_ILLEGAL_CALL) << outside;
    EXPECT_EQ(abandon_file(outside), RTERR_ILLEGAL_CALL) << outside;
  }
}

TEST_F(FileLayer, TableNamesAndDump) {
  const std::string f = make("f");
  int a;
  ASSERT_EQ(OPENFILE(f, kRead, a), 0);
  EXPECT_EQ(get_fb_filename(a), f);
  EXPECT_EQ(get_fb_filename(0), "<Non-OPENFILE file>");
  EXPECT_EQ(get_fb_filename(300), "<Non-OPENFILE file>");
  EXPECT_EQ(get_fb_filename(-1), "<Non-OPENFILE file>");
  EXPECT_EQ(get_fb_filename(RT_FILE_MAX + 1), "<Non-OPENFILE file>");
  int plain;
  ASSERT_EQ(rt_file_open(f, RtMode::Binary, RtAccess::Read, &plain), 0);
  EXPECT_EQ(get_fb_filename(plain), "<Non-OPENFILE file>");
  EXPECT_EQ(rt_file_close(plain), 0);  // passes the wrapper, closes normally
  // A lazy close of a file the table does not know is a real close.
  ASSERT_EQ(rt_file_open(f, RtMode::Binary, RtAccess::Read, &plain), 0);
  CaptureStdout();
  EXPECT_EQ(lazyclose(plain), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(rt_file_slot(plain), nullptr);
  EXPECT_EQ(num_lazy_files(), 0);
  CaptureStdout();
  dump_openfiles();
  EXPECT_EQ(GetCapturedStdout(), " fnum=" + std::to_string(a) + " (" + f +
                                     ") hooked=0 dirty=0 error=0\n1 open OPENFILE files\n");
  rt_file_close(a);
}

TEST_F(FileLayer, TooManyOpenFiles) {
  const std::string f = make("f");
  std::vector<int> fnums;
  int fnum;
  // Every open after the first also prints the "twice" report, so the output is searched for the
  // final message instead of compared whole.
  CaptureStdout();
  while (OPENFILE(f, FOR_BINARY | ACCESS_READ, fnum) == 0) fnums.push_back(fnum);
  std::string out = GetCapturedStdout();
  // No free number is left, which ties the failed open to exhaustion and not to some other error.
  EXPECT_EQ(rt_file_free(), 0);
  EXPECT_NE(out.find(kError + "OPENFILE: too many open files\n"), std::string::npos);
  // The fixture sweeps up only lazily closed files, so these must be closed here or later tests
  // would find no free number.
  for (int n : fnums) rt_file_close(n);
}

TEST_F(FileLayer, TheLastFileNumberClosesLazilyToo) {
  const std::string f = make("f"), last = make("last", "the last");
  std::vector<int> fnums;
  int fnum = 0;
  CaptureStdout();  // every open after the first is reported as a likely mistake
  while (fnum < RT_FILE_MAX - 1 && OPENFILE(f, FOR_BINARY | ACCESS_READ, fnum) == 0)
    fnums.push_back(fnum);
  GetCapturedStdout();
  ASSERT_EQ(fnums.back(), RT_FILE_MAX - 1);
  ASSERT_EQ(OPENFILE(last, FOR_BINARY | ACCESS_READ, fnum), 0);
  ASSERT_EQ(fnum, RT_FILE_MAX);
  EXPECT_EQ(get_fb_filename(RT_FILE_MAX), last);  // the table knows the last number too
  EXPECT_EQ(lazyclose(RT_FILE_MAX), 0);
  EXPECT_EQ(num_lazy_files(), 1);
  FileInfo info;
  ASSERT_TRUE(get_fileinfo(RT_FILE_MAX, &info));
  EXPECT_EQ(info.name, last);
  EXPECT_EQ(info.in_use, 0);
  // and is handed back from there: no number is free for a new open.
  EXPECT_EQ(file_get_byte(RT_FILE_MAX, 5), 'l');
  ASSERT_EQ(OPENFILE(last, FOR_BINARY | ACCESS_READ, fnum), 0);
  EXPECT_EQ(fnum, RT_FILE_MAX);
  EXPECT_EQ(num_lazy_files(), 0);
  EXPECT_EQ(file_get_byte(fnum), 't');
  fnums.push_back(fnum);
  for (int n : fnums) rt_file_close(n);
}

// Both kinds of slash separate parts, and a trailing one leaves an empty name. The result points
// into the argument, so it is valid only as long as that string is.
TEST(TrimPath, LastComponent) {
  EXPECT_STREQ(trimpath("a/b\\c.txt"), "c.txt");
  EXPECT_STREQ(trimpath("plain"), "plain");
  EXPECT_STREQ(trimpath("dir/"), "");
  const char* s = "x/y";
  EXPECT_EQ(trimpath(s), s + 2);  // no copy
}

// ---- the open filter ----

FilterActionEnum g_answer = DONT_HOOK;
std::vector<std::string> g_filter_calls;
// The hook is a plain function and can capture nothing, so its answer comes from g_answer and its
// arguments are noted as text, such as "name -1 0".
FilterActionEnum test_filter(const std::string& name, int writable, int writes_allowed) {
  g_filter_calls.push_back(name + " " + std::to_string(writable) + " " +
                           std::to_string(writes_allowed));
  return g_answer;
}

std::vector<std::string> g_notices;
void record_notice(const std::string& name) { g_notices.push_back(name); }

// A hidden file answers 2, like a missing one, and a denied one answers 1, both without a report.
// The first digit is -1 when the flags ask for writing; ACCESS_ANY counts as 0. The last is 0
// because the hook is set with writes not allowed.
TEST_F(FileLayer, FilterSeesWritabilityAndCanHideOrDeny) {
  const std::string f = make("f");
  g_filter_calls.clear();
  set_OPEN_hook(test_filter, false, true, nullptr);
  int fnum;
  struct Case {
    FilterActionEnum answer;
    int32_t bits;
    int code;
    std::string call;
  } cases[] = {
      {HIDE, kRead, 2, f + " 0 0"},
      {DENY, kReadWrite, 1, f + " -1 0"},
      {DENY, FOR_OUTPUT, 1, f + " -1 0"},
      {DENY, FOR_BINARY | ACCESS_ANY, 1, f + " 0 0"},
  };
  for (const Case& c : cases) {
    g_answer = c.answer;
    CaptureStdout();
    EXPECT_EQ(OPENFILE(f, c.bits, fnum), c.code);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(g_filter_calls.back(), c.call);
  }
}

TEST_F(FileLayer, ProtectedHookedFileIsReadOnlyAndReportsOnce) {
  const std::string f = make("f", "keep");
  g_answer = HOOK;
  set_OPEN_hook(test_filter, false, true, nullptr);
  int fnum;
  ASSERT_EQ(OPENFILE(f, kReadWrite, fnum), 0);
  FileInfo info;
  ASSERT_TRUE(get_fileinfo(fnum, &info));
  EXPECT_TRUE(info.hooked);
  CaptureStdout();
  EXPECT_EQ(rt_file_put(fnum, 1, "XX", 2), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(rt_file_put(fnum, 1, "YY", 2), RTERR_ILLEGAL_CALL);
  EXPECT_EQ(GetCapturedStdout(), kBug + "Tried to write to protected file " + f + "\n");
  CaptureStdout();
  dump_openfiles();  // the refusal is marked, nothing was written
  EXPECT_EQ(GetCapturedStdout(), " fnum=" + std::to_string(fnum) + " (" + f +
                                     ") hooked=1 dirty=0 error=1\n1 open OPENFILE files\n");
  EXPECT_EQ(rt_file_set_width(fnum, 80), RTERR_ILLEGAL_CALL);  // hooked files have no width
  rt_file_close(fnum);
  EXPECT_EQ(read_file(f), "keep");
  // A text output open of a protected file neither creates nor truncates it.
  ASSERT_EQ(OPENFILE(f, FOR_OUTPUT, fnum), 0);
  rt_file_close(fnum);
  EXPECT_EQ(read_file(f), "keep");
  EXPECT_EQ(OPENFILE(dir.file("new"), FOR_OUTPUT, fnum), 2);
  // Encodings are not offered for hooked files.
  CaptureStdout();
  EXPECT_EQ(OPENFILE(f, FOR_INPUT | ENCODING_UTF8, fnum), 1);
  EXPECT_EQ(GetCapturedStdout(), kBug + "OPENFILE: ENCODING not implemented for hooked files\n");
}

TEST_F(FileLayer, WritableHookedFileSendsChangeNoticesWhenDirty) {
  const std::string f = make("f", "old");
  g_answer = HOOK;
  g_notices.clear();
  set_change_notice_sender(record_notice);
  set_OPEN_hook(test_filter, true, true, nullptr);
  int fnum;
  ASSERT_EQ(OPENFILE(f, kReadWrite, fnum), 0);
  file_put(fnum, 1, std::string("new"));
  FileInfo info;
  ASSERT_TRUE(get_fileinfo(fnum, &info));
  EXPECT_TRUE(info.dirty);
  CaptureStdout();
  dump_openfiles();
  EXPECT_EQ(GetCapturedStdout(), " fnum=" + std::to_string(fnum) + " (" + f +
                                     ") hooked=1 dirty=1 error=0\n1 open OPENFILE files\n");
  lazyclose(fnum);  // dirty: flushed and announced
  EXPECT_EQ(g_notices, std::vector<std::string>{f});
  EXPECT_EQ(read_file(f), "new");
  ASSERT_EQ(OPENFILE(f, kReadWrite, fnum), 0);  // reused, clean
  rt_file_close(fnum);
  EXPECT_EQ(g_notices.size(), 1u);
  ASSERT_EQ(OPENFILE(f, kReadWrite, fnum), 0);
  file_put(fnum, 1, std::string("N"));
  rt_file_close(fnum);  // dirty again: announced on the real close
  EXPECT_EQ(g_notices.size(), 2u);
  set_change_notice_sender(nullptr);
}

TEST_F(FileLayer, InvalidFilterAnswerIsFatal) {
  const std::string f = make("f");
  g_answer = static_cast<FilterActionEnum>(7);
  set_OPEN_hook(test_filter, true, true, nullptr);
  int fnum;
  // A death test matches only stderr, so the child first points stdout there; the report would
  // otherwise go unseen.
  PK_EXPECT_EXIT(
      {
        dup2(2, 1);
        OPENFILE(f, kRead, fnum);
      },
      testing::ExitedWithCode(1),
      "^ERROR: On line [0-9]+ in .*filelayer.cpp: OPENFILE: Invalid action returned by filter "
      "function\n$");
}

// Writes to stderr, where the death tests look, and then returns, which is the behaviour under
// test.
void returning_hook(ErrorLevel level, const char* msg) {
  fprintf(stderr, "hook %d: %s\n", level, msg);
}

// A host hook that returns from a fatal report does not let the file layer
// go on with a broken state.
TEST_F(FileLayer, FatalReportsEndTheProcessEvenWhenTheHookReturns) {
  const std::string f = make("f");
  g_answer = static_cast<FilterActionEnum>(7);
  set_OPEN_hook(test_filter, true, true, nullptr);
  // The pattern ends right after the report, so an "opened" line from a process that carried on
  // would break the match, as would another exit code.
  PK_EXPECT_EXIT(
      {
        set_debug_hook(returning_hook);
        int fnum;
        OPENFILE(f, kRead, fnum);
        fprintf(stderr, "opened %d\n", fnum);
      },
      testing::ExitedWithCode(1), "^hook 9: .*Invalid action returned by filter function\n$");
  set_OPEN_hook(nullptr, true, true, nullptr);
  // A write through the hooked-file wrapper for a file the table does not know.
  PK_EXPECT_EXIT(
      {
        set_debug_hook(returning_hook);
        RtFile unknown;
        unknown.fnum = 200;
        file_wrapper_write(&unknown, "x", 1);
      },
      testing::ExitedWithCode(1), "^hook 10: .*no entry for hooked file 200\n$");
}

TEST_F(FileLayer, ClearHookKeepsTheFilter) {
  // Every setting is the opposite of its default, so that each reset shows. The address of
  // g_answer serves merely as a channel pointer that is not null.
  set_OPEN_hook(test_filter, false, false, &g_answer);
  clear_OPEN_hook();
  EXPECT_EQ(get_OPEN_hook(), &test_filter);
  EXPECT_TRUE(lump_writes_allowed());
  EXPECT_TRUE(lazyclose_allowed());
  EXPECT_EQ(lump_updates_channel(), nullptr);
}

// ---- the recent-files log ----

TEST_F(FileLayer, RecentFilesKeepsTheLastSixNames) {
  // Seven new names for six places push out whatever earlier tests logged, and names[0] as well.
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) {
    names.push_back(make("r" + std::to_string(i)));
    int fnum;
    ASSERT_EQ(OPENFILE(names.back(), kRead, fnum), 0);
    rt_file_close(fnum);
  }
  // Sorted because a name's slot depends on what was logged before; only the set of names is
  // checked.
  auto logged = [] {
    std::vector<std::string> v(RECENT_FILES, RECENT_FILES + RECENT_FILES_COUNT);
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::string> last_six(names.begin() + 1, names.end());
  EXPECT_EQ(logged(), last_six);
  // Reopening a logged name refreshes its time and keeps the same six.
  int slot = -1;
  for (int i = 0; i < RECENT_FILES_COUNT; ++i)
    if (RECENT_FILES[i] == names[1]) slot = i;
  ASSERT_GE(slot, 0);
  double before = RECENT_FILE_TIMES[slot];
  log_openfile(names[1].c_str());
  // Not strictly greater, since both times may fall on the same clock reading.
  EXPECT_GE(RECENT_FILE_TIMES[slot], before);
  EXPECT_EQ(logged(), last_six);
  // The next new name replaces the oldest entry, now names[2].
  log_openfile("newest");
  // names[1] was the oldest until the refresh above; without it, that name would have gone instead
  // of names[2].
  std::vector<std::string> expected = {names[1], names[3], names[4], names[5], names[6], "newest"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(logged(), expected);
}

// A crash handler's copy of a slot: the name, cut to fit its buffer, and
// the time; nothing for an unused slot or a number outside the log.
TEST_F(FileLayer, RecentFileSnapshotsCopyTheSlot) {
  const std::string long_name = dir.file(std::string(600, 'n'));
  log_openfile(long_name.c_str());
  log_openfile("short");
  int long_slot = -1, short_slot = -1;
  for (int i = 0; i < RECENT_FILES_COUNT; ++i) {
    if (RECENT_FILES[i] == long_name) long_slot = i;
    if (RECENT_FILES[i] == "short") short_slot = i;
  }
  ASSERT_GE(long_slot, 0);
  ASSERT_GE(short_slot, 0);
  char buf[RECENT_FILE_NAME_MAX + 8];
  memset(buf, '#', sizeof buf);
  double opened = -1;
  ASSERT_TRUE(recent_file_snapshot(long_slot, buf, &opened));
  EXPECT_EQ(std::string(buf), long_name.substr(0, RECENT_FILE_NAME_MAX - 1));
  EXPECT_EQ(buf[RECENT_FILE_NAME_MAX], '#');  // nothing written beyond the buffer
  EXPECT_EQ(opened, RECENT_FILE_TIMES[long_slot]);
  ASSERT_TRUE(recent_file_snapshot(short_slot, buf, nullptr));  // the time is optional
  EXPECT_STREQ(buf, "short");
  for (int outside : {-1, RECENT_FILES_COUNT, 1000}) {
    EXPECT_FALSE(recent_file_snapshot(outside, buf, &opened)) << outside;
  }
  // An unused slot.
  const std::string saved = RECENT_FILES[short_slot];
  RECENT_FILES[short_slot].clear();
  EXPECT_FALSE(recent_file_snapshot(short_slot, buf, &opened));
  RECENT_FILES[short_slot] = saved;
}

}  // namespace
