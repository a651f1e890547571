// File and directory operations on what only Windows has: the hidden
// attribute, drive letters and backslashes, and a file another program
// holds open without sharing.
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "files/fileops_fixture.h"
#include "pelikram/base/boolean.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/paths.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/os/sysinfo.h"
#include "support/death.h"
#include "support/sys.h"
#include "support/temp_dir.h"

namespace pk {
namespace {

namespace fs = std::filesystem;
using pk_test::build_tree;
using pk_test::file_exists;
using pk_test::J;
using pk_test::kBug;
using pk_test::Listing;
using pk_test::make_dir;
using pk_test::Names;
using pk_test::names_of;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

void make_hidden(const std::string& path) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES) << path;
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN)) << path;
}

// Hidden are names starting with "." and, here, entries with the hidden
// attribute.
TEST_F(Listing, HiddenAttributeHidesFilesAndFolders) {
  write_file(J(d, "secret.txt"), "s");
  make_hidden(J(d, "secret.txt"));
  make_dir(J(d, "attic"));
  make_hidden(J(d, "attic"));
  expect_lists({
      {"*.txt", 1, NO, {"A.TXT", "b.txt"}},
      {"*.txt", 1, YES, {"A.TXT", "b.txt", "secret.txt"}},
      {"*.*", 2, NO, {"Zdir.d", "sub"}},
      {"*.*", 2, YES, {".hdir", "Zdir.d", "attic", "sub"}},
  });
}

// Both separators work, and a path with a drive letter is absolute.
TEST_F(Listing, BackslashesAndDriveLetters) {
  ASSERT_GE(d.size(), 3u);
  ASSERT_EQ(d.substr(1, 2), ":\\") << "the temporary folder has a drive letter";
  std::string forward = d;
  for (char& ch : forward)
    if (ch == '\\') ch = '/';
  EXPECT_EQ(FIND_FILE_ANYCASE(forward + "\\SUB", 2), J(d, "sub"));  // as the system names it
  EXPECT_EQ(FIND_FILE_ANYCASE(d + "/README", 1), d + "\\readme");
  EXPECT_EQ(ISDIR(forward + "/sub"), YES);
  EXPECT_EQ(ISFILE(forward + "/sub\\..\\b.txt"), YES);

  EXPECT_EQ(MAKEDIR_RECURSE(forward + "/x\\y/z\\"), 0);
  EXPECT_TRUE(fs::is_directory(J(J(J(d, "x"), "y"), "z")));
  const std::string drive = d.substr(0, 2);  // "C:" and the like
  EXPECT_EQ(FIND_FILE_PORTABLY(drive + "\\x"), "Absolute path not allowed: " + drive + "\\x");

  // A drive's root is never deleted.
  const std::string refuse = "killdir: refusing suspicious attempt to delete directory '";
  for (const std::string& root : {drive + "\\", drive + "/", std::string("\\")}) {
    SCOPED_TRACE(root);
    CaptureStdout();
    KILLDIR(root, YES);
    EXPECT_EQ(GetCapturedStdout(), kBug + refuse + root + "'\n");
  }
  EXPECT_TRUE(fs::is_directory(d));
}

// A file that another program holds open without sharing cannot be read,
// as a fifo cannot be copied on POSIX.
// ---- Folders swapped for links during a walk ----

std::string g_swap_dir, g_swap_aside, g_swap_target;
bool g_swapped = false;

// Moves the folder being walked aside and puts a link to another in its
// place, once.
void swap_folder_for_link() {
  if (g_swapped) return;
  g_swapped = true;
  ASSERT_TRUE(MoveFileA(g_swap_dir.c_str(), g_swap_aside.c_str())) << GetLastError();
  ASSERT_TRUE(pk_test::make_folder_link(g_swap_target, g_swap_dir));
}

// The walk that deletes: right before the first file of victim\sub goes,
// sub is swapped for a link to home\. What the link leads to stays whole,
// and the walk goes on in the folder it had open.
TEST(DirectoryLinks, AFolderSwappedForALinkDuringTheWalkLeadsNowhere) {
  TempDir tmp;
  const std::string home = J(tmp.path(), "home"), root = J(tmp.path(), "victim");
  make_dir(home);
  write_file(J(home, "a"), "outside a");
  write_file(J(home, "b"), "outside b");
  make_dir(root);
  make_dir(J(root, "sub"));
  write_file(J(J(root, "sub"), "a"), "mine a");
  write_file(J(J(root, "sub"), "b"), "mine b");
  g_swap_dir = J(root, "sub");
  g_swap_aside = J(tmp.path(), "moved");
  g_swap_target = home;
  g_swapped = false;
  const OsFsCalls saved = os_fs_calls;
  // Whichever way the walk deletes, the swap comes right before the first
  // file of the folder goes.
  os_fs_calls.unlink = [](const char* path) {
    const std::string p = path;
    if (p.ends_with("\\sub\\a") || p.ends_with("/sub/a")) swap_folder_for_link();
    return os_fs_system_calls().unlink(path);
  };
  os_fs_calls.unlink_at = [](int dirfd, const char* name, int flags) {
    if (std::string(name) == "a") swap_folder_for_link();
    return os_fs_system_calls().unlink_at(dirfd, name, flags);
  };
  CaptureStdout();
  KILLDIR(root, YES);
  const std::string said = GetCapturedStdout();
  os_fs_calls = saved;
  EXPECT_TRUE(g_swapped);
  EXPECT_EQ(read_file(J(home, "a")), "outside a") << said;
  EXPECT_EQ(read_file(J(home, "b")), "outside b");
  // Wine deletes a file by the name it was opened under, which now leads
  // through the link: it deletes neither that nor the file the walk had
  // open. Windows deletes the one the handle names.
  if (get_wine_version()) return;
  EXPECT_FALSE(file_exists(J(g_swap_aside, "a"))) << "deleted where the walk was";
  EXPECT_FALSE(file_exists(J(g_swap_aside, "b")));
}

TEST(DirectoryCopying, AFileHeldWithoutSharingStopsTheCopy) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src");
  build_tree(src);
  const std::string held = J(J(src, "sub"), "held");
  write_file(held, "busy");
  HANDLE h = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  pk_test::expect_copy_stops_at(src, "held", tmp.path());
  CloseHandle(h);
}

TEST(TempDirectoryDeathTest, UncreatableDirectoryEndsTheProcess) {
  // A base folder so deep that a test file still fits in MAX_PATH but the
  // temporary folder's longer name does not fit the folders' limit
  // (MAX_PATH less 12).
  // The death test's process runs this test again up to the statement and
  // ends with exit(): its own folder goes with the static objects. Its name
  // has the length of this one's, so its base is split the same way.
  static TempDir tmp;
  std::string base = tmp.path();
  while (base.size() < 228) {
    base += "\\" + std::string(std::min<size_t>(50, 228 - base.size() - 1), 'd');
    make_dir(base);
  }
  ASSERT_EQ(base.size(), 228u);
  PK_EXPECT_EXIT(
      {
        _dup2(2, 1);
        pk_test::set_env("TEMP", base.c_str());
        GET_TMPDIR();
      },
      testing::ExitedWithCode(1),
      // The death test's process makes a temporary folder of its own.
      "^ERROR: Unable to create temp directory " +
          pk_test::RegexLiteral(TRIMFILENAME(tmp.path()) + SLASH_STR) + ".*" +
          pk_test::RegexLiteral(base.substr(tmp.path().size()) + SLASH_STR) + "pelikram");
}

}  // namespace
}  // namespace pk
