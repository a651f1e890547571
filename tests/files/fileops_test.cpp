// File and directory operations: tests, listings, creating and deleting,
// copying, finding files, counting trees and temporary directories, with
// read-only files among them. What needs symbolic links, fifos or
// permission bits is in fileops_posix_test.cpp; the Windows attributes,
// drive letters and backslashes in fileops_win32_test.cpp.
#include "pelikram/files/fileops.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "files/fileops_fixture.h"
#include "pelikram/base/boolean.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/paths.h"
#include "pelikram/num/random.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/os/sysinfo.h"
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
using pk_test::Listing;
using pk_test::make_dir;
using pk_test::make_readonly;
using pk_test::Names;
using pk_test::names_of;
using pk_test::prepare_swap;
using pk_test::g_swap_aside;
using pk_test::g_swapped;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::tree_listing;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each row gives a mask, a type, the flag for hidden entries and the names expected. Type 1 lists
// files, 2 lists directories and FINDFILES_ALL both. An empty mask works like "*.*", which also
// takes names without a dot such as "readme". Matching ignores case, so "?.txt" finds "A.TXT", and
// a name without wildcards is a mask too: "README" finds "readme".
TEST_F(Listing, TypesMasksAndHiddenEntries) {
  expect_lists({
      {"*.*", 1, NO, {"A.TXT", "b.txt", "readme"}},
      {"", 1, NO, {"A.TXT", "b.txt", "readme"}},
      {"*.*", 1, YES, {".hidden", "A.TXT", "b.txt", "readme"}},
      {"*.*", 2, NO, {"Zdir.d", "sub"}},
      {"*.*", 2, YES, {".hdir", "Zdir.d", "sub"}},
      {"*.*", FINDFILES_ALL, NO, {"A.TXT", "Zdir.d", "b.txt", "readme", "sub"}},
      {"*.txt", 1, NO, {"A.TXT", "b.txt"}},
      {"*.TXT", FINDFILES_ALL, YES, {"A.TXT", "b.txt"}},
      {"*.d", FINDFILES_ALL, NO, {"Zdir.d"}},
      {"?.txt", 1, NO, {"A.TXT", "b.txt"}},
      {"s*", 1, NO, {}},
      {"s*", 2, NO, {"sub"}},
      {"README", 1, NO, {"readme"}},
      {"nothing*", FINDFILES_ALL, YES, {}},
  });
}

// Type values other than 1, 2 and FINDFILES_ALL are refused, here 0, 3 and 11, and so is an empty
// directory name, which FINDFILES does not read as the current directory.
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
    // The list starts with bounds 0 to 2, so the bounds of -1 checked below show that a refused
    // call empties the caller's list instead of leaving old entries in it.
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

// A match comes back as the name is spelled on disk; without one the argument comes back
// unchanged. The type takes part in the match, so "SUB" finds the directory "sub" with type 2 but
// not with type 1. Read as a pattern, "a?txt" would fit "A.TXT", so getting it back unchanged
// shows that wildcards are not expanded here.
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

  // A name without a directory is looked up in the current directory.
  InDirectory in(d);
  // The argument had no directory, yet the result has one: a match is returned with the current
  // directory in front, not as the bare name "readme".
  EXPECT_EQ(FIND_FILE_ANYCASE("README", 1), J(current_dir(), "readme"));
}

