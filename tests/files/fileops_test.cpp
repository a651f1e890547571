// File and directory operations: tests, listings, creating and deleting,
// copying, finding files, counting trees and temporary directories,
// including trees that hold symbolic links and read-only files.
#include "pelikram/files/fileops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/files/paths.h"
#include "pelikram/num/random.h"
#include "pelikram/os/fs_internal.h"
#include "support/death.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

namespace pk {
namespace {

namespace fs = std::filesystem;
using pk_test::EnvVar;
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Names = std::vector<std::string>;

const std::string kBug = "(BUG) ERROR: ";

// dir + the platform separator + name, as the operations join them.
std::string J(const std::string& dir, const std::string& name) { return dir + SLASH + name; }

void make_dir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }
void make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}
void make_readonly(const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0); }
bool is_link(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// The names of a file list, checking the list's shape on the way.
Names names_of(const RArray<std::string>& list) {
  EXPECT_EQ(list.lb(), -1);
  Names out;
  for (int i = 0; i <= list.ub(); i++) out.push_back(list[i]);
  return out;
}

// A directory with files, subdirectories, hidden entries, links and a fifo.
class Listing : public testing::Test {
 protected:
  void SetUp() override {
    d = tmp.path();
    write_file(J(d, "b.txt"), "bb");
    write_file(J(d, "A.TXT"), "a");
    write_file(J(d, "readme"), "r");
    write_file(J(d, ".hidden"), "h");
    make_dir(J(d, "sub"));
    make_dir(J(d, "Zdir.d"));
    make_dir(J(d, ".hdir"));
    make_link("b.txt", J(d, "to_file"));
    make_link("sub", J(d, "to_dir"));
    make_link("nowhere", J(d, "dangling"));
    ASSERT_EQ(mkfifo(J(d, "pipe").c_str(), 0644), 0);
  }
  Names find(const std::string& mask, int32_t type, int32_t hidden) {
    RArray<std::string> list;
    list.redim(0, 3);  // whatever it held goes
    FINDFILES(d, mask, type, hidden, list);
    return names_of(list);
  }
  TempDir tmp;
  std::string d;
};

TEST_F(Listing, TypesMasksAndHiddenEntries) {
  const struct {
    const char* mask;
    int32_t type;
    int32_t hidden;
    Names names;
  } cases[] = {
      {"*.*", 1, NO, {"A.TXT", "b.txt", "dangling", "pipe", "readme", "to_file"}},
      {"", 1, NO, {"A.TXT", "b.txt", "dangling", "pipe", "readme", "to_file"}},
      {"*.*", 1, YES, {".hidden", "A.TXT", "b.txt", "dangling", "pipe", "readme", "to_file"}},
      {"*.*", 2, NO, {"Zdir.d", "sub", "to_dir"}},
      {"*.*", 2, YES, {".hdir", "Zdir.d", "sub", "to_dir"}},
      {"*.*",
       FINDFILES_ALL,
       NO,
       {"A.TXT", "Zdir.d", "b.txt", "dangling", "pipe", "readme", "sub", "to_dir", "to_file"}},
      {"*.txt", 1, NO, {"A.TXT", "b.txt"}},
      {"*.TXT", FINDFILES_ALL, YES, {"A.TXT", "b.txt"}},
      {"*.d", FINDFILES_ALL, NO, {"Zdir.d"}},
      {"?.txt", 1, NO, {"A.TXT", "b.txt"}},
      {"to_*", 1, NO, {"to_file"}},
      {"to_*", 2, NO, {"to_dir"}},
      {"README", 1, NO, {"readme"}},
      {"nothing*", FINDFILES_ALL, YES, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mask << " type " << c.type << " hidden " << c.hidden);
    EXPECT_EQ(find(c.mask, c.type, c.hidden), c.names);
  }
}

TEST_F(Listing, BadCallsAreBugsAndListNothing) {
  const struct {
    std::string dir;
    int32_t type;
    std::string message;
  } cases[] = {
      {"", 1, "findfiles called with empty directory"},
      {d, 0, "findfiles: bad filetype"},
      {d, 3, "findfiles: bad filetype"},
      {d, 11, "findfiles: bad filetype"},
  };
  for (const auto& c : cases) {
    RArray<std::string> list;
    list.redim(0, 2);
    CaptureStdout();
    FINDFILES(c.dir, "*.*", c.type, YES, list);
    EXPECT_EQ(GetCapturedStdout(), kBug + c.message + "\n");
    EXPECT_EQ(list.lb(), -1);
    EXPECT_EQ(list.ub(), -1);
  }
  // A directory that is not there lists nothing, quietly.
  EXPECT_EQ(Names{}, [&] {
    RArray<std::string> list;
    FINDFILES(J(d, "missing"), "*.*", FINDFILES_ALL, YES, list);
    return names_of(list);
  }());
}

TEST_F(Listing, FindFileAnycase) {
  const struct {
    std::string path;
    int32_t type;
    std::string found;
  } cases[] = {
      {J(d, "a.txt"), 1, J(d, "A.TXT")},
      {J(d, "B.TXT"), 1, J(d, "b.txt")},
      {J(d, "SUB"), 2, J(d, "sub")},
      {J(d, "SUB"), 1, J(d, "SUB")},  // no file of that name
      {J(d, ".HIDDEN"), 1, J(d, ".hidden")},
      {J(d, "*.txt"), 1, J(d, "*.txt")},  // a wildcard is left alone
      {J(d, "a?txt"), 1, J(d, "a?txt")},
      {J(d, "none"), FINDFILES_ALL, J(d, "none")},
      {d + "/", FINDFILES_ALL, d},  // the directory itself, found in its parent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FIND_FILE_ANYCASE(c.path, c.type), c.found);
  }

  write_file(J(d, "a.txt"), "second");
  CaptureStdout();
  EXPECT_EQ(FIND_FILE_ANYCASE(J(d, "a.Txt"), 1), J(d, "A.TXT"));  // the first by byte order
  EXPECT_EQ(GetCapturedStdout(),
            "find_path_anycase: multiple files case-insensitively match " + J(d, "a.Txt") + "\n");

  // A name without a directory is looked up in the current directory.
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(d.c_str()), 0);
  char* here = getcwd(nullptr, 0);
  EXPECT_EQ(FIND_FILE_ANYCASE("README", 1), J(here, "readme"));
  EXPECT_EQ(chdir(old), 0);
  free(here);
  free(old);
}

