// The Windows side of file replacement: attributes that pass to the new
// file, a device written in place, the folder form by path, and temporary
// names with backslashes.
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/replace_file.h"
#include "pelikram/os/sysinfo.h"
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

// The folder form works through the folder's handle: a folder swapped for
// a link between the start and the commit (with the temporary file's name
// planted where the link leads) is not written through; the new file lands
// in the folder that was opened. Wine renames a file by the name it was
// made under, which by then leads through the link (the planted file is
// renamed over the one there): only Windows shows this.
TEST(FileReplacement, InAFolderSwappedForALinkTheRenameStaysInTheOpenedFolder) {
  if (get_wine_version()) GTEST_SKIP() << "Wine renames by name, not by handle";
  TempDir t;
  const std::string out = t.path() + "\\out", home = t.path() + "\\home",
                    moved = t.path() + "\\moved";
  ASSERT_TRUE(CreateDirectoryA(out.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(home.c_str(), nullptr));
  write_file(home + "\\lump.bin", "theirs");
  FileReplacement r;
  ASSERT_EQ(r.open_in_folder(out, "lump.bin"), 0);
  ASSERT_EQ(r.write("mine", 4), 0);
  const std::vector<std::string> names = pk_test::dir_names(out);
  ASSERT_EQ(names.size(), 1u);
  ASSERT_TRUE(MoveFileA(out.c_str(), moved.c_str())) << GetLastError();
  ASSERT_TRUE(pk_test::make_folder_link(home, out));
  write_file(home + "\\" + names[0], "planted");
  EXPECT_EQ(r.commit(), 0);
  EXPECT_EQ(read_file(home + "\\lump.bin"), "theirs") << "written through the link";
  EXPECT_EQ(pk_test::dir_names(home), (std::vector<std::string>{names[0], "lump.bin"}));
  EXPECT_EQ(read_file(moved + "\\lump.bin"), "mine");
  EXPECT_EQ(pk_test::dir_names(moved), std::vector<std::string>{"lump.bin"});
}

// ---- Targets near the path limit ----

// The full path of PATH, as the system measures it against MAX_PATH.
std::string full_path(const std::string& path) {
  char buf[2 * MAX_PATH];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : "";
}

// A new folder under BASE whose full path is LENGTH characters long.
std::string folder_of_length(const std::string& base, size_t length) {
  std::string path = full_path(base);
  while (length - path.size() > 150) {
    path += "\\" + std::string(100, 'd');
    EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path.size();
  }
  path += "\\" + std::string(length - path.size() - 1, 'e');
  EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path.size();
  EXPECT_EQ(path.size(), length);
  return path;
}

// A temporary file made beside a target is 14 characters longer than it
// ("." + name + "." + eight random characters + ".tmp"): near the limit of
// 259 a shorter one is used ("." + eight + ".tmp"), and where even that
// does not fit, the target is written in place.
TEST(FileReplacement, NearThePathLimitTheTemporaryNameFitsOrTheTargetIsWrittenInPlace) {
  struct Case {
    size_t folder, name;  // full lengths, without the separator between
    size_t temp_name;     // length of the temporary file's name; 0: in place
  } cases[] = {
      {190, 54, 68},   // 245: the readable name just fits
      {190, 55, 13},   // 246: it does not, the short one does
      {245, 13, 13},   // 259: the short one just fits
      {246, 12, 0},    // 259: none fits
      {230, 28, 13},   // 259 with a longer name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.folder) + " + " + std::to_string(c.name));
    TempDir t;
    const std::string folder = folder_of_length(t.path(), c.folder);
    const std::string target = folder + "\\" + std::string(c.name, 'n');
    ASSERT_EQ(target.size(), c.folder + 1 + c.name);
    write_file(target, "old");
    FileReplacement r;
    ASSERT_EQ(r.open(target), 0);
    EXPECT_EQ(r.in_place(), c.temp_name == 0);
    std::vector<std::string> names = pk_test::dir_names(folder);
    if (c.temp_name) {
      ASSERT_EQ(names.size(), 2u);
      const std::string temp = names[0] == std::string(c.name, 'n') ? names[1] : names[0];
      EXPECT_EQ(temp.size(), c.temp_name) << temp;
      EXPECT_LE(folder.size() + 1 + temp.size(), size_t{MAX_PATH - 1});
    }
    ASSERT_EQ(r.write("new", 3), 0);
    ASSERT_EQ(r.commit(), 0);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(pk_test::dir_names(folder), std::vector<std::string>{std::string(c.name, 'n')});
  }
}

TEST(FileReplacement, WhereNoTemporaryNameFitsANewTargetIsMadeInPlaceAndMayBeRefused) {
  TempDir t;
  const std::string folder = folder_of_length(t.path(), 246);
  const std::string target = folder + "\\" + std::string(12, 'n');
  FileReplacement r;
  EXPECT_EQ(r.open(target, false), ENAMETOOLONG);
  EXPECT_TRUE(pk_test::dir_names(folder).empty());
  ASSERT_EQ(r.open(target), 0);
  EXPECT_TRUE(r.in_place());
  ASSERT_EQ(r.write("made", 4), 0);
  ASSERT_EQ(r.commit(), 0);
  EXPECT_EQ(read_file(target), "made");
}

// A copy replacing its destination goes through a temporary file beside
// it too: near the limit a short one, where none fits straight over it.
TEST(CopyFileReplacing, NearThePathLimit) {
  for (size_t folder_len : {size_t{245}, size_t{246}}) {
    SCOPED_TRACE(folder_len);
    TempDir t;
    const std::string folder = folder_of_length(t.path(), folder_len);
    const std::string dest = folder + "\\" + std::string(259 - folder_len - 1, 'n');
    write_file(t.file("src"), "new");
    write_file(dest, "old");
    EXPECT_EQ(copy_file_replacing(t.file("src").c_str(), dest.c_str()), YES);
    EXPECT_EQ(read_file(dest), "new");
    EXPECT_EQ(pk_test::dir_names(folder).size(), 1u);
  }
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
