// Settings files on POSIX: a replaced file keeps its permission bits, a
// link stays a link, and names that cannot be read are not replaced.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pelikram/files/filelayer.h"
#include "pelikram/files/ini.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

unsigned mode_of(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class IniFilePosix : public testing::Test {
 protected:
  void TearDown() override { close_lazy_files(); }
  std::string make(const std::string& content, const std::string& name = "s.ini") {
    write_file(dir.file(name), content);
    return dir.file(name);
  }
  TempDir dir;
};

TEST_F(IniFilePosix, PermissionBitsAreKept) {
  for (unsigned mode : {0600u, 0640u, 0644u, 0666u}) {
    SCOPED_TRACE(mode);
    const std::string f = make("a = 1\r\n");
    chmod(f.c_str(), mode);
    WRITE_INI_VALUE(f, "a", "2");
    EXPECT_EQ(read_file(f), "a = 2\r\n");
    EXPECT_EQ(mode_of(f), mode);
  }
}

TEST_F(IniFilePosix, LinkStaysALinkAndItsTargetChanges) {
  const std::string target = make("a = 1\r\n", "real.ini");
  chmod(target.c_str(), 0600);
  const std::string link = dir.file("link.ini");
  ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
  WRITE_INI_VALUE(link, "a", "2");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(target), "a = 2\r\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"link.ini", "real.ini"}));
}

TEST_F(IniFilePosix, UnreadableNameIsNotReplaced) {
  // A directory in the file's place; and, where permissions bind the
  // caller, a file that may be written but not read.
  const std::string d = dir.file("d.ini");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  CaptureStdout();
  WRITE_INI_VALUE(d, "a", "2");
  EXPECT_EQ(GetCapturedStdout(), "lines_from_file: Couldn't open " + d + "\n");
  if (geteuid() == 0) return;
  const std::string f = make("secret = 1\r\n");
  chmod(f.c_str(), 0200);
  CaptureStdout();
  WRITE_INI_VALUE(f, "a", "2");
  // The readability check notes why it failed (the file layer's "file not
  // found", its code for every failed open) before the refusal.
  EXPECT_EQ(GetCapturedStdout(),
            "fileisreadable: Error 2 reading " + f + "\nlines_from_file: Couldn't open " + f + "\n");
  chmod(f.c_str(), 0600);
  EXPECT_EQ(read_file(f), "secret = 1\r\n");
}

}  // namespace