// The path found and the error text come back through the same string, so a caller has to tell
// them apart by content. Slashes and backslashes both separate, and "." and ".." are resolved
// before the lookup: "missing/../x" becomes "x", and the message names only that. A leading slash,
// a leading backslash and a drive letter each make a path absolute, whichever system the test runs
// on.
TEST_F(Listing, FindFilePortably) {
  InDirectory in(d);
  const struct {
    const char* path;
    std::string result;
  } cases[] = {
      {"sub/../b.txt", "b.txt"},
      {R"(.\sub\.)", "sub"},
      {"Zdir.d", "Zdir.d"},
      {"missing/../x", "Can't find x"},
      {"/etc/passwd", "Absolute path not allowed: /etc/passwd"},
      {R"(\x)", R"(Absolute path not allowed: \x)"},
      {"C:/x", "Absolute path not allowed: C:/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FIND_FILE_PORTABLY(c.path), c.result);
  }
}

TEST_F(Listing, TypeTests) {
  const std::string ro = J(d, "ro.txt");
  write_file(ro, "x");
  make_readonly(ro);
  // Taken before the type tests run, so that the same value afterwards shows that they gave back
  // each file they opened.
  const int free_before = rt_file_free();
  // The last column is writeability. A missing file counts as writeable when it could be created:
  // "missing" in an existing directory gives YES, while "x" inside the missing "nodir" gives NO. A
  // directory is not a writeable file.
  expect_types({
      {J(d, "b.txt"), YES, YES, NO, NO, YES},
      {J(d, "sub"), NO, NO, NO, YES, NO},
      {J(d, "missing"), NO, NO, YES, NO, YES},
      {ro, YES, YES, NO, NO, NO},  // read-only for every user, root too
      {J(J(d, "nodir"), "x"), NO, NO, YES, NO, NO},
  });
  // The tests leave no file open, and the writeable one leaves nothing
  // behind and changes nothing.
  EXPECT_EQ(rt_file_free(), free_before);
  EXPECT_FALSE(file_exists(J(d, "missing")));
  EXPECT_EQ(read_file(J(d, "b.txt")), "bb");

  // The functions share one signature, so a table of pointers can run them all. ISFILE reports
  // under the name "fileisreadable", the same text as FILEISREADABLE itself, whereas REAL_ISFILE
  // has a message of its own.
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

// A file the open filter hides or denies cannot be read, nor written.
FilterActionEnum g_filter_answer = DONT_HOOK;
// Ignores the file name and both numbers and returns whatever the test last stored in
// g_filter_answer, so a single hook serves both HIDE and DENY.
FilterActionEnum answer_filter(const std::string&, int, int) { return g_filter_answer; }
TEST_F(Listing, FilesTheOpenFilterRefusesAreNeitherReadableNorWriteable) {
  const std::string f = J(d, "b.txt");
  for (FilterActionEnum answer : {HIDE, DENY}) {
    SCOPED_TRACE(answer);
    g_filter_answer = answer;
    // The answer is stored before the hook goes in, so the filter never runs with the value of the
    // previous round.
    set_OPEN_hook(answer_filter, true, true, nullptr);
    CaptureStdout();
    EXPECT_EQ(FILEISREADABLE(f), NO);
    const std::string why = GetCapturedStdout();
    // The two refusals look different to the caller: a hidden file gives error 2 and a denied one
    // error 1.
    EXPECT_EQ(why, "fileisreadable: Error " + std::to_string(answer == HIDE ? 2 : 1) +
                       " reading " + f + "\n");
    // Only the return values count for these two calls. Their output is captured to keep it out of
    // the test log and is then dropped.
    CaptureStdout();
    EXPECT_EQ(ISFILE(f), NO);
    EXPECT_EQ(FILEISWRITEABLE(f), NO);
    GetCapturedStdout();
    // Called while the hook is still installed, so YES shows that REAL_ISFILE does not go by the
    // filter's answer.
    EXPECT_EQ(REAL_ISFILE(f), YES);  // it is there all the same
    // The hook lives outside this test, so each round takes it out again. Otherwise the
    // FILEISREADABLE check after the loop would fail and later tests would run under the filter.
    set_OPEN_hook(nullptr, true, true, nullptr);
  }
  EXPECT_EQ(FILEISREADABLE(f), YES);
}

TEST_F(Listing, DirectoryWriteabilityAndMarkerFiles) {
  EXPECT_EQ(DIRISWRITEABLE(d), YES);
  EXPECT_EQ(DIRISWRITEABLE(J(d, "missing")), NO);
  // Either marker file protects its directory, but only while it is read-only. Each round asks
  // twice about the same directory and changes nothing in between except the marker's permission,
  // so the step from YES to NO comes from that alone.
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
  // The first round of the loop left this directory behind with its read-only marker, which is why
  // the answer below is NO.
  InDirectory in(J(d, "m_archinym.lmp"));
  EXPECT_EQ(DIRISWRITEABLE(""), NO);  // "" is the current directory
}

// The rows run in order and depend on it: the first creates "new", the second finds it there. An
// existing directory still counts as success and returns 0 with a notice, but a plain file of that
// name is a failure. MAKEDIR does not create missing parents.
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
  // The walk goes from the top down and stops at the first part it cannot make. "f" is a file, so
  // the single message names "f", and "g" is never tried.
  EXPECT_EQ(MAKEDIR_RECURSE(J(J(d, "f"), "g")), 1);
  EXPECT_EQ(GetCapturedStdout(), "Could not mkdir(" + J(d, "f") + "): File exists\n");

  {
    InDirectory in(d);
    EXPECT_EQ(MAKEDIR_RECURSE("r1/r2"), 0);  // relative, up to the current directory
  }
  EXPECT_TRUE(fs::is_directory(d + "/r1/r2"));
}

TEST(FileCreation, TouchFile) {
  TempDir tmp;
  const std::string f = tmp.file("t");
  const int free_before = rt_file_free();
  TOUCHFILE(f);
  EXPECT_EQ(rt_file_free(), free_before) << "closed again";
  EXPECT_TRUE(file_exists(f));
  EXPECT_EQ(read_file(f), "");
  // Touching must create a missing file but never truncate an existing one, so the second call
  // runs on a file that has contents.
  write_file(f, "kept");
  TOUCHFILE(f);
  EXPECT_EQ(read_file(f), "kept");
  CaptureStdout();
  // The directory "no" is missing and TOUCHFILE does not create it. The failure shows only in the
  // printed line.
  TOUCHFILE(tmp.file("no/t"));
  EXPECT_EQ(GetCapturedStdout(), "touchfile(): could not open " + tmp.file("no/t") + "\n");
}

TEST(FileDeletion, KillFileAndSafeKill) {
  TempDir tmp;
  const std::string d = tmp.path();
  write_file(J(d, "f"), "x");
  write_file(J(d, "target"), "t");
  write_file(J(d, "ro"), "r");
  make_readonly(J(d, "ro"));
  make_dir(J(d, "dir"));
  const struct {
    std::string name;
    int32_t killfile;
    const char* error;  // the system's text, or "" for none
    // Tells whether the name is absent after the call, not whether the call removed it. That is
    // why "missing" has true here although KILLFILE returns NO for it.
    bool gone;
  } cases[] = {
      {J(d, "f"), YES, "", true},
      {J(d, "missing"), NO, "No such file or directory", true},
      {J(d, "ro"), NO, "Permission denied", false},
      {J(d, "dir"), NO, "Is a directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStdout();
    EXPECT_EQ(KILLFILE(c.name), c.killfile);
    const std::string out = GetCapturedStdout();
    // An empty error text stands for a successful removal, which must print nothing at all.
    EXPECT_EQ(out, *c.error ? "Could not remove(" + c.name + "): " + c.error + "\n" : "");
    EXPECT_EQ(file_exists(c.name), !c.gone);
  }

  CaptureStdout();
  // SAFEKILL is quiet where KILLFILE complains: a missing file and a directory both give YES
  // without output. YES therefore does not mean that something was deleted, as the directory is
  // still there afterwards.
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
  // The mask ignores case and reaches hidden files, so "B.TMP" and ".c.tmp" go along with "a.tmp".
  // Only files are deleted, so the directory "e.tmp" stays although its name fits.
  SAFEKILL_PATTERN(d, "*.tmp");
  RArray<std::string> left;
  FINDFILES(d, "", FINDFILES_ALL, YES, left);
  EXPECT_EQ(names_of(left), (Names{"d.txt", "e.tmp"}));

  CaptureStdout();
  // An empty directory name is refused instead of being taken for the current directory, where the
  // mask "*" would fit every file.
  SAFEKILL_PATTERN("", "*");
  SAFEKILL_PATTERN(J(d, "none"), "*");
  EXPECT_EQ(GetCapturedStdout(),
            "safekill_pattern: empty dirname, do nothing.\n"
            "safekill_pattern: \"" +
                J(d, "none") + "\" directory does not exist, do nothing.\n");
}

TEST(DirectoryDeletion, KillDirRemovesTheWholeTree) {
  TempDir tmp;
  const std::string root = J(tmp.path(), "tree");
  build_tree(root);
  CaptureStdout();
  // The tree has hidden files, a hidden directory and an empty one, so removing it without a
  // message means that the walk reaches all of these as well.
  KILLDIR(root, YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(file_exists(root));
}

// Names shorter than five bytes ("/", "..", "C:\\") are refused as too
// likely a mistake; five bytes are enough.
TEST(DirectoryDeletion, KillDirOfShortNames) {
  TempDir tmp;
  // The length is that of the name as passed, so the test works with relative names from inside
  // the temporary directory. A full path to "d234" would be long enough to be accepted.
  InDirectory in(tmp.path());
  for (const char* name : {"d2345", "d234"}) {
    make_dir(name);
    write_file(J(name, "f"), "x");
  }
  CaptureStdout();
  KILLDIR("d2345", YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(file_exists("d2345"));
  CaptureStdout();
  KILLDIR("d234", YES);
  EXPECT_EQ(GetCapturedStdout(),
            kBug + "killdir: refusing suspicious attempt to delete directory 'd234'\n");
  EXPECT_EQ(read_file(J("d234", "f")), "x");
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

// A file deleted while the file layer keeps it open lazily is really closed
// first: a new file of the same name opened afterwards is the new one, not
// the old handle handed back.
TEST(FileDeletion, DeletingClosesWhatIsKeptOpenLazily) {
  const struct {
    const char* what;
    void (*remove)(const std::string& dir, const std::string& file);
  } cases[] = {
      {"killfile", [](const std::string&, const std::string& f) { KILLFILE(f); }},
      {"killdir", [](const std::string& d, const std::string&) { KILLDIR(d, YES); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string d = J(tmp.path(), "d"), f = J(d, "f");
    make_dir(d);
    write_file(f, "old contents");
    int fh = 0;
    ASSERT_EQ(OPENFILE(f, FOR_BINARY | ACCESS_READ, fh), 0);
    // The handle is given up here but the file layer keeps the file open, which the count of 1 on
    // the next line confirms. Without that the rest of the round would prove nothing.
    EXPECT_EQ(lazyclose(fh), 0);
    ASSERT_EQ(num_lazy_files(), 1);
    c.remove(d, f);
    EXPECT_EQ(num_lazy_files(), 0);
    EXPECT_FALSE(file_exists(f));
    // KILLDIR removed the directory and KILLFILE did not. create_directory accepts one that
    // already exists, so the same line serves both rounds.
    fs::create_directory(d);
    write_file(f, "new");
    ASSERT_EQ(OPENFILE(f, FOR_BINARY | ACCESS_READ, fh), 0);
    // The length tells the two files apart: "new" has 3 bytes and "old contents" has 12, so 3
    // means that the handle belongs to the file just written.
    EXPECT_EQ(file_lof(fh), 3);
    EXPECT_EQ(rt_file_close(fh), 0);
  }
  // Before anything else: also when KILLDIR then finds nothing to delete.
  TempDir tmp;
  const std::string f = J(tmp.path(), "f");
  write_file(f, "kept");
  int fh = 0;
  // This file lies outside the directory given to KILLDIR below, so a count of 0 afterwards shows
  // that lazily kept files are closed wherever they are, not only those under the target.
  ASSERT_EQ(OPENFILE(f, FOR_BINARY | ACCESS_READ, fh), 0);
  EXPECT_EQ(lazyclose(fh), 0);
  CaptureStdout();
  KILLDIR(J(tmp.path(), "missing"), YES);
  GetCapturedStdout();
  EXPECT_EQ(num_lazy_files(), 0);
  EXPECT_EQ(read_file(f), "kept");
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
      {tmp.file("plainfile"),
       "killdir: '" + tmp.file("plainfile") + "' is not a directory, it is a file. Skipping.\n"},
      {tmp.file("missing"),
       "killdir: '" + tmp.file("missing") + "' is not a directory, it is nonexistent. Skipping.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    // Some targets exist and one does not. Comparing with the state before the call covers both:
    // nothing may vanish and nothing may be created.
    const bool existed = file_exists(c.dir);
    CaptureStdout();
    // "/", "." and ".." are real directories here, so the refusal has to come before anything is
    // deleted.
    KILLDIR(c.dir, YES);
    EXPECT_EQ(GetCapturedStdout(), c.output);
    EXPECT_EQ(file_exists(c.dir), existed);
  }
  EXPECT_EQ(read_file(tmp.file("plainfile")), "x");
}

// The walk that deletes: right before the first file of victim/sub goes,
// sub is swapped for a link to home/. What the link leads to stays whole.
TEST(DirectoryLinks, AFolderSwappedForALinkDuringTheWalkLeadsNowhere) {
  TempDir tmp;
  const std::string home = J(tmp.path(), "home"), root = J(tmp.path(), "victim");
  prepare_swap(tmp, root, home);
  // The table of system calls is shared by the whole program. The copy is put back before the
  // first check, so the checks and later tests run with the usual calls.
  const OsFsCalls saved = os_fs_calls;
  // Whichever way the walk deletes (by path, or relative to the folder),
  // the swap comes right before the first file of the folder goes.
  os_fs_calls.unlink = [](const char* path) {
    if (std::string(path).ends_with(J("sub", "a"))) pk_test::swap_folder_for_link();
    // Calls the system's own function and not the table entry, which now points to this
    // replacement and would call itself without end.
    return os_fs_system_calls().unlink(path);
  };
  os_fs_calls.unlink_at = [](int dirfd, const char* name, int flags) {
    if (std::string(name) == "a") pk_test::swap_folder_for_link();
    return os_fs_system_calls().unlink_at(dirfd, name, flags);
  };
  CaptureStdout();
  KILLDIR(root, YES);
  const std::string said = GetCapturedStdout();
  os_fs_calls = saved;
  // Guards against an empty pass: if neither replacement had seen the file "a", no swap would have
  // taken place and home would be whole for that reason alone.
  EXPECT_TRUE(g_swapped);
  EXPECT_EQ(read_file(J(home, "a")), "outside a") << said;
  EXPECT_EQ(read_file(J(home, "b")), "outside b");
  // Wine deletes a file by the name it was opened under, which by then
  // leads through the link: it deletes neither that nor the file the walk
  // had open. The systems delete the one the walk had open.
  if (get_wine_version()) return;
  // The original folder sits at this path after the swap. Its files are gone because the walk went
  // on in the folder it had entered, not in whatever the name led to later.
  EXPECT_FALSE(file_exists(J(g_swap_aside, "a"))) << "deleted where the walk was";
  EXPECT_FALSE(file_exists(J(g_swap_aside, "b")));
}

TEST(DirectoryDeletion, ReadOnlyMarkerStopsKillDir) {
  TempDir tmp;
  const std::string root = J(tmp.path(), "game");
  build_tree(root);
  write_file(J(root, "archinym.lmp"), "game\n");
  // The marker has to be read-only to protect the directory. The path is far longer than five
  // bytes, so the refusal below comes from the marker and not from the length of the name.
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
  // The rename moves the protected tree with its marker one level down, where KILLDIR meets it
  // during the walk and not as its own argument.
  fs::rename(root, J(outer, "game"));
  CaptureStdout();
  KILLDIR(outer, YES);
  const std::string out = GetCapturedStdout();
  // Several messages are printed in this run, so the two that matter are searched for instead of
  // comparing the whole output.
  EXPECT_NE(out.find("refusing suspicious attempt to delete directory '" + J(outer, "game")),
            std::string::npos);
  EXPECT_NE(out.find("Could not rmdir(" + outer + ")"), std::string::npos);
  EXPECT_FALSE(file_exists(J(outer, "loose")));
  EXPECT_EQ(read_file(J(J(outer, "game"), "top.txt")), "12345");
}

TEST(DirectoryCounting, RecurseFiles) {
  TempDir tmp;
  const std::string root = J(tmp.path(), "tree");
  build_tree(root);

  RArray<std::string> files;
  // Starts the list with old elements, which the first call has to clear, as the exact comparison
  // below shows.
  files.redim(0, 4);
  RECURSEFILES(root, "*.*", NO, files);
  EXPECT_EQ(names_of(files), (Names{J(root, "top.txt"), J(J(root, "sub"), "inner.bin")}));
  RECURSEFILES(root, "*", YES, files);
  EXPECT_EQ(names_of(files), (Names{J(root, ".hid"), J(root, "top.txt"),
                                    J(J(root, ".hdir"), "deep"), J(J(root, "sub"), "inner.bin")}));
  RECURSEFILES(root, "*.bin", YES, files);
  EXPECT_EQ(names_of(files), (Names{J(J(root, "sub"), "inner.bin")}));
  // The last argument marks a call from inside the recursion, which must keep what is already
  // collected. Here "inner.bin" remains from the previous call and "top.txt" is added after it.
  RECURSEFILES(root, "*.txt", YES, files, 1);  // a nested call appends
  EXPECT_EQ(names_of(files), (Names{J(J(root, "sub"), "inner.bin"), J(root, "top.txt")}));

  int32_t count = 0;
  // The bytes are those of top.txt, .hid, inner.bin and deep, 110 in all. Directories add to the
  // count but not to the size.
  EXPECT_EQ(COUNT_DIRECTORY_SIZE(root, count, 1000), 5 + 2 + 100 + 3);
  // Files: top.txt, .hid, inner.bin, deep; directories: .hdir, sub, empty.
  EXPECT_EQ(count, 7);
  // An empty file counts as a file of no bytes.
  write_file(J(J(J(root, "sub"), "empty"), "nothing"), "");
  count = 0;
  EXPECT_EQ(COUNT_DIRECTORY_SIZE(root, count, 1000), 5 + 2 + 100 + 3);
  EXPECT_EQ(count, 8);
}

// The limit is looked at only after an entry has been counted, so a limit of 0 still counts one
// file. With limit 3, .hid and top.txt make 2, so .hdir is still entered and its file deep
// counted: 4 entries and 2 + 5 + 3 = 10 bytes. With limit 5, sub and inner.bin follow, which gives
// 6 entries and 110 bytes. The count can thus end one above the limit.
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
  // sub holds inner.bin and the directory empty, so the counter goes from 5 to 7, and the 100
  // bytes are those of inner.bin.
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
    // Each file has 3221225472 bytes, more than a signed 32-bit number holds, and the sum of
    // 6442450944 exceeds an unsigned one. A narrow type would therefore show both in reading one
    // size and in adding the two.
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
  // This directory appears in none of the expected lists below, which shows that COPYFILES copies
  // files only.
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
    // Each row gets a directory of its own, "to00", "to10" and "to11", so copies from an earlier
    // row cannot show up in the listing of a later one.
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

  // The source is fine this time and the parent of the destination is missing. Other text may come
  // with the message, so it is searched for in the output.
  CaptureStdout();
  EXPECT_EQ(CONFIRMED_COPY(src, tmp.file("no/such/dir")), NO);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: couldn't copy file to " + tmp.file("no/such/dir") + "\n"),
            std::string::npos);
}

TEST(DirectoryCopying, CopiesTreesWithOrWithoutHiddenEntries) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src");
  build_tree(src);
  make_readonly(J(src, "top.txt"));

  const std::string dest = J(tmp.path(), "dest");
  // COPYDIRECTORY returns an error text, and the empty string means success. The listings hold
  // names and contents, so equal listings mean an equal tree, while the read-only state of top.txt
  // is not carried over.
  EXPECT_EQ(COPYDIRECTORY(src, dest, YES), "");
  EXPECT_EQ(tree_listing(dest), tree_listing(src));
  EXPECT_EQ(FILEISWRITEABLE(J(dest, "top.txt")), YES);

  const std::string visible = J(tmp.path(), "visible");
  EXPECT_EQ(COPYDIRECTORY(src, visible, NO), "");
  // Leaving out hidden entries applies to whole subtrees: .hid is missing, and so is .hdir
  // together with the file deep in it. The empty directory is still copied.
  EXPECT_EQ(tree_listing(visible), (Names{"sub/", "sub/empty/",
                                          "sub/inner.bin " + std::string(100, 'x'), "top.txt 12345"}));
}

TEST(DirectoryCopying, ExistingDestination) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src");
  build_tree(src);
  const std::string existing = J(tmp.path(), "existing");
  make_dir(existing);
  write_file(J(existing, "mine"), "keep");
  EXPECT_EQ(COPYDIRECTORY(src, existing, YES),
            "copydirectory: Destination \"" + existing + "\" must not already exist");
  // The refusal comes before any copying, so nothing from src is mixed into the directory that was
  // already there.
  EXPECT_EQ(tree_listing(existing), Names{"mine keep"});

  CaptureStdout();
  EXPECT_EQ(COPYDIRECTORY(src, J(J(tmp.path(), "no"), "dest"), YES),
            "copydirectory: Couldn't create \"" + J(J(tmp.path(), "no"), "dest") + "\"");
  GetCapturedStdout();

  // The confirmed copy never removes a destination that was there before.
  CaptureStdout();
  // Unlike COPYDIRECTORY, which returns its error text, this one prints the text and returns YES
  // or NO.
  EXPECT_EQ(CONFIRMED_COPYDIRECTORY(src, existing), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "copydirectory: Destination \"" + existing + "\" must not already exist\n");
  EXPECT_EQ(tree_listing(existing), Names{"mine keep"});

  EXPECT_EQ(CONFIRMED_COPYDIRECTORY(src, J(tmp.path(), "dest3")), YES);
  EXPECT_EQ(tree_listing(J(tmp.path(), "dest3")), tree_listing(src));
}

TEST(DirectoryCopying, IntoItself) {
  TempDir tmp;
  const std::string src = J(tmp.path(), "src");
  build_tree(src);
  // Taken before the copy, because src itself grows by it. The expected tree is the old one, the
  // new directory "copy/", and each old entry once more below it. There is no "copy/copy/": the
  // copy must not take in its own destination.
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
    // The compared length is the base path plus 9 bytes, one for the separator and 8 for
    // "pelikram".
    EXPECT_EQ(dir.compare(0, tmp.path().size() + 9, J(tmp.path(), "pelikram")), 0);
    // symlink_status does not follow a link, so a link to a directory would fail here. The
    // trailing separator has to go first, since with it the system would resolve the link.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(TRIM_TRAILING_SLASHES(dir))));
    // pelikram, 14 digits of date and time, ".", 0 to 999, ".tmp"
    const std::string name = TRIMPATH(dir);
    // The search starts behind the 8 letters of "pelikram". The 14 digits fill positions 8 to 21,
    // so the first character that is not a digit must be the dot at 22.
    EXPECT_EQ(name.find_first_not_of("0123456789", 8), 22u) << name;
  }
}

// TEMP is tried first, then TMP, then TMPDIR. A variable is passed over when it is not set, is
// empty or names a directory that does not exist, and the next one decides.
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EnvVar v1("TEMP", c.temp), v2("TMP", c.tmp), v3("TMPDIR", c.tmpdir);
    const std::string dir = GET_TMPDIR();
    EXPECT_EQ(TRIMFILENAME(dir), NORMALIZE_PATH(c.base));
    EXPECT_TRUE(fs::is_directory(dir));
    // fs::remove deletes a directory only when it is empty, so this cleans up and also shows that
    // the new directory had nothing in it.
    EXPECT_TRUE(fs::remove(dir));
  }
}

