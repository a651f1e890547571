// The directory services on POSIX: the working and the executable's
// directory, entry sizes and links seen as themselves, and making and
// removing single directories whatever the umask.
#include "pelikram/os/os_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"

using namespace pk;
using pk_test::file_exists;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// The explicit length 3 keeps the zero byte and the b; built from the literal alone, the string
// would end after the a.
const std::string kNul("a\0b", 3);

// Uses lstat, so a link would report its own mode. The mask drops the file type and keeps the
// permission, set-id and sticky bits.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the umask for the test and puts the old one back.
struct Umask {
  // umask returns the previous mask, so one call both sets the new one and saves the old. The mask
  // belongs to the whole process.
  explicit Umask(mode_t m) : saved(umask(m)) {}
  ~Umask() { umask(saved); }
  mode_t saved;
};

// Changes the working directory for the test and goes back.
struct WorkingDir {
  // The old directory is saved before the body changes it. It comes from os_current_dir, so the
  // way back depends on the function under test as well.
  explicit WorkingDir(const std::string& dir) : saved(os_current_dir()) {
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  ~WorkingDir() { EXPECT_EQ(chdir(saved.c_str()), 0) << saved; }
  std::string saved;
};

TEST(OsWorkingDir, ShortAndLongerThanTheFirstBuffer) {
  TempDir t;
  // A path of some 700 bytes, past the first buffer and its first doubling.
  std::string deep = t.path();
  // Each round adds a slash and 40 letters, 41 bytes, so the finished path is at least 700 and at
  // most 740 bytes long when the start is shorter than 700.
  for (int i = 0; deep.size() < 700; ++i) {
    deep += "/" + std::string(40, static_cast<char>('a' + i % 26));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep;
  }
  // The working directory is reported with links resolved, so the expected path is resolved too,
  // in case the temporary folder is reached through a link. realpath allocates the result, which
  // is freed here.
  char* real = realpath(deep.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string want = real;
  free(real);
  {
    WorkingDir in(deep);
    EXPECT_EQ(os_current_dir(), want);
  }
  {
    // The root is the one directory whose path ends in a slash.
    WorkingDir in("/");
    EXPECT_EQ(os_current_dir(), "/");
  }
}

TEST(OsExeDir, HoldsTheRunningProgram) {
  const std::string dir = os_exe_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir[0], '/');
  EXPECT_NE(dir.back(), '/');
  struct stat here, exe;
  ASSERT_EQ(stat("/proc/self/exe", &here), 0);
  char* real = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(real, nullptr);
  const std::string name = std::string(real).substr(std::string(real).rfind('/') + 1);
  free(real);
  ASSERT_EQ(stat((dir + "/" + name).c_str(), &exe), 0) << dir << "/" << name;
  // Inode and device together identify a file, so this shows that the directory plus the program's
  // name leads to the running program, however the path is spelled.
  EXPECT_EQ(exe.st_ino, here.st_ino);
  EXPECT_EQ(exe.st_dev, here.st_dev);
}

TEST(OsEntries, SizesAndLinksAsThemselves) {
  TempDir t;
  write_file(t.file("five"), "12345");
  write_file(t.file("empty"), "");
  ASSERT_EQ(mkdir(t.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("five", t.file("link").c_str()), 0);
  ASSERT_EQ(symlink("dir", t.file("dir_link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere at all", t.file("dangling").c_str()), 0);
  struct Case {
    std::string name;
    int64_t size;  // a link's own size is the length of its text
    bool link;
  } cases[] = {
      {t.file("five"), 5, false},       {t.file("empty"), 0, false},
      {t.file("link"), 4, true},        {t.file("dir_link"), 3, true},
      {t.file("dangling"), 14, true},   {t.file("missing"), -1, false},
      {t.file("five/below"), -1, false}, {t.file(kNul), -1, false},
  };
  // The size of link is 4, the length of the text "five", not the 5 bytes of the file it names. A
  // missing name, a path below a plain file and a name with a zero byte all give -1 and are no
  // links.
  for (const Case& c : cases) {
    EXPECT_EQ(os_entry_size(c.name), c.size) << c.name;
    EXPECT_EQ(os_is_symlink(c.name), c.link) << c.name;
  }
  EXPECT_FALSE(os_is_symlink(t.file("dir")));
  // A file of the same name as the link with a zero byte after it is not it.
  EXPECT_FALSE(os_is_symlink(t.file("link") + std::string(1, '\0')));
  EXPECT_EQ(os_entry_size(t.file("five") + std::string(1, '\0')), -1);
}

TEST(OsMakeDir, ModeBeforeTheUmaskAndRefusals) {
  TempDir t;
  Umask mask(022);
  EXPECT_EQ(os_make_dir(t.file("default")), 0);
  EXPECT_EQ(mode_of(t.file("default")), 0755u);
  EXPECT_EQ(os_make_dir(t.file("narrow"), 0710), 0);
  // The mask 022 takes write permission from group and others. 0710 grants neither, so it arrives
  // unchanged.
  EXPECT_EQ(mode_of(t.file("narrow")), 0710u);
  write_file(t.file("file"), "");
  ASSERT_EQ(symlink("nowhere", t.file("dangling").c_str()), 0);
  struct Case {
    std::string name;
    int err;
  } cases[] = {
      {t.file("default"), EEXIST},
      {t.file("file"), EEXIST},
      {t.file("dangling"), EEXIST},
      {t.file("missing/below"), ENOENT},
      {t.file(kNul), EINVAL},
  };
  // Both functions must refuse with the same code. A dangling link counts as an existing name,
  // since mkdir does not follow it.
  for (const Case& c : cases) {
    EXPECT_EQ(os_make_dir(c.name), c.err) << c.name;
    EXPECT_EQ(os_make_private_dir(c.name), c.err) << c.name;
  }
  // Had the name with the zero byte been cut short at that byte, a folder called a would be here.
  EXPECT_FALSE(file_exists(t.file("a")));
}

TEST(OsMakeDir, PrivateIsOwnerOnlyWhateverTheUmask) {
  TempDir t;
  int i = 0;
  // The masks 0277 and 0777 also take bits from the owner: a mkdir with mode 0700 would leave 0500
  // and 0. The result of 0700 therefore cannot come from the mode given to mkdir alone.
  for (mode_t m : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}, mode_t{0777}}) {
    // The guard ends with each round, so the old mask is back before the next round and before the
    // temporary folder is cleaned up.
    Umask mask(m);
    const std::string d = t.file("d" + std::to_string(i++));
    EXPECT_EQ(os_make_private_dir(d), 0) << std::oct << m;
    EXPECT_EQ(mode_of(d), 0700u) << std::oct << m;
  }
}

TEST(OsRemoveDir, OnlyEmptyFoldersNeverLinks) {
  TempDir t;
  ASSERT_EQ(mkdir(t.file("empty").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t.file("full").c_str(), 0755), 0);
  write_file(t.file("full/x"), "");
  ASSERT_EQ(mkdir(t.file("target").c_str(), 0755), 0);
  ASSERT_EQ(symlink("target", t.file("link").c_str()), 0);
  write_file(t.file("file"), "");
  struct Case {
    std::string name;
    int err;
    bool stays;
  } cases[] = {
      {t.file("empty"), 0, false},       {t.file("full"), ENOTEMPTY, true},
      {t.file("link"), ENOTDIR, true},   {t.file("file"), ENOTDIR, true},
      {t.file("missing"), ENOENT, false}, {t.file(kNul), EINVAL, false},
  };
  for (const Case& c : cases) {
    // Each refusal must leave the entry in place, so the error code and the state on disk are
    // checked together.
    EXPECT_EQ(os_remove_dir(c.name), c.err) << c.name;
    EXPECT_EQ(file_exists(c.name), c.stays) << c.name;
  }
  EXPECT_TRUE(file_exists(t.file("target")));
  // os_is_symlink looks at the link itself, so this shows that the link survived as well as its
  // target.
  EXPECT_TRUE(os_is_symlink(t.file("link")));
}

}  // namespace
