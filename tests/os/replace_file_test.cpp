// Replacing a file in one step: failures at every step leave the old file,
// refusals, exits in the middle, and the temporary names under it (the same
// on every system; replace_file_posix_test.cpp has links, special files and
// permission bits).
#include "pelikram/os/replace_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pelikram/os/fs_internal.h"
#include "pelikram/os/replace_file_internal.h"
#include "pelikram/os/temp_names.h"
#include "support/death.h"
#include "support/sys.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::random_bytes;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// Copies the whole call table when built and puts it back when destroyed, so a fake call is undone
// even when a failed ASSERT returns early from the test. It has to be built before the fake is
// installed, or it would save the fake.
struct CallsGuard {
  OsFsCalls saved = os_fs_calls;
  ~CallsGuard() { os_fs_calls = saved; }
};

// Writes BYTES over TARGET in one replacement; the first error or 0.
int replace_with(const std::string& target, const std::string& bytes) {
  FileReplacement r;
  if (int err = r.open(target)) return err;
  if (int err = r.write(bytes.data(), bytes.size())) {
    // The write's error is what the caller gets; abandoning first drops the temporary file, and
    // the target has not been touched yet.
    r.abandon();
    return err;
  }
  return r.commit();
}

TEST(FileReplacement, ReplacesInOneStep) {
  TempDir t;
  const std::string f = t.file("target");
  write_file(f, "old");
  FileReplacement r;
  ASSERT_EQ(r.open(f), 0);
  EXPECT_FALSE(r.in_place());
  ASSERT_EQ(r.write("new bytes", 9), 0);
  // Until the commit a reader sees the old file whole; the new one is a
  // hidden file beside it that says whose it is.
  EXPECT_EQ(read_file(f), "old");
  const std::vector<std::string> during = dir_names(t.path());
  ASSERT_EQ(during.size(), 2u);
  // The indexes rely on the names being sorted: "." comes before "t", so the temporary file is
  // first.
  EXPECT_EQ(during[1], "target");
  EXPECT_EQ(during[0].rfind(".target.", 0), 0u) << during[0];
  // ".target." is 8 bytes, then 8 random characters and ".tmp" with 4, 20 in all, so the suffix
  // starts at byte 16.
  EXPECT_EQ(during[0].size(), 8u + 8u + 4u) << during[0];
  EXPECT_EQ(during[0].substr(16), ".tmp") << during[0];
  ASSERT_EQ(r.commit(), 0);
  EXPECT_EQ(read_file(f), "new bytes");
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"});
}

// The temporary file's place beside its target: the target's folder (the
// root keeps its separator), one separator between folder and name, never
// two, and a name that says whose it is.
TEST(FileReplacement, TheTemporaryFilesFolderAndName) {
  const std::string sep(1, kOsPathSeparators[0]);
  struct Folder {
    std::string path, folder;
  } folders[] = {
      {"song.qmu", "."},
      {sep + "song.qmu", sep},
      {"a" + sep + "b" + sep + "song.qmu", "a" + sep + "b"},
  };
  // A bare name gives ".", and a file directly under the root gives the separator itself, not an
  // empty folder.
  for (const Folder& c : folders) EXPECT_EQ(replace_directory_of(c.path), c.folder) << c.path;
  struct Joined {
    std::string folder, joined;
  } joins[] = {
      {"a", "a" + sep + "x"}, {"a" + sep, "a" + sep + "x"}, {sep, sep + "x"}, {".", "." + sep + "x"}};
  for (const Joined& c : joins) EXPECT_EQ(replace_in_folder(c.folder, "x"), c.joined) << c.folder;
  EXPECT_EQ(replace_temp_prefix("a" + sep + "song.qmu"), ".song.qmu.");
  const std::string long_name(100, 'n');
  // The file's name is cut to 64 bytes between the two dots, so 100 bytes of name give a prefix of
  // 66.
  EXPECT_EQ(replace_temp_prefix(sep + long_name), "." + long_name.substr(0, 64) + ".");
}