TEST(TempDirectory, NeverTakesOverAnExistingName) {
  TempDir tmp;
  EnvVar temp("TEMP", tmp.path().c_str());
  // Plant every name the next call could draw: directories and files of
  // somebody else.
  const int32_t first = pk_test::first_temp_draw();
  // The names contain the date and time as well as the drawn number, so the number alone does not
  // settle the name and several are planted. Even positions become directories and odd ones files,
  // since either kind must be left alone.
  const std::vector<std::string> planted = pk_test::next_temp_names(tmp.path(), first);
  for (size_t i = 0; i < planted.size(); i++) {
    if (i % 2)
      write_file(planted[i], "theirs");
    else
      make_dir(planted[i]);
  }
  // Sets the generator back after the draw above, so that GET_TMPDIR starts with the number in
  // first and runs into a planted name.
  RESEED_PRNG(12345);
  const std::string dir = GET_TMPDIR();
  // A different number in the name shows that the call drew again after the collision instead of
  // using the directory it found.
  EXPECT_EQ(dir.find("." + std::to_string(first) + ".tmp"), std::string::npos) << dir;
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(TRIM_TRAILING_SLASHES(dir))));
  EXPECT_EQ(read_file(planted[1]), "theirs");
  EXPECT_TRUE(fs::is_empty(planted[0]));
}

}  // namespace
}  // namespace pk
