// Shell commands and moves on every system: the logged command line, and
// moving files and trees by name (shell_posix_test.cpp and
// shell_win32_test.cpp run the platform's command interpreter).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "move_fixture.h"
#include "pelikram/base/boolean.h"
#include "pelikram/files/shellcmd.h"
#include "support/temp_dir.h"

using namespace pk;
using movetest::FailedMove;
using movetest::Move;
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

TEST(SafeShell, LogsTheCommandWhenAsked) {
  testing::internal::CaptureStdout();
  SAFE_SHELL("exit 0", 10, YES);
  // The two texts differ, so the captured output shows which was printed: YES prints the command
  // and an LF, NO prints nothing.
  SAFE_SHELL("exit 0 # quiet", 10, NO);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "exit 0\n");
}

TEST_F(Move, FileToANewOrAnExistingName) {
  write_file(p("src"), "new");
  EXPECT_EQ(move(p("src"), p("dest")), YES);
  EXPECT_EQ(read_file(p("dest")), "new");
  EXPECT_FALSE(file_exists(p("src")));

  // dest is still there from the first move, so this one has to replace it, again without a word
  // in log_.
  write_file(p("src"), "newer");
  EXPECT_EQ(move(p("src"), p("dest")), YES);
  EXPECT_EQ(read_file(p("dest")), "newer");
  EXPECT_FALSE(file_exists(p("src")));
  EXPECT_EQ(log_, "");
}

TEST_F(Move, DirectoryReplacesWhatIsAtDest) {
  make_tree(p("src"), "src");
  make_tree(p("dest"), "old");
  // A name that src lacks: it would survive if the trees were merged instead of dest being
  // replaced.
  write_file(p("dest/only-old.txt"), "x");
  EXPECT_EQ(move(p("src"), p("dest")), YES);
  EXPECT_EQ(read_file(p("dest/a.txt")), "a-src");
  EXPECT_EQ(read_file(p("dest/sub/b.txt")), "b-src");
  EXPECT_FALSE(file_exists(p("dest/only-old.txt")));
  EXPECT_FALSE(file_exists(p("src")));

  // A file where the directory was, and a directory where a file was.
  write_file(p("file"), "f");
  EXPECT_EQ(move(p("file"), p("dest")), YES);
  EXPECT_EQ(read_file(p("dest")), "f");
  make_tree(p("tree"), "t");
  EXPECT_EQ(move(p("tree"), p("dest")), YES);
  EXPECT_EQ(read_file(p("dest/sub/b.txt")), "b-t");
  // What was moved out of the way is gone once each move is done.
  EXPECT_EQ(pk_test::dir_names(dir_.path()), std::vector<std::string>{"dest"});
}

TEST_F(Move, MissingSourceLeavesDestAlone) {
  write_file(p("dest"), "keep me");
  make_tree(p("destdir"), "keep");
  // A destination cleared before the source is looked up would be lost here; both a file and a
  // tree have to survive.
  for (const std::string& dest : {p("dest"), p("destdir")}) {
    EXPECT_EQ(move(p("missing"), dest), NO);
    EXPECT_EQ(log_, "os_shell_move: src file " + p("missing") + " does not exist\n");
  }
  // An empty source name has to fail like a missing one.
  EXPECT_EQ(move("", p("dest")), NO);
  EXPECT_EQ(read_file(p("dest")), "keep me");
  EXPECT_EQ(read_file(p("destdir/sub/b.txt")), "b-keep");
}

TEST_F(Move, FailedMoveIsReported) {
  write_file(p("src"), "data");
  // The destination's folder is not made on demand, so the move fails. Only the start of the
  // message is compared, since the reason after it can differ between systems.
  EXPECT_EQ(move(p("src"), p("no-such-dir/dest")), NO);
  EXPECT_NE(log_.find("os_shell_move: move failed: "), std::string::npos) << log_;
  EXPECT_EQ(read_file(p("src")), "data");
}


TEST_F(FailedMove, AFileKeepsWhatWasAtDest) {
  struct Case {
    const char* what;
    bool dest_is_tree;
  } cases[] = {{"a file over a tree", true}, {"a file over a file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // false makes the source a file; the second argument says whether a tree or a file is waiting
    // at dest.
    expect_dest_kept(false, c.dest_is_tree);
  }
}

}  // namespace
