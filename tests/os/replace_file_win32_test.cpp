// The Windows side of file replacement: attributes that pass to the new
// file, a device written in place, the folder form by path, and temporary
// names with backslashes.
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "pelikram/os/replace_file.h"
#include "pelikram/os/temp_names.h"
#include "support/sys.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

TEST(FileReplacement, HiddenAndSystemAttributesCarryOver) {
  TempDir t;
  const std::string f = t.file("hidden");
  write_file(f, "old");
  ASSERT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_HIDDEN));
  FileReplacement r;
  ASSERT_EQ(r.open(f), 0);
  ASSERT_EQ(r.write("new", 3), 0);
  ASSERT_EQ(r.commit(), 0);
  EXPECT_EQ(read_file(f), "new");
  EXPECT_TRUE(GetFileAttributesA(f.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

TEST(FileReplacement, TheNullDeviceIsWrittenInPlace) {
  FileReplacement r;
  ASSERT_EQ(r.open("NUL"), 0);
  EXPECT_TRUE(r.in_place());
  ASSERT_EQ(r.write("gone", 4), 0);
  EXPECT_EQ(r.commit(), 0);
  EXPECT_EQ(r.open("NUL", false), EINVAL);
}

TEST(FileReplacement, InAFolderByPath) {
  TempDir t;
  write_file(t.file("lump.bin"), "old");
  FileReplacement r;
  ASSERT_EQ(r.open_in_folder(t.path(), "lump.bin"), 0);
  EXPECT_EQ(r.target(), t.path() + "\\lump.bin");
  ASSERT_EQ(r.write("new", 3), 0);
  ASSERT_EQ(r.commit(), 0);
  EXPECT_EQ(read_file(t.file("lump.bin")), "new");
  // Names with either separator are no plain names here.
  EXPECT_EQ(r.open_in_folder(t.path(), "a\\b"), EINVAL);
  EXPECT_EQ(r.open_in_folder(t.path(), "a/b"), EINVAL);
  EXPECT_EQ(r.open_in_folder(t.file("lump.bin"), "x"), ENOTDIR);
  EXPECT_EQ(r.open_in_folder(t.file("missing"), "x"), ENOENT);
  // A read-only file keeps its attribute's promise here too.
  ASSERT_TRUE(pk_test::set_readonly(t.file("lump.bin"), true));
  ASSERT_EQ(r.open_in_folder(t.path(), "lump.bin"), 0);
  ASSERT_EQ(r.write("newer", 5), 0);
  EXPECT_EQ(r.commit(), EACCES);
  EXPECT_EQ(read_file(t.file("lump.bin")), "new");
  pk_test::set_readonly(t.file("lump.bin"), false);
}

TEST(TempNames, InsertTheSystemSeparator) {
  TempDir t;
  std::string path;
  int fd = os_create_temp_file(t.path(), "pre_", ".tmp", &path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(path.rfind(t.path() + "\\pre_", 0), 0u) << path;
  EXPECT_EQ(_close(fd), 0);
  std::string taken;
  int again = os_create_temp_file(t.path() + "\\", "pre_", ".tmp", &taken);
  ASSERT_GE(again, 0);
  EXPECT_EQ(taken.find("\\\\"), std::string::npos) << taken;
  EXPECT_NE(taken, path);
  _close(again);
}

}  // namespace
