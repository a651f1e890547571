// The Windows side of the file-system services: file types from the
// attributes, the read-only attribute, CopyFileA behind a replacement,
// MoveFileExA with its fall-backs and messages, file sizes, listings,
// removal, walks by path and the identity of two names.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/containers/array.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/os/os_files.h"
#include "support/sys.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::file_exists;
using pk_test::random_bytes;
using pk_test::read_file;
using pk_test::set_readonly;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Runs the library's file-system calls on real files, each test in a TempDir of its own, and
// checks the outcome by other means: Win32 attribute calls, directory names, file contents, errno
// or captured stdout. Expected log lines are built with win_error_str, so they match in whatever
// language the system words its errors. Many tests walk a table of cases over one prepared
// directory, so the files made at the top decide what each row means. Where a test leaves a file
// read-only, it clears the attribute again before the TempDir goes out of scope.
std::string text_of(DWORD code) { return win_error_str(static_cast<int>(code)); }

DWORD attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

// Takes over the library array: the names are copied out first, then the array is freed, so the
// caller must not use the pointer afterwards.
std::vector<std::string> to_vector(std::string* vec) {
  std::vector<std::string> out(vec, vec + array_length(vec));
  array_free(vec);
  return out;
}

// ASSERT_TRUE returns from the function it stands in, so the helper has to return void, and a
// failure here ends the helper but not the test that called it.
void make_dir(const std::string& path) { ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)); }

// --- get_file_type -----------------------------------------------------------

TEST(FileType, KindsOfNames) {
  TempDir t;
  write_file(t.file("file"), "x");
  make_dir(t.file("dir"));
  // A missing last part and a missing parent are different Windows errors (file not found, path
  // not found), yet both have to come out as nonexistent. The empty name counts as a directory.
  struct Case {
    std::string name;
    FileTypeEnum type;
  } cases[] = {
      {"", fileTypeDirectory},
      {t.file("missing"), fileTypeNonexistent},
      {t.file("missing\\below"), fileTypeNonexistent},
      {t.file("file"), fileTypeFile},
      {t.file("FILE"), fileTypeFile},  // names compare without regard to case
      {t.file("dir"), fileTypeDirectory},
      {t.file("dir\\"), fileTypeDirectory},
      {t.path() + "\\dir\\..\\file", fileTypeFile},
  };
  CaptureStdout();
  for (const Case& c : cases) EXPECT_EQ(get_file_type(c.name), c.type) << "'" << c.name << "'";
  EXPECT_EQ(GetCapturedStdout(), "") << "only unexpected failures are logged";
}

TEST(FileType, OtherFailuresAreUnreadableAndLogged) {
  TempDir t;
  // The part before the zero byte names no file, so a call that stopped there would answer
  // fileTypeNonexistent. Expecting fileTypeError shows that the whole length of the name is looked
  // at.
  std::string with_nul = t.file("a") + std::string(1, '\0') + "b";
  CaptureStdout();
  EXPECT_EQ(get_file_type(with_nul), fileTypeError);
  std::string line = "get_file_type(" + with_nul + "): " + std::to_string(ERROR_INVALID_NAME) +
                     " " + text_of(ERROR_INVALID_NAME);
  // The console prints C strings: a zero byte in the name ends the line.
  EXPECT_EQ(GetCapturedStdout(), std::string(line.c_str()) + "\n");
}

// --- setwriteable ------------------------------------------------------------

TEST(SetWriteable, ChangesOnlyTheReadOnlyAttribute) {
  TempDir t;
  std::string f = t.file("f");
  write_file(f, "x");
  // The hidden attribute is the witness: a call that wrote a fresh attribute value instead of
  // changing one bit would lose it, and the masks below would show that.
  ASSERT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(setwriteable(f, YES), YES);
  EXPECT_EQ(attributes(f) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            DWORD{FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(setwriteable(f, NO), YES);
  EXPECT_EQ(attributes(f) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY});
  EXPECT_EQ(setwriteable(f, 1), YES);  // any true value clears it
  EXPECT_FALSE(attributes(f) & FILE_ATTRIBUTE_READONLY);
  // FILE_ATTRIBUTE_NORMAL is valid only on its own, so setting it drops the hidden attribute left
  // from the steps above.
  ASSERT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL));
  // A file with no attribute at all keeps "normal" after a round trip.
  EXPECT_EQ(setwriteable(f, NO), YES);
  EXPECT_EQ(setwriteable(f, YES), YES);
  EXPECT_EQ(attributes(f) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
}