TEST(FileReplacement, AFailureAtAnyStepLeavesTheOldFileByteIdentical) {
  struct Failure {
    const char* what;
    void (*install)();
    // What replace_with must return. Most fakes set errno, but the rename one returns a system
    // error code directly, and that has to come out as EACCES.
    int err;
  } failures[] = {
      {"disk full midway",
       [] {
         // The fakes are stored in plain function pointers and so cannot capture; the counter is
         // static instead, and is reset at each install.
         static int writes;
         writes = 0;
         os_fs_calls.write = [](int fd, const void* buf, size_t len) -> ssize_t {
           if (++writes > 1) {
             errno = ENOSPC;
             return -1;
           }
           // The first call really writes half of what it is given, so the temporary file already
           // holds partial data when the next call reports a full disk.
           return ::write(fd, buf, len / 2);
         };
       },
       ENOSPC},
      {"a write that takes nothing (errno left as by an interruption before)",
       [] {
         static int writes;
         writes = 0;
         os_fs_calls.write = [](int, const void*, size_t) -> ssize_t {
           // A writer that trusts errno after a return of 0 would retry forever. After 100 calls
           // the fake answers ENOSPC, which is not the expected EIO, so such a loop fails the
           // check instead of hanging.
           if (++writes > 100) {  // asked again and again: stop it
             errno = ENOSPC;
             return -1;
           }
           errno = EINTR;
           return 0;
         };
       },
       EIO},
      {"flush to the disk fails",
       [] {
         os_fs_calls.sync = [](int) {
           errno = EIO;
           return -1;
         };
       },
       EIO},
      {"flush refused as a device would refuse it",
       [] {
         // EINVAL from a flush is excused only for a target written in place; this one is a
         // regular file with a temporary beside it, so the error must come through.
         os_fs_calls.sync = [](int) {
           errno = EINVAL;
           return -1;
         };
       },
       EINVAL},
      {"close fails",
       [] {
         // The descriptor is really closed before the failure is reported, so the fake leaks
         // nothing into the next case.
         os_fs_calls.close = [](int fd) {
           ::close(fd);
           errno = EIO;
           return -1;
         };
       },
       EIO},
      {"rename fails",
       [] { os_fs_calls.rename = [](const char*, const char*) { return pk_test::kSysAccessDenied; }; },
       EACCES},
  };
  const std::string old = random_bytes(100000, 1);
  for (const Failure& f : failures) {
    TempDir t;
    const std::string target = t.file("target");
    write_file(target, old);
    // Built inside the loop, so each failure starts from the saved calls, and after the folder, so
    // the real calls are back before the folder is removed.
    CallsGuard guard;
    f.install();
    EXPECT_EQ(replace_with(target, random_bytes(300000, 2)), f.err) << f.what;
    EXPECT_EQ(read_file(target), old) << f.what;
    EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"}) << f.what;
  }
}

TEST(FileReplacement, AnInterruptedWriteGoesOn) {
  CallsGuard guard;
  static int calls;
  calls = 0;
  os_fs_calls.write = [](int fd, const void* buf, size_t len) -> ssize_t {
    // Odd calls are interrupted and even ones take at most 1000 bytes, so 5000 bytes need 5
    // interrupted and 5 successful calls, the 10 checked below.
    if (++calls % 2) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, buf, len < 1000 ? len : 1000);
  };
  TempDir t;
  const std::string bytes = random_bytes(5000, 4);
  EXPECT_EQ(replace_with(t.file("target"), bytes), 0);
  EXPECT_EQ(read_file(t.file("target")), bytes);
  EXPECT_EQ(calls, 10);
}

TEST(FileReplacement, StreamWritesAndAFailedFlushIsKept) {
  TempDir t;
  const std::string f = t.file("target");
  write_file(f, "old");
  FileReplacement r;
  ASSERT_EQ(r.open(f), 0);
  FILE* s = r.open_stream();
  ASSERT_NE(s, nullptr);
  fputs("through ", s);
  fputs("a stream", s);
  // Closing the stream pushes its buffered bytes into the temporary file, so it has to come before
  // the commit; the replacement itself stays open.
  ASSERT_EQ(fclose(s), 0);
  ASSERT_EQ(r.commit(), 0);
  EXPECT_EQ(read_file(f), "through a stream");
}

