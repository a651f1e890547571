// The file-system services' rules that are the same on every system: the
// wildcard matching of the directory search, and the moves and copies with
// their failures played through the system-call table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/fs_internal.h"
#include "support/sys.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::set_readonly;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

TEST(Wildcards, MatchLikeTheDirectorySearch) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"song.qmu", "*.*", true},     {"README", "*.*", true},     {"README", "", true},
      {"song.qmu", "*.QMU", true},   {"SONG.QMU", "song.qmu", true}, {"song.qmu", "*.mid", false},
      {"a.b.c", "*.c", true},        {"a.b.c", "a*c", true},      {"ac", "a*c", true},
      {"abc", "a?c", true},          {"ac", "a?c", false},        {"abcd", "a?c", false},
      {"x.bin", "?.bin", true},      {".bin", "*.bin", true},     {"bin", "*.bin", false},
      {"aaab", "*a*b", true},        {"aaab", "*a*c", false},     {"mississippi", "*sip*", true},
      {"name", "*", true},           {"name", "name*", true},     {"name", "nam", false},
      {"", "*", true},               {"", "?", false},            {"", "*?", false},
      {"ab", "ab?", false},          {"abc", "**", true},         {"abc", "a**c", true},
      {"a", "*?*", true},            {"ab", "a", false},          {"a", "ab", false},
      {"xay", "*a", false},          {"AbC", "a?C", true},        {"abcabd", "*abd", true},
      {"abcabd", "a*c*d", true},     {"abcabd", "a*c*e", false},  {"ZZ", "[zz]", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
  // A zero byte in either: only the very same bytes match, or every name.
  const std::string nul_name("a\0b", 3);
  EXPECT_TRUE(wildcard_match(nul_name, nul_name));
  EXPECT_FALSE(wildcard_match(nul_name, std::string("a\0c", 3)));
  EXPECT_FALSE(wildcard_match(nul_name, "*"));
  EXPECT_FALSE(wildcard_match("a", std::string("a\0", 2)));
  EXPECT_TRUE(wildcard_match(nul_name, "*.*"));
  EXPECT_TRUE(wildcard_match(nul_name, ""));
}


// Puts the system calls back after a test replaced some of them.
struct CallsGuard {
  // A copy of the complete table, so a test may replace several calls and needs no list of them.
  // Make the guard before changing anything.
  OsFsCalls saved = os_fs_calls;
  ~CallsGuard() { os_fs_calls = saved; }
};

// The system's text of its own error code, as the reports give it.
std::string text_of(int code) { return win_error_str(code); }

// --- copy_file_replacing ---------------------------------------------------

TEST(CopyFileReplacing, AFailedRenameIntoPlaceLeavesTheOldDestination) {
  TempDir t;
  const std::string src = t.file("src"), dst = t.file("dst");
  write_file(src, std::string(100000, 'n'));
  write_file(dst, "old");
  CallsGuard guard;
  // The result is the error code itself. By the time this rename is called the new contents are
  // complete under a temporary name, so the test hits the last step of the copy: the old file must
  // survive and the temporary one must go.
  os_fs_calls.rename = [](const char*, const char*) { return pk_test::kSysAccessDenied; };
  CaptureStdout();
  EXPECT_EQ(copy_file_replacing(src.c_str(), dst.c_str()), NO);
  EXPECT_EQ(GetCapturedStdout(), "ERROR:        copy_file_replacing(" + src + "," + dst +
                                     ") failed: " + text_of(pk_test::kSysAccessDenied) + "\n");
  EXPECT_EQ(read_file(dst), "old");
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"dst", "src"}));
}

// --- os_rename -------------------------------------------------------------

// Records the waits between attempts instead of sleeping.
std::vector<int> g_waits;
void record_wait(int ms) { g_waits.push_back(ms); }

