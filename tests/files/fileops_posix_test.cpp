// File and directory operations on what only POSIX has: symbolic links
// (listed, tested, deleted, counted and copied as links, and folders
// swapped for links during a walk), fifos, permission bits, names that
// look like Windows drives, and the longest paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/fileops_fixture.h"
#include "pelikram/base/boolean.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/paths.h"
#include "pelikram/num/random.h"
#include "pelikram/os/fs_internal.h"
#include "support/death.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

namespace pk {
namespace {

namespace fs = std::filesystem;
using pk_test::build_tree;
using pk_test::current_dir;
using pk_test::EnvVar;
using pk_test::expect_types;
using pk_test::file_exists;
using pk_test::InDirectory;
using pk_test::J;
using pk_test::kBug;
using pk_test::make_dir;
using pk_test::make_readonly;
using pk_test::Names;
using pk_test::names_of;
using pk_test::prepare_swap;
using pk_test::swap_folder_for_link;
using pk_test::g_swapped;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::tree_listing;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

void make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}
bool is_link(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// The listing fixture's folder with links to a file, to a folder and to
// nothing, and a fifo.
class LinkListing : public pk_test::Listing {
 protected:
  void SetUp() override {
    Listing::SetUp();
    make_link("b.txt", J(d, "to_file"));
    make_link("sub", J(d, "to_dir"));
    make_link("nowhere", J(d, "dangling"));
    ASSERT_EQ(mkfifo(J(d, "pipe").c_str(), 0644), 0);
  }
};

TEST_F(LinkListing, LinksAndFifosListedByWhatTheyLeadTo) {
  expect_lists({
      {"*.*", 1, NO, {"A.TXT", "b.txt", "dangling", "pipe", "readme", "to_file"}},
      {"", 1, NO, {"A.TXT", "b.txt", "dangling", "pipe", "readme", "to_file"}},
      {"*.*", 1, YES, {".hidden", "A.TXT", "b.txt", "dangling", "pipe", "readme", "to_file"}},
      {"*.*", 2, NO, {"Zdir.d", "sub", "to_dir"}},
      {"*.*", 2, YES, {".hdir", "Zdir.d", "sub", "to_dir"}},
      {"*.*",
       FINDFILES_ALL,
       NO,
       {"A.TXT", "Zdir.d", "b.txt", "dangling", "pipe", "readme", "sub", "to_dir", "to_file"}},
      {"to_*", 1, NO, {"to_file"}},
      {"to_*", 2, NO, {"to_dir"}},
  });
}

// Names that differ only in case exist side by side only here.
TEST_F(LinkListing, FindFileAnycaseWithTwoMatches) {
  write_file(J(d, "a.txt"), "second");
  CaptureStdout();
  EXPECT_EQ(FIND_FILE_ANYCASE(J(d, "a.Txt"), 1), J(d, "A.TXT"));  // the first by byte order
  EXPECT_EQ(GetCapturedStdout(),
            "find_path_anycase: multiple files case-insensitively match " + J(d, "a.Txt") + "\n");
  InDirectory in(d);
  EXPECT_EQ(FIND_FILE_PORTABLY("to_dir"), "to_dir");
}

// A name found in the root folder gets no second separator.
TEST(FindFileAnycase, InTheRootFolder) {
  if (!fs::is_directory("/tmp") || fs::exists("/TMP")) GTEST_SKIP() << "no /tmp alone";
  EXPECT_EQ(FIND_FILE_ANYCASE("/TMP", 2), "/tmp");
}

TEST_F(LinkListing, TypeTestsOfLinksAndFifos) {
  expect_types({
      {J(d, "to_file"), YES, YES, NO, NO, YES},
      {J(d, "to_dir"), NO, NO, NO, YES, NO},
      {J(d, "dangling"), NO, NO, YES, NO, NO},  // testing would create its target
      {J(d, "pipe"), NO, NO, NO, NO, YES},
  });
  EXPECT_FALSE(file_exists(J(d, "nowhere")));
  EXPECT_EQ(read_file(J(d, "b.txt")), "bb");
}

// "C:" is no drive here: a name like any other.
TEST(FileCreation, MakeDirRecurseTakesADriveLikeNameAsAName) {
  TempDir tmp;
  {
    InDirectory in(tmp.path());
    EXPECT_EQ(MAKEDIR_RECURSE("C:/r3"), 0);
  }
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/C:/r3"));
}

TEST(FileDeletion, KillFileRemovesALinkNotItsTarget) {
  TempDir tmp;
  const std::string d = tmp.path();
  write_file(J(d, "target"), "t");
  make_link("target", J(d, "link"));
  CaptureStdout();
  EXPECT_EQ(KILLFILE(J(d, "link")), YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(file_exists(J(d, "link")));
  EXPECT_EQ(read_file(J(d, "target")), "t");
}

TEST(DirectoryDeletion, KillDirRefusesSystemFoldersAndDevices) {
  const std::string refuse = "killdir: refusing suspicious attempt to delete directory '";
  const struct {
    std::string dir;
    std::string output;
  } cases[] = {
      {"/tmp", kBug + refuse + "/tmp'\n"},
      {"/dev/null", "killdir: '/dev/null' is not a directory, it is a special file. Skipping.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    CaptureStdout();
    KILLDIR(c.dir, YES);
    EXPECT_EQ(GetCapturedStdout(), c.output);
    EXPECT_TRUE(file_exists(c.dir));
  }
}

TEST(DirectoryLinks, KillDirRemovesLinksNotTheirTargets) {
  TempDir tmp;
  // Somewhere outside the tree that must survive: a stand-in for $HOME.
  const std::string home = J(tmp.path(), "home");
  build_tree(home);
  const std::string root = J(tmp.path(), "victim");
  build_tree(root);
  make_link(home, J(root, "to_home"));
  make_link(J(home, "top.txt"), J(J(root, "sub"), "to_home_file"));
  make_link("..", J(J(root, "sub"), "loop"));  // a link loop
  make_link("gone", J(root, "dangling"));

  CaptureStdout();
  KILLDIR(root, YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(file_exists(root));
  EXPECT_EQ(read_file(J(home, "top.txt")), "12345");
  EXPECT_EQ(read_file(J(J(home, "sub"), "inner.bin")).size(), 100u);
  EXPECT_EQ(read_file(J(J(home, ".hdir"), "deep")), "abc");

  // A link given as the directory itself is skipped, its target untouched.
  make_link(home, J(tmp.path(), "homelink"));
  CaptureStdout();
  KILLDIR(J(tmp.path(), "homelink"), YES);
  EXPECT_EQ(GetCapturedStdout(), "killdir: '" + J(tmp.path(), "homelink") +
                                     "' is not a directory, it is a symbolic link. Skipping.\n");
  EXPECT_EQ(read_file(J(home, "top.txt")), "12345");
  EXPECT_TRUE(is_link(J(tmp.path(), "homelink")));
}

// The folder swapped for a link before the walk goes into it: the walk
// says so, leaves it and what it leads to, and deletes the rest.
TEST(DirectoryLinks, AFolderSwappedBeforeTheWalkEntersItIsLeftAndReported) {
  TempDir tmp;
  const std::string home = J(tmp.path(), "home"), root = J(tmp.path(), "victim");
  prepare_swap(tmp, root, home);
  write_file(J(root, "top"), "top");
  const OsFsCalls saved = os_fs_calls;
  os_fs_calls.unlink = [](const char* path) {
    if (std::string(path).ends_with("/top")) swap_folder_for_link();
    return os_fs_system_calls().unlink(path);
  };
  os_fs_calls.unlink_at = [](int dirfd, const char* name, int flags) {
    if (std::string(name) == "top") swap_folder_for_link();
    return os_fs_system_calls().unlink_at(dirfd, name, flags);
  };
  CaptureStdout();
  KILLDIR(root, YES);
  const std::string said = GetCapturedStdout();
  os_fs_calls = saved;
  EXPECT_TRUE(g_swapped);
  EXPECT_EQ(said.rfind("Could not rmdir(" + J(root, "sub") + "): ", 0), 0u) << said;
  EXPECT_FALSE(file_exists(J(root, "top")));
  EXPECT_TRUE(is_link(J(root, "sub")));
  EXPECT_EQ(read_file(J(home, "a")), "outside a");
  EXPECT_EQ(read_file(J(home, "b")), "outside b");
}

// A copy that says it worked but left nothing at its destination is a bug,
// and no success: here the rename that puts the copy in place only drops it.
TEST(FileCopying, ConfirmedCopyThatLeftNothingIsABug) {
  TempDir tmp;
  const std::string src = tmp.file("src"), dest = tmp.file("dest");
  write_file(src, "payload");
  const OsFsCalls saved = os_fs_calls;
  os_fs_calls.rename = [](const char* from, const char*) {
    return os_fs_system_calls().unlink(from);
  };
  CaptureStdout();
  const int32_t r = CONFIRMED_COPY(src, dest);
  const std::string said = GetCapturedStdout();
  os_fs_calls = saved;
  EXPECT_EQ(r, NO);
  EXPECT_EQ(said, kBug + "Couldn't copy file to " + dest + ", although copyfile() succeeded\n");
  EXPECT_FALSE(file_exists(dest));
}

TEST(DirectoryLinks, RecurseFilesAndCountDoNotFollowLinks) {
  TempDir tmp;
  const std::string big = J(tmp.path(), "big");
  make_dir(big);
  write_file(J(big, "huge"), std::string(10000, 'h'));
  const std::string root = J(tmp.path(), "tree");
  build_tree(root);
  make_link(big, J(J(root, "sub"), "to_big"));
  make_link("../..", J(J(root, "sub"), "loop"));

  // The same files as without the links (the shared tests list more masks).
  RArray<std::string> files;
  RECURSEFILES(root, "*", YES, files);
  EXPECT_EQ(names_of(files), (Names{J(root, ".hid"), J(root, "top.txt"),
                                    J(J(root, ".hdir"), "deep"), J(J(root, "sub"), "inner.bin")}));

  int32_t count = 0;
  const int64_t links = static_cast<int64_t>(big.size() + std::string("../..").size());
  EXPECT_EQ(COUNT_DIRECTORY_SIZE(root, count, 1000), 5 + 2 + 100 + 3 + links);
  // Files: top.txt, .hid, inner.bin, deep; directories: .hdir, sub, empty;
  // links: to_big, loop.
  EXPECT_EQ(count, 9);
}

TEST(DirectoryCopying, CopiesTreesWithLinksAsLinks) {
  TempDir tmp;
  const std::string outside = J(tmp.path(), "outside");
  build_tree(outside);
  const std::string src = J(tmp.path(), "src");
  build_tree(src);
  make_link(outside, J(src, "to_outside"));
  make_link("../top.txt", J(J(src, "sub"), "to_top"));
  make_link("..", J(J(src, "sub"), "loop"));
  make_readonly(J(src, "top.txt"));

  const std::string dest = J(tmp.path(), "dest");
  EXPECT_EQ(COPYDIRECTORY(src, dest, YES), "");
  EXPECT_EQ(tree_listing(dest), tree_listing(src));
  EXPECT_TRUE(is_link(J(dest, "to_outside")));
  EXPECT_EQ(FILEISWRITEABLE(J(dest, "top.txt")), YES);

  const std::string visible = J(tmp.path(), "visible");
  EXPECT_EQ(COPYDIRECTORY(src, visible, NO), "");
  EXPECT_EQ(tree_listing(visible),
            (Names{"sub/", "sub/empty/", "sub/inner.bin " + std::string(100, 'x'), "sub/loop -> ..",
                   "sub/to_top -> ../top.txt", "to_outside -> " + outside, "top.txt 12345"}));
}

TEST(DirectoryCopying, TheLongestLinkTargetIsCopiedWhole) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src");
  make_dir(src);
  make_link(std::string(PATH_MAX - 1, 't'), J(src, "long"));  // the longest a link may hold
  const std::string dest = J(tmp.path(), "dest");
  EXPECT_EQ(COPYDIRECTORY(src, dest, YES), "");
  EXPECT_EQ(tree_listing(dest), tree_listing(src));
}

// A special file cannot be copied.
TEST(DirectoryCopying, AFifoStopsTheCopy) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src");
  build_tree(src);
  ASSERT_EQ(mkfifo(J(J(src, "sub"), "a_fifo").c_str(), 0644), 0);
  pk_test::expect_copy_stops_at(src, "a_fifo", tmp.path());
}

// The copy that reads: nothing from where the link leads reaches the copy.
TEST(DirectoryCopying, AFolderSwappedForALinkDuringTheCopyLeadsNowhere) {
  TempDir tmp;
  const std::string outside = J(tmp.path(), "outside"), src = J(tmp.path(), "src");
  prepare_swap(tmp, src, outside);
  const OsFsCalls saved = os_fs_calls;
  os_fs_calls.close = [](int fd) {  // the first file copied is closed
    swap_folder_for_link();
    return ::close(fd);
  };
  const std::string dest = J(tmp.path(), "dest");
  CaptureStdout();
  COPYDIRECTORY(src, dest, YES);
  GetCapturedStdout();
  os_fs_calls = saved;
  EXPECT_TRUE(g_swapped);
  EXPECT_EQ(read_file(J(J(dest, "sub"), "a")), "mine a");
  EXPECT_EQ(read_file(J(J(dest, "sub"), "b")), "mine b");
}

// A folder of the copy that cannot be made (here something took its name
// meanwhile) stops the copy with the system's reason in the log.
std::string g_blocker;
TEST(DirectoryCopying, AFolderThatCannotBeMadeIsReportedWithTheReason) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src"), dest = J(tmp.path(), "dest");
  build_tree(src);
  g_blocker = J(dest, "sub");
  const OsFsCalls saved = os_fs_calls;
  os_fs_calls.close = [](int fd) {  // a file of the top folder is copied
    if (!g_blocker.empty()) write_file(g_blocker, "in the way");
    g_blocker.clear();
    return ::close(fd);
  };
  CaptureStdout();
  const std::string result = COPYDIRECTORY(src, dest, YES);
  const std::string log = GetCapturedStdout();
  os_fs_calls = saved;
  EXPECT_EQ(result, "copydirectory: Couldn't create \"" + J(dest, "sub") + "\"");
  EXPECT_EQ(log, "Could not mkdir(" + J(dest, "sub") + "): File exists\n");
  EXPECT_EQ(read_file(J(dest, "sub")), "in the way");
}

// A link that cannot be copied (here it was removed from the source after
// the listing) stops the copy like a file that cannot be.
std::string g_vanishing_link;
TEST(DirectoryCopying, ALinkThatCannotBeCopiedStopsTheCopy) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src"), dest = J(tmp.path(), "dest");
  build_tree(src);
  make_link("top.txt", J(src, "z_link"));  // copied after the top folder's files
  g_vanishing_link = J(src, "z_link");
  const OsFsCalls saved = os_fs_calls;
  os_fs_calls.close = [](int fd) {  // a file of the top folder is copied
    if (!g_vanishing_link.empty()) {
      EXPECT_EQ(unlink(g_vanishing_link.c_str()), 0);
      g_vanishing_link.clear();
    }
    return ::close(fd);
  };
  CaptureStdout();
  const std::string result = COPYDIRECTORY(src, dest, YES);
  GetCapturedStdout();
  os_fs_calls = saved;
  EXPECT_EQ(result, "copydirectory: Couldn't copy file \"" + J(dest, "z_link") + "\"");
  EXPECT_EQ(read_file(J(dest, "top.txt")), "12345");
  EXPECT_FALSE(file_exists(J(dest, "sub")));  // stopped before the folders
}

TEST(TempDirectory, OnlyTheOwnerMayEnter) {
  TempDir tmp;
  EnvVar temp("TEMP", tmp.path().c_str());
  const std::string dir = GET_TMPDIR();
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(TempDirectory, TmpWithoutVariables) {
  EnvVar v1("TEMP", nullptr), v2("TMP", nullptr), v3("TMPDIR", nullptr);
  const std::string dir = GET_TMPDIR();
  EXPECT_EQ(TRIMFILENAME(dir), NORMALIZE_PATH("/tmp"));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(rmdir(dir.c_str()), 0);
}

TEST(TempDirectory, NeverFollowsALinkOfThatName) {
  TempDir tmp, elsewhere;
  EnvVar temp("TEMP", tmp.path().c_str());
  const int32_t first = pk_test::first_temp_draw();
  for (const std::string& planted : pk_test::next_temp_names(tmp.path(), first))
    make_link(elsewhere.path(), planted);
  RESEED_PRNG(12345);
  const std::string dir = GET_TMPDIR();
  EXPECT_EQ(dir.find("." + std::to_string(first) + ".tmp"), std::string::npos) << dir;
  struct stat st;
  ASSERT_EQ(lstat(TRIM_TRAILING_SLASHES(dir).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(TempDirectoryDeathTest, UncreatableDirectoryEndsTheProcess) {
  // A base directory so deep that a test file still fits in the longest
  // path the system takes but the temporary directory's longer name does
  // not.
  TempDir tmp;
  std::string base = tmp.path();
  while (base.size() < 4070) {
    const size_t left = 4070 - base.size();
    size_t n = std::min<size_t>(200, left - 1);
    if (left - 1 - n == 1) n--;  // one byte left over would end the base in an empty name
    base += "/" + std::string(n, 'd');
    make_dir(base);
  }
  ASSERT_EQ(base.size(), 4070u);
  PK_EXPECT_EXIT(
      {
        dup2(2, 1);
        setenv("TEMP", base.c_str(), 1);
        GET_TMPDIR();
      },
      testing::ExitedWithCode(1),
      "^ERROR: Unable to create temp directory " + base + SLASH_STR + "pelikram");
}

}  // namespace
}  // namespace pk
