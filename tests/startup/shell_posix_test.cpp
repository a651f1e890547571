// Shell commands on POSIX (/bin/sh): exit codes, time-outs that end the
// whole group, captured output, quoting that keeps names from running as
// commands, and moves onto links, hard links and other file systems.
#include "pelikram/os/shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/files/shellcmd.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/os/process.h"
#include "support/env_var.h"
#include "move_fixture.h"
#include "support/temp_dir.h"

using namespace pk;
using movetest::disk_full_copy;
using movetest::disk_full_write;
using movetest::FailedMove;
using movetest::Move;
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// Names full of what a shell would act on.
const std::vector<std::string> kNastyWords = {
    "plain", "two words", "it's",    "\"quoted\"", "back\\slash", "trailing\\",
    "$HOME", "`true`",    "; false", "a\nb",       "'",           "''",
    "\\\"",  "*",         "",        "tab\there",  "$(echo x)",   "\xc3\xa9",
};

// The string os_shell_args builds must split back into exactly two words, -c and the command, even
// when the command is empty, ends in a backslash or holds quotes and line feeds.
TEST(ShellWords, CommandSurvivesTheArgumentSplitting) {
  for (const std::string& cmd : kNastyWords) {
    std::vector<std::string> words = split_command_line(os_shell_args(cmd));
    EXPECT_EQ(words, (std::vector<std::string>{"-c", cmd})) << testing::PrintToString(cmd);
  }
}

// Each case is run for real: the shell must print the word back unchanged.
TEST(ShellWords, QuotedWordsAreTakenLiterally) {
  TempDir dir;
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::vector<std::string> words = kNastyWords;
  words.push_back("$(touch pwned)");
  words.push_back("`touch pwned2`");
  for (const std::string& w : words) {
    std::string out, err;
    // printf repeats its format for extra arguments, so an unquoted "two words" would come back as
    // "twowords". %s prints backslashes as they are and adds no line feed, so out can be compared
    // with the word itself.
    EXPECT_EQ(RUN_AND_GET_OUTPUT("printf %s " + os_shell_quote(w), out, err, NO), 0) << w;
    EXPECT_EQ(out, w);
    EXPECT_EQ(err, "");
  }
  EXPECT_FALSE(file_exists(dir.file("pwned")));
  EXPECT_FALSE(file_exists(dir.file("pwned2")));
  // The current directory belongs to the whole process, so it is put back before dir goes away and
  // other tests use relative names.
  ASSERT_EQ(chdir(old_cwd), 0);
}

TEST(SafeShell, AnswersTheExitCode) {
  // A shell ended by a signal answers 128 plus the signal's number: SIGTERM is 15, so killing $$,
  // the shell itself, gives 143. 127 is the shell's answer for a command it cannot find.
  struct Case {
    const char* cmd;
    int32_t code;
  } cases[] = {
      {"true", 0},
      {"false", 1},
      {"exit 3", 3},
      {"exit 255", 255},
      {"echo \"a b\" > /dev/null", 0},
      {"kill -TERM $$", 128 + SIGTERM},
      {"no-such-command-here", 127},
      {"(exit 7); exit $?", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(SAFE_SHELL(c.cmd, 10, NO), c.code) << c.cmd;
}

TEST(SafeShell, NegativeTimeOutWaitsAndZeroDoesNot) {
  // -1 sets no limit, so the exit code 4 arrives after the sleep. 0 answers -2, the same value as
  // a time-out, without waiting out the 60 seconds.
  EXPECT_EQ(SAFE_SHELL("sleep 0.2; exit 4", -1, NO), 4);
  EXPECT_EQ(SAFE_SHELL("sleep 60", 0, NO), -2);
}

// Polls up to 300 times, 10 ms apart, so for about 3 seconds: a killed process keeps its number
// until its parent, or the process that adopts it, has collected it. Signal 0 sends nothing and
// only asks whether the process can be signalled.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SafeShell, TimeOutKillsTheCommandAndWhatItStarted) {
  TempDir dir;
  std::string pidfile = dir.file("grandchild.pid");
  auto start = std::chrono::steady_clock::now();
  // The shell starts sleep in the background, records its process number from $! and stays in
  // wait, so at 0.5 seconds both are running. Killing only the shell would leave the sleep alive.
  int32_t r = SAFE_SHELL("sleep 60 & echo $! > '" + pidfile + "'; wait", 0.5, NO);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r, -2);
  EXPECT_LT(took, 30.0) << "waited for the command instead of killing it";
  std::string text = read_file(pidfile);
  ASSERT_FALSE(text.empty());
  pid_t grandchild = static_cast<pid_t>(std::stol(text));
  EXPECT_TRUE(process_gone(grandchild)) << "the grandchild outlived the time-out";
}