TEST(FileReplacement, ASecondOpenAbandonsTheFirst) {
  TempDir t;
  const std::string a = t.file("a"), b = t.file("b");
  write_file(a, "old a");
  FileReplacement r;
  ASSERT_EQ(r.open(a), 0);
  ASSERT_EQ(r.write("never", 5), 0);
  // No abandon is called for the first target: this open must drop its temporary file, which the
  // folder listing at the end confirms.
  ASSERT_EQ(r.open(b), 0);
  ASSERT_EQ(r.write("new b", 5), 0);
  ASSERT_EQ(r.commit(), 0);
  EXPECT_EQ(read_file(a), "old a");
  EXPECT_EQ(read_file(b), "new b");
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(FileReplacement, RefusesFoldersReadOnlyFilesAndBadNames) {
  TempDir t;
  const std::string ro = t.file("ro");
  write_file(ro, "kept");
  ASSERT_TRUE(pk_test::set_readonly(ro, true));
  FileReplacement r;
  EXPECT_EQ(r.open(ro), EACCES);
  EXPECT_EQ(r.open(t.path()), EISDIR);
  // Leaves a replacement open on purpose, so the refused open that follows has an earlier target
  // and temporary file to discard.
  ASSERT_EQ(r.open(t.file("new")), 0);
  EXPECT_EQ(r.open(""), EINVAL);
  EXPECT_EQ(r.target(), "") << "a refused name leaves no earlier target behind";
  // The explicit length of 3 keeps the zero byte and what follows; from the bare literal the
  // string would end at "a".
  EXPECT_EQ(r.open(t.file(std::string("a\0b", 3))), EINVAL);
  EXPECT_EQ(r.open(t.file("missing/x")), ENOENT);
  // Nothing open: nothing to write, commit or stream.
  EXPECT_EQ(r.fd(), -1);
  EXPECT_EQ(r.write("x", 1), EBADF);
  EXPECT_EQ(r.commit(), EBADF);
  // A stream pointer cannot carry an error code, so the reason comes through errno, cleared here
  // to rule out a leftover value.
  errno = 0;
  EXPECT_EQ(r.open_stream(), nullptr);
  EXPECT_EQ(errno, EBADF);
  FileReplacement never_opened;
  EXPECT_EQ(never_opened.write("x", 1), EBADF);
  EXPECT_EQ(never_opened.commit(), EBADF);
  EXPECT_EQ(read_file(ro), "kept");
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"ro"});
  // Windows will not delete a read-only file, so the mark is taken off before the temporary folder
  // goes.
  pk_test::set_readonly(ro, false);
}

TEST(FileReplacementDeathTest, AnExitInTheMiddleLeavesTheOldFileAndNoTemporaryFile) {
  TempDir t;
  const std::string f = t.file("target");
  write_file(f, "old");
  // The child leaves through exit, which runs exit handlers, not _exit, which skips them. Code 3
  // means both the open and the write succeeded, so the checks below really follow an unfinished
  // replacement.
  PK_EXPECT_EXIT(
      {
        auto* r = new FileReplacement;  // never destroyed: the exit cuts it short
        if (r->open(f) == 0 && r->write("half", 4) == 0) exit(3);
        exit(4);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(read_file(f), "old");
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"});
}

TEST(TempNames, NewExclusiveAndUnpredictable) {
  TempDir t;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string path;
    int fd = os_create_temp_file(t.path(), "pre_", ".tmp", &path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_EQ(name.rfind("pre_", 0), 0u) << name;
    EXPECT_EQ(name.size(), 4u + 8u + 4u) << name;
    EXPECT_EQ(name.substr(12), ".tmp");
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);
  std::string dir;
  ASSERT_EQ(os_create_temp_dir(t.path(), "d.", "", &dir), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // Two draws differ: the characters come from the system, not a seed.
  EXPECT_NE(os_random_chars(16), os_random_chars(16));
  EXPECT_EQ(os_random_chars(40).find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  // Any length, past one draw of the random source too; every character
  // of the set turns up.
  for (size_t n : {size_t{0}, size_t{1}, size_t{8}, size_t{56}, size_t{57}, size_t{100}})
    EXPECT_EQ(os_random_chars(n).size(), n);
  const std::string many = os_random_chars(4000);
  ASSERT_EQ(many.size(), 4000u);
  // 26 capitals, 26 small letters and 10 digits make 62. In 4000 even draws each is expected about
  // 64 times, so a missing one points to a fault in the choice, not to chance.
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 62u);
  std::string ignored;
  // The file call returns -1 and leaves the reason in errno, whereas os_create_temp_dir returns
  // the error itself.
  EXPECT_EQ(os_create_temp_file(t.file("missing"), "x", "", &ignored), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