TEST(SetWriteable, FailuresAreLoggedWithTheirTexts) {
  TempDir t;
  CaptureStdout();
  // A missing file already fails when its attributes are read, which is why the message names
  // GetFileAttributes.
  EXPECT_EQ(setwriteable(t.file("missing"), YES), NO);
  EXPECT_EQ(GetCapturedStdout(), "GetFileAttributes(" + t.file("missing") +
                                     ") failed: " + text_of(ERROR_FILE_NOT_FOUND) + "\n");
}

// --- copy_file_replacing -----------------------------------------------------

TEST(CopyFileReplacing, CopiesAndReplaces) {
  TempDir t;
  std::string src = t.file("src"), dst = t.file("dst");
  // The size doubles as the random seed, so every run copies the same bytes. The destination
  // starts with 54 characters each time: at sizes 0 and 1 a copy that did not cut the old file
  // would leave its tail behind.
  for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{3} << 20) + 7}) {
    std::string data = random_bytes(size, static_cast<unsigned>(size));
    write_file(src, data);
    write_file(dst, "old contents that are longer than some of the new ones");
    EXPECT_EQ(copy_file_replacing(src.c_str(), dst.c_str()), YES);
    EXPECT_EQ(read_file(dst), data) << size;
  }
  // Four replacements have run by now, so a temporary file left by one of them would show up as a
  // third name.
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"dst", "src"}));
  // A read-only source gives a read-only copy, as the attribute travels.
  ASSERT_TRUE(set_readonly(src, true));
  ASSERT_EQ(copy_file_replacing(src.c_str(), t.file("dst2").c_str()), YES);
  EXPECT_TRUE(attributes(t.file("dst2")) & FILE_ATTRIBUTE_READONLY);
  // Windows refuses to delete a read-only file, so both files become writeable again before the
  // directory goes.
  set_readonly(src, false);
  set_readonly(t.file("dst2"), false);
}

TEST(CopyFileReplacing, RefusalsLeaveTheDestinationAsItWas) {
  TempDir t;
  write_file(t.file("src"), "new");
  write_file(t.file("readonly"), "kept");
  ASSERT_TRUE(set_readonly(t.file("readonly"), true));
  make_dir(t.file("dir"));
  // Each row spoils one side only and keeps the other usable, so the error text can be traced to a
  // single cause. A missing source and a missing destination directory give different codes.
  struct Case {
    std::string source, destination;
    DWORD err;
  } cases[] = {
      {t.file("missing"), t.file("dst"), ERROR_FILE_NOT_FOUND},
      {t.file("dir"), t.file("dst"), ERROR_ACCESS_DENIED},
      {t.file("src"), t.file("readonly"), ERROR_ACCESS_DENIED},
      {t.file("src"), t.file("dir"), ERROR_ACCESS_DENIED},
      {t.file("src"), t.file("nodir\\dst"), ERROR_PATH_NOT_FOUND},
  };
  // Taken once before the loop and compared after all five refusals, so a "dst" or a temporary
  // file left by any of them is noticed.
  auto before = dir_names(t.path());
  for (const Case& c : cases) {
    CaptureStdout();
    EXPECT_EQ(copy_file_replacing(c.source.c_str(), c.destination.c_str()), NO);
    EXPECT_EQ(GetCapturedStdout(), "ERROR:        copy_file_replacing(" + c.source + "," +
                                       c.destination + ") failed: " + text_of(c.err) + "\n");
  }
  EXPECT_EQ(read_file(t.file("readonly")), "kept");
  EXPECT_EQ(dir_names(t.path()), before);
  set_readonly(t.file("readonly"), false);
}

// --- os_rename -----------------------------------------------------------------

// (fs_test.cpp has the moves and failures of both systems.)

// --- get_filesize ----------------------------------------------------------------