// The redirections apply to CMD as the shell reads it, so a list of
// commands is captured whole when grouped.
TEST(RunAndGetOutput, CapturesOutputWithLineFeeds) {
  // Only a CR directly before an LF is dropped, so the lone CR between c and d stays. The NUL case
  // gives its length, 3, as the string would otherwise end after x. In the last case the test
  // expects "lost" in neither out nor the log.
  struct Case {
    const char* cmd;
    int32_t ret;
    std::string out, err;
  } cases[] = {
      {"echo hello", 0, "hello\n", ""},
      {"printf 'a\\r\\nb\\r\\nc\\rd'", 0, "a\nb\nc\rd", ""},
      {"printf 'x\\0y'", 0, std::string("x\0y", 3), ""},
      {"(echo out; echo oops >&2)", 0, "out\n", "oops\n"},
      {"(printf 'e1\\r\\n' >&2; exit 4)", 4, "", "e1\n"},
      {"true", 0, "", ""},
      {"echo lost; echo kept", 0, "kept\n", ""},
  };
  for (const Case& c : cases) {
    // A non-empty start value shows that out is replaced even by a command that prints nothing,
    // such as true.
    std::string out = "stale", err;
    testing::internal::CaptureStdout();
    int32_t ret = RUN_AND_GET_OUTPUT(c.cmd, out, err, NO);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ret, c.ret) << c.cmd;
    EXPECT_EQ(out, c.out) << c.cmd;
    EXPECT_EQ(err, c.err) << c.cmd;
    std::string expected_log;
    // A result line is due when the exit code is not 0 or error text came back. The error text
    // keeps its own LF, so "oops" is followed by an empty line.
    if (c.ret != 0 || !c.err.empty())
      expected_log = "safe_shell(" + std::string(c.cmd) + ")=" + std::to_string(c.ret) +
                     " stderr:" + c.err + "\n";
    EXPECT_EQ(log, expected_log) << c.cmd;
  }
}

TEST(RunAndGetOutput, IgnoredErrorsAndLoggedCommands) {
  // err is read as well as written: <ignore> on entry means error output is neither returned nor
  // logged, and the marker itself stays in place.
  std::string out, err = "<ignore>";
  testing::internal::CaptureStdout();
  EXPECT_EQ(RUN_AND_GET_OUTPUT("(echo shown; echo hidden >&2)", out, err, NO), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(out, "shown\n");
  EXPECT_EQ(err, "<ignore>");

  // A logged command line is not repeated in the result line.
  err.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(RUN_AND_GET_OUTPUT("exit 2", out, err, YES), 2);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.substr(0, 7), "exit 2 ");  // the command line with its redirections
  EXPECT_NE(log.find("\nsafe_shell()=2 stderr:\n"), std::string::npos) << log;
}

TEST(RunAndGetOutput, MissingCaptureFilesAreCounted) {
  // A trailing comment swallows the redirections: neither file is made.
  std::string out = "stale", err;
  testing::internal::CaptureStdout();
  // The command itself answers 0. The two missing files together give -4445 + 4000 = -445; with
  // error output ignored, as below, only the 4000 for the output file remains.
  EXPECT_EQ(RUN_AND_GET_OUTPUT("echo lost #", out, err, NO), -4445 + 4000);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "(redirection failed)");

  err = "<ignore>";
  testing::internal::CaptureStdout();
  EXPECT_EQ(RUN_AND_GET_OUTPUT("echo lost #", out, err, NO), 4000);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "<ignore>");
}

TEST(RunAndGetOutput, TimeOutIsMinusTwo) {
  std::string out, err;
  testing::internal::CaptureStdout();
  // No time-out is passed: the function's own limit must be shorter than the 60 seconds. What was
  // written before it ran out is still returned.
  EXPECT_EQ(RUN_AND_GET_OUTPUT("(echo before; sleep 60)", out, err, NO), -2);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "before\n");
}