TEST(OsRename, MovesAndReplaces) {
  TempDir t;
  write_file(t.file("a"), "content");
  write_file(t.file("b"), "old");
  CaptureStdout();
  // The destination exists already, and replacing it must succeed at the first attempt, without a
  // message.
  EXPECT_EQ(os_rename(t.file("a").c_str(), t.file("b").c_str()), YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(file_exists(t.file("a")));
  EXPECT_EQ(read_file(t.file("b")), "content");
  // A read-only file can be moved, as long as it replaces nothing read-only.
  ASSERT_TRUE(set_readonly(t.file("b"), true));
  // The target name is new here. Moving onto a read-only file is refused, as the next test shows.
  EXPECT_EQ(os_rename(t.file("b").c_str(), t.file("c").c_str()), YES);
  EXPECT_EQ(read_file(t.file("c")), "content");
  set_readonly(t.file("c"), false);
}

TEST(OsRename, GivesUpAfterFourAttemptsWithTheirWaitsAndMessages) {
  CallsGuard guard;
  // Only the sleep is replaced. The renames and copies are the real ones and fail because of the
  // files themselves: a read-only destination and a missing source.
  os_fs_calls.sleep_ms = record_wait;
  TempDir t;
  std::string src = t.file("src"), dst = t.file("readonly");
  write_file(src, "new");
  write_file(dst, "kept");
  ASSERT_TRUE(set_readonly(dst, true));
  struct Case {
    std::string source, destination;
    int err;
  } cases[] = {{src, dst, pk_test::kSysAccessDenied},
               {t.file("missing"), t.file("dst"), pk_test::kSysNotFound}};
  for (const Case& c : cases) {
    // The list is global and would otherwise still hold the waits of the row before.
    g_waits.clear();
    std::string move = "ERROR:        MoveFileEx(" + c.source + ", " + c.destination +
                       ") failed: " + text_of(c.err) + "\n";
    std::string copy = "ERROR:        copy_file_replacing(" + c.source + "," + c.destination +
                       ") failed: " + text_of(c.err) + "\n";
    std::string again = " ...trying again\n";
    CaptureStdout();
    EXPECT_EQ(os_rename(c.source.c_str(), c.destination.c_str()), NO);
    // Each attempt reports the failed move and then the failed copy. The fourth is the last, so
    // four pairs are joined by three "trying again" lines and none follows the final pair.
    EXPECT_EQ(GetCapturedStdout(),
              move + copy + again + move + copy + again + move + copy + again + move + copy);
    // The wait grows with the square of the attempt: 50 times 1, 4 and 9 milliseconds. That is 700
    // ms in total, and there is no wait after the last attempt.
    EXPECT_EQ(g_waits, (std::vector<int>{50, 200, 450}));
  }
  EXPECT_EQ(read_file(dst), "kept");
  EXPECT_EQ(read_file(src), "new");
  set_readonly(dst, false);
}

// The move of the test's source fails with `g_move_error`; every other
// rename (such as the copy's own into place) goes to the system.
std::string g_failing_source;
int g_move_error;
int failing_rename(const char* from, const char* to) {
  if (g_failing_source == from) return g_move_error;
  // Taken from the table of the system's own calls, because the entry in os_fs_calls points back
  // to this function during the test.
  return os_fs_system_calls().rename(from, to);
}

TEST(OsRename, AcrossFileSystemsCopiesThenDeletesTheSource) {
  CallsGuard guard;
  os_fs_calls.rename = failing_rename;
  // Another file system is an expected case: the copy follows at once, with no message and no
  // further attempt. Other errors, as in FallsBackToCopyAndDelete, are reported first.
  g_move_error = kOsNotSameDevice;
  TempDir t;
  g_failing_source = t.file("src");
  std::string data(100000, 'd');
  // Since 7 is odd, the products run through all 256 byte values before they repeat. The data thus
  // has zero bytes and line ends, which a copy in text mode or one that stops at a zero would
  // spoil.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  write_file(t.file("src"), data);
  write_file(t.file("dst"), "old");
  CaptureStdout();
  EXPECT_EQ(os_rename(t.file("src").c_str(), t.file("dst").c_str()), YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(file_exists(t.file("src")));
  EXPECT_EQ(read_file(t.file("dst")), data);
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"dst"});
}

TEST(OsRename, FallsBackToCopyAndDelete) {
  CallsGuard guard;
  os_fs_calls.rename = failing_rename;
  g_move_error = pk_test::kSysAccessDenied;
  TempDir t;
  g_failing_source = t.file("src");
  // Built after g_move_error is set, because its text is part of the message. Both halves of the
  // test expect the same line.
  std::string move = "ERROR:        MoveFileEx(" + t.file("src") + ", " + t.file("dst") +
                     ") failed: " + text_of(g_move_error) + "\n";
  write_file(t.file("src"), "data");
  CaptureStdout();
  EXPECT_EQ(os_rename(t.file("src").c_str(), t.file("dst").c_str()), YES);
  // A copy that succeeds ends the matter, so there is one report of the move and no "trying
  // again".
  EXPECT_EQ(GetCapturedStdout(), move + " ...copied file instead\n");
  EXPECT_FALSE(file_exists(t.file("src")));
  EXPECT_EQ(read_file(t.file("dst")), "data");

  // A read-only source is copied but cannot be deleted: still a success.
  write_file(t.file("src"), "again");
  ASSERT_TRUE(set_readonly(t.file("src"), true));
  CaptureStdout();
  EXPECT_EQ(os_rename(t.file("src").c_str(), t.file("dst").c_str()), YES);
  // Three reports in order: the move failed, the copy took its place, and the source could not be
  // deleted. The result is still YES, so a caller learns from it that the contents have arrived,
  // not that the source is gone.
  EXPECT_EQ(GetCapturedStdout(), move + " ...copied file instead\n" +
                                     "ERROR:         ...but DeleteFile(" + t.file("src") +
                                     ") failed: " + text_of(pk_test::kSysAccessDenied) + "\n");
  EXPECT_EQ(read_file(t.file("src")), "again");
  EXPECT_EQ(read_file(t.file("dst")), "again");
  set_readonly(t.file("src"), false);
}

}  // namespace

namespace {

TEST(OsRename, AMissingNameIsRefusedAtOnce) {
  CallsGuard guard;
  g_waits.clear();
  os_fs_calls.sleep_ms = record_wait;
  const std::string invalid = text_of(kOsInvalidArgument);
  struct Case {
    const char *source, *destination;
    std::string message;
  } cases[] = {
      {nullptr, "to", "ERROR:        MoveFileEx(, to) failed: " + invalid + "\n"},
      {"from", nullptr, "ERROR:        MoveFileEx(from, ) failed: " + invalid + "\n"},
      {nullptr, nullptr, "ERROR:        MoveFileEx(, ) failed: " + invalid + "\n"},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    EXPECT_EQ(os_rename(c.source, c.destination), NO);
    EXPECT_EQ(GetCapturedStdout(), c.message);
  }
  EXPECT_TRUE(g_waits.empty());
}

}  // namespace