TEST_F(Listing, FindFilePortably) {
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(d.c_str()), 0);
  const struct {
    const char* path;
    std::string result;
  } cases[] = {
      {"sub/../b.txt", "b.txt"},
      {R"(.\sub\.)", "sub"},
      {"to_dir", "to_dir"},
      {"missing/../x", "Can't find x"},
      {"/etc/passwd", "Absolute path not allowed: /etc/passwd"},
      {R"(\x)", R"(Absolute path not allowed: \x)"},
      {"C:/x", "Absolute path not allowed: C:/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FIND_FILE_PORTABLY(c.path), c.result);
  }
  EXPECT_EQ(chdir(old), 0);
  free(old);
}

TEST_F(Listing, TypeTests) {
  const std::string ro = J(d, "ro.txt");
  write_file(ro, "x");
  make_readonly(ro);
  const struct {
    std::string name;
    int32_t isfile, real_isfile, is_not_file, isdir, writeable;
  } cases[] = {
      {J(d, "b.txt"), YES, YES, NO, NO, YES},
      {J(d, "to_file"), YES, YES, NO, NO, YES},
      {J(d, "sub"), NO, NO, NO, YES, NO},
      {J(d, "to_dir"), NO, NO, NO, YES, NO},
      {J(d, "missing"), NO, NO, YES, NO, YES},
      {J(d, "dangling"), NO, NO, YES, NO, NO},  // testing would create its target
      {J(d, "pipe"), NO, NO, NO, NO, YES},
      {ro, YES, YES, NO, NO, NO},  // read-only for every user, root too
      {J(J(d, "nodir"), "x"), NO, NO, YES, NO, NO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ISFILE(c.name), c.isfile);
    EXPECT_EQ(FILEISREADABLE(c.name), c.isfile);
    EXPECT_EQ(REAL_ISFILE(c.name), c.real_isfile);
    EXPECT_EQ(IS_NOT_FILE(c.name), c.is_not_file);
    EXPECT_EQ(ISDIR(c.name), c.isdir);
    EXPECT_EQ(FILEISWRITEABLE(c.name), c.writeable);
  }
  // The writeable test leaves nothing behind and changes nothing.
  EXPECT_FALSE(file_exists(J(d, "missing")));
  EXPECT_FALSE(file_exists(J(d, "nowhere")));
  EXPECT_EQ(read_file(J(d, "b.txt")), "bb");

  const struct {
    int32_t (*fn)(const std::string&);
    const char* message;
  } empty_name[] = {
      {ISFILE, "fileisreadable: no filename\n"},
      {FILEISREADABLE, "fileisreadable: no filename\n"},
      {REAL_ISFILE, "real_isfile: no filename\n"},
      {FILEISWRITEABLE, "fileiswriteable: no filename\n"},
  };
  for (const auto& c : empty_name) {
    CaptureStdout();
    EXPECT_EQ(c.fn(""), NO);
    EXPECT_EQ(GetCapturedStdout(), c.message);
  }
  EXPECT_EQ(ISDIR(""), YES);  // the current directory
}