// The capture files live in a private directory under $TEMP that is gone
// afterwards, even when $TEMP's own name is full of shell syntax.
TEST(RunAndGetOutput, CaptureDirectoryIsRemovedAndItsNameCannotRunCommands) {
  TempDir base;
  // The single quote would end a single-quoted word, and $( ) and backticks run even between
  // double quotes, so neither kind of quotes is enough without escaping.
  const std::string temp = base.file("we'ird $(touch pwned) `touch pwned2` \"dir\"");
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  std::string out, err;
  int32_t r;
  {
    // The inner block limits the changed TEMP to one call. The ls below needs a capture directory
    // of its own, which would otherwise turn up in the listing.
    pk_test::EnvVar temp_var("TEMP", temp.c_str());
    r = RUN_AND_GET_OUTPUT("(echo fine; echo also >&2)", out, err, NO);
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out, "fine\n");
  EXPECT_EQ(err, "also\n");
  EXPECT_FALSE(file_exists("pwned"));
  EXPECT_FALSE(file_exists(base.file("pwned")));
  EXPECT_FALSE(file_exists("pwned2"));
  std::string listing;
  EXPECT_EQ(RUN_AND_GET_OUTPUT("ls -A " + os_shell_quote(temp), listing, err, NO), 0);
  EXPECT_EQ(listing, "") << "capture directory left behind";
}

// ---- Moves ----

TEST_F(Move, SourceThatIsDestIsRefused) {
  write_file(p("same"), "data");
  // A hard link is a second name for the same file, so comparing paths cannot find it out; nor
  // would a plain comparison see through /./ or a trailing slash.
  ASSERT_EQ(link(p("same").c_str(), p("hardlink").c_str()), 0);
  make_tree(p("tree"), "t");
  struct Case {
    std::string src, dest;
  } cases[] = {{p("same"), p("same")},
               {p("same"), dir_.path() + "/./same"},
               {p("same"), p("hardlink")},
               {p("tree"), p("tree") + "/"}};
  for (const Case& c : cases) {
    EXPECT_EQ(move(c.src, c.dest), NO) << c.dest;
    EXPECT_EQ(log_, "os_shell_move: src and dest are the same file: " + c.src + "\n");
  }
  EXPECT_EQ(read_file(p("same")), "data");
  EXPECT_EQ(read_file(p("tree/sub/b.txt")), "b-t");
}

TEST_F(Move, SourceAndDestInsideOneAnotherAreRefused) {
  make_tree(p("tree"), "t");
  // link/sub names tree/sub without having tree's path as its beginning, so a comparison of the
  // names as given would miss it.
  ASSERT_EQ(symlink(p("tree").c_str(), p("link").c_str()), 0);
  struct Case {
    std::string src, dest;
  } cases[] = {
      {p("tree/sub"), p("tree")},          // removing DEST would remove SRC
      {p("tree/a.txt"), p("tree")},        // a file inside DEST too
      {p("tree"), p("tree/sub/new")},      // a directory into itself
      {p("tree"), p("link/sub")},          // the same, through a link
      {p("tree/sub/b.txt"), dir_.path()},  // any ancestor
  };
  for (const Case& c : cases) {
    EXPECT_EQ(move(c.src, c.dest), NO) << c.src << " -> " << c.dest;
    EXPECT_EQ(log_, "os_shell_move: src and dest lie inside one another: " + c.src + ", " + c.dest +
                        "\n");
  }
  EXPECT_EQ(read_file(p("tree/a.txt")), "a-t");
  EXPECT_EQ(read_file(p("tree/sub/b.txt")), "b-t");
}

