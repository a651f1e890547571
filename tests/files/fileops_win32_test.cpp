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