TEST_F(Listing, DirectoryWriteabilityAndMarkerFiles) {
  EXPECT_EQ(DIRISWRITEABLE(d), YES);
  EXPECT_EQ(DIRISWRITEABLE(J(d, "missing")), NO);
  for (const char* marker : {"archinym.lmp", "pelikram.gen"}) {
    SCOPED_TRACE(marker);
    const std::string sub = J(d, std::string("m_") + marker);
    make_dir(sub);
    write_file(J(sub, marker), "marker");
    EXPECT_EQ(DIRISWRITEABLE(sub), YES);
    make_readonly(J(sub, marker));
    EXPECT_EQ(DIRISWRITEABLE(sub), NO);
    // Only the marker and no test file is left in the directory.
    RArray<std::string> list;
    FINDFILES(sub, "*.*", FINDFILES_ALL, YES, list);
    EXPECT_EQ(names_of(list), Names{marker});
  }
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(J(d, "m_archinym.lmp").c_str()), 0);
  EXPECT_EQ(DIRISWRITEABLE(""), NO);  // "" is the current directory
  EXPECT_EQ(chdir(old), 0);
  free(old);
}

TEST(FileCreation, MakeDir) {
  TempDir tmp;
  const std::string d = tmp.path();
  write_file(J(d, "file"), "");
  const struct {
    std::string dir;
    int32_t result;
    std::string output;
  } cases[] = {
      {J(d, "new"), 0, ""},
      {J(d, "new"), 0, "makedir: " + J(d, "new") + " already exists\n"},
      {J(d, "file"), 1, "Could not mkdir(" + J(d, "file") + "): File exists\n"},
      {J(J(d, "no"), "deeper"), 1,
       "Could not mkdir(" + J(J(d, "no"), "deeper") + "): No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    CaptureStdout();
    EXPECT_EQ(MAKEDIR(c.dir), c.result);
    EXPECT_EQ(GetCapturedStdout(), c.output);
  }
  EXPECT_TRUE(fs::is_directory(J(d, "new")));
}

TEST(FileCreation, MakeDirRecurse) {
  TempDir tmp;
  const std::string d = tmp.path();
  EXPECT_EQ(MAKEDIR_RECURSE(J(J(J(d, "a"), "b"), "c")), 0);
  EXPECT_TRUE(fs::is_directory(d + "/a/b/c"));
  EXPECT_EQ(MAKEDIR_RECURSE(d + R"(/a/x/y/)"), 0);  // a trailing separator
  EXPECT_TRUE(fs::is_directory(d + "/a/x/y"));
  write_file(J(d, "f"), "");
  CaptureStdout();
  EXPECT_EQ(MAKEDIR_RECURSE(J(J(d, "f"), "g")), 1);
  EXPECT_EQ(GetCapturedStdout(), "Could not mkdir(" + J(d, "f") + "): File exists\n");

  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(d.c_str()), 0);
  EXPECT_EQ(MAKEDIR_RECURSE("r1/r2"), 0);  // relative, up to the current directory
  EXPECT_EQ(MAKEDIR_RECURSE("C:/r3"), 0);  // a drive root here is a plain name
  EXPECT_EQ(chdir(old), 0);
  free(old);
  EXPECT_TRUE(fs::is_directory(d + "/r1/r2"));
  EXPECT_TRUE(fs::is_directory(d + "/C:/r3"));
}