// A tree that cannot be moved (shell_test.cpp has the files): on Windows
// folders are renamed with MoveFileExA outside the call table, since its
// replacing rename is not for folders.
TEST_F(FailedMove, ATreeKeepsWhatWasAtDest) {
  struct Case {
    const char* what;
    bool dest_is_tree;
  } cases[] = {{"a tree over a tree", true}, {"a tree over a file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_dest_kept(true, c.dest_is_tree);
  }
}

// Moves from the fixture's directory to one under /dev/shm, usually a file system in memory. A
// rename cannot cross file systems, so the move has to copy and then remove the source.
class MoveAcrossFileSystems : public Move {
 protected:
  void SetUp() override {
    std::string tmpl = "/dev/shm/pk-move.XXXXXX";
    if (!mkdtemp(tmpl.data())) GTEST_SKIP() << "no /dev/shm to move across";
    shm_ = tmpl;
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, and shm_ is then empty: nothing was made, so
    // nothing is removed.
    if (!shm_.empty()) system(("rm -rf " + os_shell_quote(shm_)).c_str());
  }
  std::string shm_;
};

TEST_F(MoveAcrossFileSystems, FileIsCopiedThenRemoved) {
  write_file(p("src"), "across");
  write_file(shm_ + "/dest", "old");
  EXPECT_EQ(move(p("src"), shm_ + "/dest"), YES);
  EXPECT_EQ(read_file(shm_ + "/dest"), "across");
  EXPECT_FALSE(file_exists(p("src")));
}

TEST_F(MoveAcrossFileSystems, DirectoryIsCopiedThenRemoved) {
  make_tree(p("src"), "src");
  EXPECT_EQ(move(p("src"), shm_ + "/dest"), YES) << log_;
  EXPECT_EQ(read_file(shm_ + "/dest/a.txt"), "a-src");
  EXPECT_EQ(read_file(shm_ + "/dest/sub/b.txt"), "b-src");
  EXPECT_FALSE(file_exists(p("src")));
}

// The disk fills up in the middle of the copy: the copy is taken away again
// and the source stays as it was.

void no_wait(int) {}

TEST_F(MoveAcrossFileSystems, FailedFileCopyKeepsTheOldDest) {
  write_file(p("src"), "new contents");
  write_file(shm_ + "/dest", "old contents");
  // os_fs_calls is shared by the whole process. It is put back right after the move, before any
  // check, so that a failing check cannot leave the disk full for later tests.
  OsFsCalls saved = os_fs_calls;
  os_fs_calls.write = disk_full_write;
  os_fs_calls.copy_range = disk_full_copy;
  os_fs_calls.sleep_ms = no_wait;
  int32_t r = move(p("src"), shm_ + "/dest");
  os_fs_calls = saved;
  EXPECT_EQ(r, NO);
  EXPECT_NE(log_.find("os_shell_move: move failed: "), std::string::npos) << log_;
  EXPECT_EQ(read_file(shm_ + "/dest"), "old contents");
  EXPECT_EQ(read_file(p("src")), "new contents");
}

TEST_F(MoveAcrossFileSystems, FailedDirectoryCopyLeavesNoPartialTree) {
  make_tree(p("src"), "src");
  OsFsCalls saved = os_fs_calls;
  os_fs_calls.write = disk_full_write;
  os_fs_calls.copy_range = disk_full_copy;
  int32_t r = move(p("src"), shm_ + "/dest");
  os_fs_calls = saved;
  EXPECT_EQ(r, NO);
  EXPECT_NE(log_.find("os_shell_move: move failed: copydirectory: Couldn't copy file"),
            std::string::npos)
      << log_;
  EXPECT_FALSE(file_exists(shm_ + "/dest"));
  EXPECT_EQ(read_file(p("src/a.txt")), "a-src");
  EXPECT_EQ(read_file(p("src/sub/b.txt")), "b-src");
}

// Also when the copy fails below folders it has already made.
TEST_F(MoveAcrossFileSystems, FailedCopyInASubfolderLeavesNoPartialTree) {
  // make_tree is not used, since its a.txt at the top could fail before a subfolder is made. Here
  // the only file lies below src, sub and deeper.
  ASSERT_TRUE(std::filesystem::create_directories(p("src/sub/deeper")));
  write_file(p("src/sub/deeper/c.txt"), "c-src");
  OsFsCalls saved = os_fs_calls;
  os_fs_calls.write = disk_full_write;
  os_fs_calls.copy_range = disk_full_copy;
  int32_t r = move(p("src"), shm_ + "/dest");
  os_fs_calls = saved;
  EXPECT_EQ(r, NO);
  EXPECT_FALSE(file_exists(shm_ + "/dest")) << log_;
  EXPECT_EQ(read_file(p("src/sub/deeper/c.txt")), "c-src");
}

}  // namespace