TEST(GetFilesize, SizesAndFailures) {
  TempDir t;
  write_file(t.file("empty"), "");
  write_file(t.file("five"), "12345");
  make_dir(t.file("dir"));
  // A file past 4 GiB shows that all 64 bits arrive.
  const int64_t big = (int64_t{5} << 30) + 3;
  write_file(t.file("big"), "");
  // Stretches the empty file to 5368709123 bytes without the test writing them. Cut to 32 bits,
  // that size would read as 1073741827, which the table would catch.
  std::filesystem::resize_file(t.file("big"), static_cast<uintmax_t>(big));
  // -1 means no size can be given, which keeps a directory, a device or a missing name apart from
  // an empty file with its 0.
  struct Case {
    std::string name;
    int64_t size;
  } cases[] = {
      {t.file("missing"), -1}, {t.file("empty"), 0}, {t.file("five"), 5},
      {t.file("big"), big},    {t.file("dir"), -1},  {"NUL", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(get_filesize(c.name.c_str()), c.size) << c.name;
  // Stands outside the table because a std::string cannot be built from a null pointer.
  EXPECT_EQ(get_filesize(nullptr), -1);
}

// --- deletion ----------------------------------------------------------------------

TEST(RemoveFile, ReadOnlyFilesStay) {
  TempDir t;
  write_file(t.file("plain"), "x");
  write_file(t.file("readonly"), "x");
  ASSERT_TRUE(set_readonly(t.file("readonly"), true));
  make_dir(t.file("dir"));
  // A missing file counts as removed, since the name is free afterwards. The err of a removed row
  // is only a filler and is not compared.
  struct Case {
    std::string name;
    bool removed;
    int err;
  } cases[] = {
      {t.file("plain"), true, 0},
      {t.file("missing"), true, 0},
      {t.file("readonly"), false, EACCES},
      {t.file("dir"), false, EISDIR},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so a value left by an earlier row cannot pass for this one's error.
    errno = 0;
    EXPECT_EQ(os_remove_file(c.name), c.removed) << c.name;
    EXPECT_EQ(file_exists(c.name), !c.removed) << c.name;
    if (!c.removed) {
      EXPECT_EQ(errno, c.err) << c.name;
    }
  }
  set_readonly(t.file("readonly"), false);
}

// --- listings ----------------------------------------------------------------------

TEST(Listings, FilesAndSubdirectories) {
  TempDir t;
  // Two kinds of hidden file are prepared: one by its leading dot, one by the attribute set below.
  for (const char* f : {"b.txt", "a.TXT", "c.bin", ".hidden.txt", "attr.txt"})
    write_file(t.file(f), "");
  ASSERT_TRUE(SetFileAttributesA(t.file("attr.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  for (const char* d : {"sub", ".git", "z.txt.d"}) make_dir(t.file(d));
  using V = std::vector<std::string>;
  // Expected names are in sorted order. With "*.txt" the mask also takes a.TXT, and asking for
  // hidden files adds both .hidden.txt and attr.txt. An empty mask lists every subdirectory.
  struct Case {
    bool dirs;
    const char* mask;
    int32_t hidden;
    V names;
  } cases[] = {
      {false, "*.*", NO, V{"a.TXT", "b.txt", "c.bin"}},
      {false, "*.txt", NO, V{"a.TXT", "b.txt"}},
      {false, "*.txt", YES, V{".hidden.txt", "a.TXT", "attr.txt", "b.txt"}},
      {false, "nothing*", YES, V{}},
      {true, "*.*", NO, V{"sub", "z.txt.d"}},
      {true, "", YES, V{".git", "sub", "z.txt.d"}},
      {true, "*.d", NO, V{"z.txt.d"}},
  };
  for (const Case& c : cases) {
    std::string* vec = c.dirs ? list_subdirs(t.path(), c.mask, c.hidden)
                              : list_files(t.path() + "\\", c.mask, c.hidden);
    // No match must still give an array, only an empty one, as the "nothing*" row shows.
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(to_vector(vec), c.names) << (c.dirs ? "dirs " : "files ") << c.mask;
  }
  EXPECT_EQ(to_vector(list_files(t.file("missing"), "*.*", YES)), V{});
}

// --- walks by path, identity, moving aside ---------------------------------------

TEST(OsDir, WalksByPath) {
  TempDir t;
  make_dir(t.file("from"));
  make_dir(t.file("from\\inner"));
  write_file(t.file("from\\data"), "bytes");
  write_file(t.file("from\\ro"), "fixed");
  ASSERT_TRUE(set_readonly(t.file("from\\ro"), true));
  OsDir from, to, file;
  ASSERT_EQ(from.open(t.file("from")), 0);
  EXPECT_TRUE(from.is_open());
  EXPECT_EQ(file.open(t.file("from\\data")), ENOTDIR);
  EXPECT_EQ(file.open(t.file("absent")), ENOENT);
  EXPECT_FALSE(file.is_open());
  auto entries = from.entries();
  // The third entry is "ro"; the checks by index rely on the entries coming in name order.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "data");
  EXPECT_FALSE(entries[0].is_dir);
  EXPECT_EQ(entries[1].name, "inner");
  EXPECT_TRUE(entries[1].is_dir);
  EXPECT_TRUE(from.is_readonly_file("ro"));
  EXPECT_FALSE(from.is_readonly_file("data"));
  EXPECT_TRUE(from.may_write());

  ASSERT_EQ(from.make_sub("copy"), 0);
  EXPECT_EQ(from.make_sub("copy"), EEXIST);
  ASSERT_EQ(to.open_sub(from, "copy"), 0);
  EXPECT_EQ(from.copy_file_to("data", to, "data", false), 0);
  EXPECT_EQ(from.copy_file_to("data", to, "data", false), EEXIST);  // never over a name
  EXPECT_EQ(from.copy_file_to("ro", to, "ro", true), 0);
  EXPECT_FALSE(to.is_readonly_file("ro"));  // made writeable on request
  // copy_file_to takes files only: a directory is refused with EINVAL.
  EXPECT_EQ(from.copy_file_to("inner", to, "inner", false), EINVAL);
  EXPECT_EQ(from.copy_link_to("data", to, "link"), ENOSYS);
  EXPECT_EQ(read_file(t.file("from\\copy\\data")), "bytes");
  EXPECT_EQ(read_file(t.file("from\\copy\\ro")), "fixed");

  // delete_file answers -1 and leaves the reason in errno, unlike open, make_sub and remove_sub,
  // which return the code itself. So errno is read straight after each call.
  EXPECT_EQ(from.delete_file("ro"), -1);
  EXPECT_EQ(errno, EACCES);
  // Names are single parts below the open directory, so one with a backslash is refused.
  EXPECT_EQ(from.delete_file("a\\b"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(from.remove_sub("copy"), ENOTEMPTY);
  EXPECT_EQ(to.delete_file("data"), 0);
  EXPECT_EQ(to.delete_file("ro"), 0);
  // Closed before the removal, because Windows can refuse to remove a directory that is held open,
  // or keep its name until the last handle is closed.
  to.close();
  EXPECT_EQ(from.remove_sub("copy"), 0);
  EXPECT_FALSE(file_exists(t.file("from\\copy")));
  set_readonly(t.file("from\\ro"), false);
}

TEST(OsFiles, SameFileWhateverTheSpelling) {
  TempDir t;
  write_file(t.file("one"), "1");
  // Holds the same byte as "one", so equal contents alone must not make two files the same.
  write_file(t.file("two"), "1");
  EXPECT_TRUE(os_same_file(t.file("one"), t.path() + "\\ONE"));
  EXPECT_TRUE(os_same_file(t.file("one"), t.path() + "\\.\\one"));
  EXPECT_FALSE(os_same_file(t.file("one"), t.file("two")));
  EXPECT_FALSE(os_same_file(t.file("one"), t.file("missing")));
}

TEST(OsMoveAside, RenamesBesideWithoutReplacing) {
  TempDir t;
  write_file(t.file("song.qmu"), "old");
  std::string aside;
  ASSERT_EQ(os_move_aside(t.path() + "\\song.qmu", &aside), 0);
  // rfind with position 0 is a prefix test: the new name stays in the same directory and starts
  // with a dot. The next check allows exactly 8 more characters, 22 after the backslash in all.
  EXPECT_EQ(aside.rfind(t.path() + "\\.song.qmu.old_", 0), 0u) << aside;
  EXPECT_EQ(aside.size(), (t.path() + "\\.song.qmu.old_").size() + 8);
  EXPECT_EQ(read_file(aside), "old");
  EXPECT_FALSE(file_exists(t.file("song.qmu")));
  EXPECT_EQ(os_move_aside(t.file("missing"), &aside), ENOENT);
}

}  // namespace