TEST(FileCreation, TouchFile) {
  TempDir tmp;
  const std::string f = tmp.file("t");
  TOUCHFILE(f);
  EXPECT_TRUE(file_exists(f));
  EXPECT_EQ(read_file(f), "");
  write_file(f, "kept");
  TOUCHFILE(f);
  EXPECT_EQ(read_file(f), "kept");
  CaptureStdout();
  TOUCHFILE(tmp.file("no/t"));
  EXPECT_EQ(GetCapturedStdout(), "touchfile(): could not open " + tmp.file("no/t") + "\n");
}

TEST(FileDeletion, KillFileAndSafeKill) {
  TempDir tmp;
  const std::string d = tmp.path();
  write_file(J(d, "f"), "x");
  write_file(J(d, "target"), "t");
  make_link("target", J(d, "link"));
  write_file(J(d, "ro"), "r");
  make_readonly(J(d, "ro"));
  make_dir(J(d, "dir"));
  const struct {
    std::string name;
    int32_t killfile;
    const char* error;  // the system's text, or "" for none
    bool gone;
  } cases[] = {
      {J(d, "f"), YES, "", true},
      {J(d, "link"), YES, "", true},
      {J(d, "missing"), NO, "No such file or directory", true},
      {J(d, "ro"), NO, "Permission denied", false},
      {J(d, "dir"), NO, "Is a directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStdout();
    EXPECT_EQ(KILLFILE(c.name), c.killfile);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out, *c.error ? "Could not remove(" + c.name + "): " + c.error + "\n" : "");
    EXPECT_EQ(file_exists(c.name), !c.gone);
  }
  EXPECT_EQ(read_file(J(d, "target")), "t");  // a link goes, its target stays

  CaptureStdout();
  EXPECT_EQ(SAFEKILL(J(d, "missing")), YES);
  EXPECT_EQ(SAFEKILL(J(d, "dir")), YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(fs::is_directory(J(d, "dir")));
  EXPECT_EQ(SAFEKILL(J(d, "target")), YES);
  EXPECT_FALSE(file_exists(J(d, "target")));
}

TEST(FileDeletion, SafeKillPattern) {
  TempDir tmp;
  const std::string d = tmp.path();
  for (const char* n : {"a.tmp", "B.TMP", ".c.tmp", "d.txt"}) write_file(J(d, n), n);
  make_dir(J(d, "e.tmp"));
  SAFEKILL_PATTERN(d, "*.tmp");
  RArray<std::string> left;
  FINDFILES(d, "", FINDFILES_ALL, YES, left);
  EXPECT_EQ(names_of(left), (Names{"d.txt", "e.tmp"}));

  CaptureStdout();
  SAFEKILL_PATTERN("", "*");
  SAFEKILL_PATTERN(J(d, "none"), "*");
  EXPECT_EQ(GetCapturedStdout(),
            "safekill_pattern: empty dirname, do nothing.\n"
            "safekill_pattern: \"" +
                J(d, "none") + "\" directory does not exist, do nothing.\n");
}

// A tree to delete, copy and count: files at two levels, a hidden file and
// a hidden directory.
void build_tree(const std::string& root) {
  make_dir(root);
  write_file(J(root, "top.txt"), "12345");
  write_file(J(root, ".hid"), "hh");
  make_dir(J(root, "sub"));
  write_file(J(J(root, "sub"), "inner.bin"), std::string(100, 'x'));
  make_dir(J(root, ".hdir"));
  write_file(J(J(root, ".hdir"), "deep"), "abc");
  make_dir(J(J(root, "sub"), "empty"));
}

TEST(DirectoryDeletion, KillDirRemovesTheWholeTree) {
  TempDir tmp;
  const std::string root = J(tmp.path(), "tree");
  build_tree(root);
  CaptureStdout();
  KILLDIR(root, YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(file_exists(root));
}

TEST(DirectoryDeletion, KillDirWithoutRecurseKeepsSubdirectories) {
  TempDir tmp;
  const std::string root = J(tmp.path(), "tree");
  build_tree(root);
  CaptureStdout();
  KILLDIR(root, NO);
  EXPECT_EQ(GetCapturedStdout(), "Could not rmdir(" + root + "): Directory not empty\n");
  RArray<std::string> left;
  FINDFILES(root, "", FINDFILES_ALL, YES, left);
  EXPECT_EQ(names_of(left), (Names{".hdir", "sub"}));
  EXPECT_EQ(read_file(J(J(root, "sub"), "inner.bin")).size(), 100u);
}

TEST(DirectoryDeletion, KillDirRefusesSuspiciousAndOtherTargets) {
  TempDir tmp;
  write_file(tmp.file("plainfile"), "x");
  const std::string refuse = "killdir: refusing suspicious attempt to delete directory '";
  const struct {
    std::string dir;
    std::string output;
  } cases[] = {
      {"/", kBug + refuse + "/'\n"},
      {".", kBug + refuse + ".'\n"},
      {"..", kBug + refuse + "..'\n"},
      {"/tmp", kBug + refuse + "/tmp'\n"},
      {tmp.file("plainfile"),
       "killdir: '" + tmp.file("plainfile") + "' is not a directory, it is a file. Skipping.\n"},
      {tmp.file("missing"),
       "killdir: '" + tmp.file("missing") + "' is not a directory, it is nonexistent. Skipping.\n"},
      {"/dev/null", "killdir: '/dev/null' is not a directory, it is a special file. Skipping.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const bool existed = file_exists(c.dir);
    CaptureStdout();
    KILLDIR(c.dir, YES);
    EXPECT_EQ(GetCapturedStdout(), c.output);
    EXPECT_EQ(file_exists(c.dir), existed);
  }
  EXPECT_EQ(read_file(tmp.file("plainfile")), "x");
}

TEST(DirectoryDeletion, ReadOnlyMarkerStopsKillDir) {
  TempDir tmp;
  const std::string root = J(tmp.path(), "game");
  build_tree(root);
  write_file(J(root, "archinym.lmp"), "game\n");
  make_readonly(J(root, "archinym.lmp"));
  CaptureStdout();
  KILLDIR(root, YES);
  EXPECT_EQ(GetCapturedStdout(),
            kBug + "killdir: refusing suspicious attempt to delete directory '" + root + "'\n");
  EXPECT_EQ(read_file(J(root, "top.txt")), "12345");
  EXPECT_EQ(read_file(J(J(root, ".hdir"), "deep")), "abc");

  // A protected directory deeper down survives with its contents, and so
  // (not empty) does every directory above it; the rest goes.
  const std::string outer = J(tmp.path(), "outer");
  make_dir(outer);
  write_file(J(outer, "loose"), "l");
  ASSERT_EQ(rename(root.c_str(), J(outer, "game").c_str()), 0);
  CaptureStdout();
  KILLDIR(outer, YES);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("refusing suspicious attempt to delete directory '" + J(outer, "game")),
            std::string::npos);
  EXPECT_NE(out.find("Could not rmdir(" + outer + ")"), std::string::npos);
  EXPECT_FALSE(file_exists(J(outer, "loose")));
  EXPECT_EQ(read_file(J(J(outer, "game"), "top.txt")), "12345");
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

// A folder swapped for a link to somewhere else while the walk deletes in
// it: the walk goes on in the folder it opened, and what the link leads to
// stays whole.
std::string g_swap_dir, g_swap_aside, g_swap_target;
bool g_swapped = false;
void swap_folder_for_link() {
  if (g_swapped) return;
  g_swapped = true;
  ASSERT_EQ(rename(g_swap_dir.c_str(), g_swap_aside.c_str()), 0);
  ASSERT_EQ(symlink(g_swap_target.c_str(), g_swap_dir.c_str()), 0);
}

TEST(DirectoryLinks, AFolderSwappedForALinkDuringTheWalkLeadsNowhere) {
  TempDir tmp;
  const std::string home = J(tmp.path(), "home"), root = J(tmp.path(), "victim");
  make_dir(home);
  write_file(J(home, "f1"), "home 1");
  write_file(J(home, "f2"), "home 2");
  make_dir(root);
  make_dir(J(root, "sub"));
  write_file(J(J(root, "sub"), "f1"), "x");
  write_file(J(J(root, "sub"), "f2"), "y");
  g_swap_dir = J(root, "sub");
  g_swap_aside = J(tmp.path(), "moved");
  g_swap_target = home;
  g_swapped = false;
  const OsFsCalls saved = os_fs_calls;
  // Whichever way the walk deletes, the swap comes right before the first
  // file of the folder goes.
  os_fs_calls.unlink = [](const char* path) {
    if (std::string(path).ends_with("/sub/f1")) swap_folder_for_link();
    return ::unlink(path);
  };
  os_fs_calls.unlink_at = [](int dirfd, const char* name, int flags) {
    if (std::string(name) == "f1") swap_folder_for_link();
    return ::unlinkat(dirfd, name, flags);
  };
  CaptureStdout();
  KILLDIR(root, YES);
  GetCapturedStdout();
  os_fs_calls = saved;
  EXPECT_TRUE(g_swapped);
  EXPECT_EQ(read_file(J(home, "f1")), "home 1");
  EXPECT_EQ(read_file(J(home, "f2")), "home 2");
  EXPECT_FALSE(file_exists(J(g_swap_aside, "f1"))) << "deleted where the walk was";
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

  RArray<std::string> files;
  files.redim(0, 4);
  RECURSEFILES(root, "*.*", NO, files);
  EXPECT_EQ(names_of(files), (Names{J(root, "top.txt"), J(J(root, "sub"), "inner.bin")}));
  RECURSEFILES(root, "*", YES, files);
  EXPECT_EQ(names_of(files), (Names{J(root, ".hid"), J(root, "top.txt"),
                                    J(J(root, ".hdir"), "deep"), J(J(root, "sub"), "inner.bin")}));
  RECURSEFILES(root, "*.bin", YES, files);
  EXPECT_EQ(names_of(files), (Names{J(J(root, "sub"), "inner.bin")}));
  RECURSEFILES(root, "*.txt", YES, files, 1);  // a nested call appends
  EXPECT_EQ(names_of(files), (Names{J(J(root, "sub"), "inner.bin"), J(root, "top.txt")}));

  int32_t count = 0;
  const int64_t links = static_cast<int64_t>(big.size() + std::string("../..").size());
  EXPECT_EQ(COUNT_DIRECTORY_SIZE(root, count, 1000), 5 + 2 + 100 + 3 + links);
  // Files: top.txt, .hid, inner.bin, deep; directories: .hdir, sub, empty;
  // links: to_big, loop.
  EXPECT_EQ(count, 9);
}

TEST(DirectoryCounting, LimitStopsEarly) {
  TempDir tmp;
  const std::string root = J(tmp.path(), "tree");
  build_tree(root);
  const struct {
    int32_t limit;
    int64_t bytes;
    int32_t count;
  } cases[] = {
      // Files of a directory come first (.hid, top.txt), then its
      // subdirectories (.hdir with deep, then sub with inner.bin and empty).
      {1, 2, 1}, {2, 7, 2}, {3, 10, 4}, {4, 10, 4}, {5, 110, 6}, {100, 110, 7}, {0, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    int32_t count = 0;
    EXPECT_EQ(COUNT_DIRECTORY_SIZE(root, count, c.limit), c.bytes);
    EXPECT_EQ(count, c.count);
  }
  int32_t count = 5;  // the caller's counter is not reset
  EXPECT_EQ(COUNT_DIRECTORY_SIZE(J(root, "sub"), count, 100), 100);
  EXPECT_EQ(count, 7);
}

TEST(DirectoryCounting, TotalsBeyondFourGigabytes) {
  TempDir tmp;
  const std::string root = J(tmp.path(), "sparse");
  make_dir(root);
  for (const char* name : {"a", "b"}) {
    write_file(J(root, name), "");
    fs::resize_file(J(root, name), 3ll << 30);  // sparse: no disk space used
  }
  int32_t count = 0;
  EXPECT_EQ(COUNT_DIRECTORY_SIZE(root, count, 100), 6ll << 30);
  EXPECT_EQ(count, 2);
}

TEST(FileCopying, WriteableCopiesAndCopyFiles) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src"), dest = J(tmp.path(), "dest");
  make_dir(src);
  make_dir(dest);
  write_file(J(src, "Data.LMP"), "data");
  write_file(J(src, ".Hidden"), "hidden");
  make_readonly(J(src, "Data.LMP"));
  make_dir(J(src, "subdir"));

  EXPECT_EQ(WRITEABLECOPYFILE(J(src, "Data.LMP"), J(dest, "one")), YES);
  EXPECT_EQ(read_file(J(dest, "one")), "data");
  EXPECT_EQ(FILEISWRITEABLE(J(dest, "one")), YES);  // the copy is not read-only
  CaptureStdout();
  EXPECT_EQ(WRITEABLECOPYFILE(J(src, "missing"), J(dest, "two")), NO);
  GetCapturedStdout();
  EXPECT_FALSE(file_exists(J(dest, "two")));

  const struct {
    int32_t hidden, lowercase;
    Names copied;
  } cases[] = {
      {NO, NO, {"Data.LMP"}},
      {YES, NO, {".Hidden", "Data.LMP"}},
      {YES, YES, {".hidden", "data.lmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hidden << c.lowercase);
    const std::string to =
        J(tmp.path(), "to" + std::to_string(c.hidden) + std::to_string(c.lowercase));
    make_dir(to);
    COPYFILES(src, to, c.hidden, c.lowercase);
    RArray<std::string> got;
    FINDFILES(to, "", FINDFILES_ALL, YES, got);
    EXPECT_EQ(names_of(got), c.copied);
  }
}

TEST(FileCopying, ConfirmedCopy) {
  TempDir tmp;
  const std::string src = tmp.file("src");
  write_file(src, "payload");
  make_readonly(src);
  CaptureStdout();
  EXPECT_EQ(CONFIRMED_COPY(src, tmp.file("dest")), YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(read_file(tmp.file("dest")), "payload");
  EXPECT_EQ(FILEISWRITEABLE(tmp.file("dest")), YES);

  CaptureStdout();
  EXPECT_EQ(CONFIRMED_COPY(tmp.file("missing"), tmp.file("d2")), NO);
  EXPECT_EQ(GetCapturedStdout(), "ERROR: file " + tmp.file("missing") + " was missing\n");

  CaptureStdout();
  EXPECT_EQ(CONFIRMED_COPY(src, tmp.file("no/such/dir")), NO);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: couldn't copy file to " + tmp.file("no/such/dir") + "\n"),
            std::string::npos);
}

// The names in a tree, relative to its root, with a trailing "/" for
// directories and " -> target" for links; sorted.
Names tree_listing(const std::string& root) {
  Names out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      rel += " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      rel += "/";
    else
      rel += " " + read_file(it->path().string());
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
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

TEST(DirectoryCopying, ExistingDestinationAndFailures) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src");
  build_tree(src);
  const std::string existing = J(tmp.path(), "existing");
  make_dir(existing);
  write_file(J(existing, "mine"), "keep");
  EXPECT_EQ(COPYDIRECTORY(src, existing, YES),
            "copydirectory: Destination \"" + existing + "\" must not already exist");
  EXPECT_EQ(tree_listing(existing), Names{"mine keep"});

  CaptureStdout();
  EXPECT_EQ(COPYDIRECTORY(src, J(J(tmp.path(), "no"), "dest"), YES),
            "copydirectory: Couldn't create \"" + J(J(tmp.path(), "no"), "dest") + "\"");
  GetCapturedStdout();

  // A special file cannot be copied: the copy stops there and keeps what
  // it made.
  ASSERT_EQ(mkfifo(J(J(src, "sub"), "a_fifo").c_str(), 0644), 0);
  const std::string dest = J(tmp.path(), "dest");
  CaptureStdout();
  EXPECT_EQ(COPYDIRECTORY(src, dest, YES),
            "copydirectory: Couldn't copy file \"" + J(J(dest, "sub"), "a_fifo") + "\"");
  GetCapturedStdout();
  EXPECT_EQ(read_file(J(dest, "top.txt")), "12345");

  // The confirmed copy removes a partial tree it made itself...
  const std::string dest2 = J(tmp.path(), "dest2");
  CaptureStdout();
  EXPECT_EQ(CONFIRMED_COPYDIRECTORY(src, dest2), NO);
  EXPECT_NE(GetCapturedStdout().find("copydirectory: Couldn't copy file \"" +
                                     J(J(dest2, "sub"), "a_fifo") + "\"\n"),
            std::string::npos);
  EXPECT_FALSE(file_exists(dest2));
  // ...but never a destination that was there before.
  CaptureStdout();
  EXPECT_EQ(CONFIRMED_COPYDIRECTORY(src, existing), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "copydirectory: Destination \"" + existing + "\" must not already exist\n");
  EXPECT_EQ(tree_listing(existing), Names{"mine keep"});

  ASSERT_EQ(unlink(J(J(src, "sub"), "a_fifo").c_str()), 0);
  EXPECT_EQ(CONFIRMED_COPYDIRECTORY(src, J(tmp.path(), "dest3")), YES);
  EXPECT_EQ(tree_listing(J(tmp.path(), "dest3")), tree_listing(src));
}

// A source folder swapped for a link to somewhere else while the copy
// reads it: the copy goes on reading the folder it opened, and nothing from
// where the link leads reaches the copy.
TEST(DirectoryCopying, AFolderSwappedForALinkDuringTheCopyLeadsNowhere) {
  TempDir tmp;
  const std::string outside = J(tmp.path(), "outside"), src = J(tmp.path(), "src");
  make_dir(outside);
  write_file(J(outside, "a"), "secret a");
  write_file(J(outside, "b"), "secret b");
  make_dir(src);
  make_dir(J(src, "sub"));
  write_file(J(J(src, "sub"), "a"), "mine a");
  write_file(J(J(src, "sub"), "b"), "mine b");
  g_swap_dir = J(src, "sub");
  g_swap_aside = J(tmp.path(), "moved");
  g_swap_target = outside;
  g_swapped = false;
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

TEST(DirectoryCopying, IntoItself) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src");
  build_tree(src);
  const Names before = tree_listing(src);
  EXPECT_EQ(COPYDIRECTORY(src, J(src, "copy"), YES), "");
  Names expected = before;
  expected.push_back("copy/");
  for (const std::string& n : before) expected.push_back("copy/" + n);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree_listing(src), expected);
}

TEST(TempDirectory, PrivateNewDirectoryPerCall) {
  TempDir tmp;
  EnvVar temp("TEMP", tmp.path().c_str());
  const std::string a = GET_TMPDIR(), b = GET_TMPDIR();
  EXPECT_NE(a, b);
  for (const std::string& dir : {a, b}) {
    SCOPED_TRACE(dir);
    ASSERT_GT(dir.size(), 5u);
    EXPECT_EQ(dir.substr(dir.size() - 5), std::string(".tmp") + SLASH);
    EXPECT_EQ(dir.compare(0, tmp.path().size() + 9, J(tmp.path(), "pelikram")), 0);
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // pelikram, 14 digits of date and time, ".", 0 to 999, ".tmp"
    const std::string name = TRIMPATH(dir);
    EXPECT_EQ(name.find_first_not_of("0123456789", 8), 22u) << name;
  }
}

TEST(TempDirectory, VariablesInOrder) {
  TempDir t1, t2, t3;
  const std::string missing = J(t1.path(), "missing");
  const struct {
    const char* temp;
    const char* tmp;
    const char* tmpdir;
    std::string base;
  } cases[] = {
      {t1.path().c_str(), t2.path().c_str(), t3.path().c_str(), t1.path()},
      {missing.c_str(), t2.path().c_str(), t3.path().c_str(), t2.path()},
      {nullptr, "", t3.path().c_str(), t3.path()},
      {"", nullptr, t3.path().c_str(), t3.path()},
      {nullptr, nullptr, nullptr, "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EnvVar v1("TEMP", c.temp), v2("TMP", c.tmp), v3("TMPDIR", c.tmpdir);
    const std::string dir = GET_TMPDIR();
    EXPECT_EQ(TRIMFILENAME(dir), NORMALIZE_PATH(c.base));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(rmdir(dir.c_str()), 0);
  }
}

TEST(TempDirectory, NeverTakesOverAnExistingName) {
  TempDir tmp, elsewhere;
  EnvVar temp("TEMP", tmp.path().c_str());
  // Plant every name the next call could draw for the current second and
  // the next few: directories (of somebody else) and links to elsewhere.
  RESEED_PRNG(12345);
  RANDINT(100000);  // the test file name of the writeability check
  const int32_t first = RANDINT(1000);
  for (int ahead = 0; ahead < 3; ahead++) {
    time_t t = time(nullptr) + ahead;
    struct tm tm_now;
    localtime_r(&t, &tm_now);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm_now);
    const std::string planted =
        J(tmp.path(), std::string("pelikram") + stamp + "." + std::to_string(first) + ".tmp");
    if (ahead % 2)
      make_link(elsewhere.path(), planted);
    else
      make_dir(planted);
  }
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
    base += "/" + std::string(std::min<size_t>(200, 4070 - base.size() - 1), 'd');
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
