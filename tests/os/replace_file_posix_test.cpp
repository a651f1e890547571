// The POSIX side of file replacement: a symbolic link stays and its
// destination is replaced, special files are written in place, permission
// bits carry over, temporary files and folders are private.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "pelikram/os/fs_internal.h"
#include "pelikram/os/replace_file.h"
#include "pelikram/os/temp_names.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Writes BYTES over TARGET in one replacement; the first error or 0.
int replace_with(const std::string& target, const std::string& bytes) {
  FileReplacement r;
  if (int err = r.open(target)) return err;
  if (int err = r.write(bytes.data(), bytes.size())) {
    r.abandon();
    return err;
  }
  return r.commit();
}

TEST(FileReplacement, ALinkStaysAndItsDestinationIsReplaced) {
  TempDir t;
  const std::string dest = t.file("dest"), link = t.file("link");
  write_file(dest, "old");
  ASSERT_EQ(symlink("dest", link.c_str()), 0);
  ASSERT_EQ(replace_with(link, "new"), 0);
  EXPECT_TRUE(S_ISLNK(mode_of(link)));
  EXPECT_EQ(read_file(dest), "new");
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"dest", "link"}));
}

TEST(FileReplacement, PermissionBitsOfTheOldFileOrOfANewOne) {
  TempDir t;
  const std::string kept = t.file("kept"), fresh = t.file("fresh");
  write_file(kept, "old");
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  ASSERT_EQ(replace_with(kept, "new"), 0);
  EXPECT_EQ(mode_of(kept) & 07777, 0640u);
  const mode_t saved = umask(026);
  EXPECT_EQ(replace_with(fresh, "new"), 0);
  FileReplacement in_folder;
  const int in_folder_err = in_folder.open_in_folder(t.path(), "in_folder");
  const int commit_err = in_folder_err ? in_folder_err : in_folder.commit();
  umask(saved);
  EXPECT_EQ(mode_of(fresh) & 07777, 0640u) << "0666 less the umask, as an open makes it";
  ASSERT_EQ(commit_err, 0);
  EXPECT_EQ(mode_of(t.file("in_folder")) & 07777, 0640u) << "the same in a folder";
}

// When the process has no descriptor to spare for reading its umask, a new
// file still gets 0666 less the usual umask 022, never a world-writable one.
TEST(FileReplacementDeathTest, ANewFilesModeWithoutADescriptorForTheUmask) {
  TempDir t;
  const std::string fresh = t.file("fresh");
  EXPECT_EXIT(
      {
        umask(022);
        struct rlimit few;
        few.rlim_cur = few.rlim_max = 64;
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(2);
        std::vector<int> held;
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
        if (held.size() < 2) _exit(3);
        // One descriptor free: the temporary file takes it.
        close(held.back());
        held.pop_back();
        FileReplacement r;
        if (r.open(fresh) != 0) _exit(4);
        for (int fd : held) close(fd);
        if (r.write("new", 3) != 0 || r.commit() != 0) _exit(5);
        struct stat st;
        if (stat(fresh.c_str(), &st) != 0) _exit(6);
        _exit((st.st_mode & 07777) == 0644 ? 0 : 7);
      },
      testing::ExitedWithCode(0), "");
}

TEST(FileReplacement, SpecialFilesAreWrittenInPlace) {
  TempDir t;
  // A FIFO stays a FIFO, and its reader gets the bytes.
  const std::string fifo = t.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  FileReplacement r;
  ASSERT_EQ(r.open(fifo), 0);
  EXPECT_TRUE(r.in_place());
  ASSERT_EQ(r.write("through", 7), 0);
  ASSERT_EQ(r.commit(), 0);
  char buf[16] = {};
  EXPECT_EQ(read(reader, buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf), "through");
  close(reader);
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"fifo"});
  // A full device reports its failure and stays the device it was.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(replace_with("/dev/full", std::string(100000, 'x')), ENOSPC);
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/full")));
  }
  // Without writing in place they are refused.
  EXPECT_EQ(r.open(fifo, false), EINVAL);
}

// A special file written in place has nothing to put on a disk: the
// refusals of a flush that say so are no failure, any other is.
TEST(FileReplacement, InPlaceAFlushThatDoesNotApplyIsNoFailure) {
  struct CallsGuard {
    OsFsCalls saved = os_fs_calls;
    ~CallsGuard() { os_fs_calls = saved; }
  } guard;
  static int refusal;
  os_fs_calls.sync = [](int) {
    errno = refusal;
    return -1;
  };
  TempDir t;
  const std::string fifo = t.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (int err : {EINVAL, EROFS, ENOTSUP, EBADF, EIO}) {
    refusal = err;
    FileReplacement r;
    ASSERT_EQ(r.open(fifo), 0);
    ASSERT_TRUE(r.in_place());
    ASSERT_EQ(r.write("x", 1), 0);
    EXPECT_EQ(r.commit(), err == EIO ? EIO : 0) << err;
  }
  char buf[16];
  EXPECT_EQ(read(reader, buf, sizeof buf), 5);
  close(reader);
}

TEST(TempNames, PrivateFilesAndFolders) {
  TempDir t;
  std::string path;
  int fd = os_create_temp_file(t.path(), "pre_", ".tmp", &path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(mode_of(path) & 07777, 0600u);
  std::string dir;
  ASSERT_EQ(os_create_temp_dir(t.path(), "d.", "", &dir), 0);
  EXPECT_TRUE(S_ISDIR(mode_of(dir)));
  EXPECT_EQ(mode_of(dir) & 07777, 0700u);
  // Whatever the umask takes away, the folder is the owner's to enter.
  const mode_t umask_before = umask(0277);
  const int made = os_create_temp_dir(t.path(), "u.", "", &dir);
  umask(umask_before);
  ASSERT_EQ(made, 0);
  EXPECT_EQ(mode_of(dir) & 07777, 0700u);
}

TEST(FileReplacement, InAFolderANulInTheNameOrTheFolderIsRefused) {
  TempDir t;
  FileReplacement r;
  EXPECT_EQ(r.open_in_folder(t.path(), std::string("a\0b", 3)), EINVAL);
  EXPECT_EQ(r.open_in_folder(t.path() + std::string("\0x", 2), "a"), EINVAL);
  for (const char* not_plain : {"", ".", "..", "a/b", "/", "sub/"})
    EXPECT_EQ(r.open_in_folder(t.path(), not_plain), EINVAL) << not_plain;
  EXPECT_TRUE(std::filesystem::is_empty(t.path()));
}

// A folder that is missing, or a file given as the folder, is refused with
// the system's answer and nothing is made.
TEST(FileReplacement, InAFolderThatIsMissingOrAFile) {
  TempDir t;
  write_file(t.file("file"), "");
  FileReplacement r;
  EXPECT_EQ(r.open_in_folder(t.file("missing"), "x"), ENOENT);
  EXPECT_EQ(r.open_in_folder(t.file("file"), "x"), ENOTDIR);
  EXPECT_EQ(r.fd(), -1);
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"file"});
}

TEST(FileReplacement, InAFolderAFolderIsRefusedALinkReplaced) {
  TempDir t;
  FileReplacement r;
  ASSERT_EQ(mkdir(t.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", t.file("link").c_str()), 0);
  const int lowest = open("/dev/null", O_RDONLY);  // the lowest free descriptor
  ASSERT_GE(lowest, 0);
  close(lowest);
  EXPECT_EQ(r.open_in_folder(t.path(), "sub"), EISDIR);
  EXPECT_EQ(fcntl(lowest, F_GETFD), -1) << "the refusal keeps no descriptor of the folder";
  ASSERT_EQ(r.open_in_folder(t.path(), "link"), 0);
  ASSERT_EQ(r.write("file", 4), 0);
  ASSERT_EQ(r.commit(), 0);
  EXPECT_EQ(read_file(t.file("link")), "file");
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"link", "sub"}));
  EXPECT_TRUE(std::filesystem::is_empty(t.file("sub")));
}

// With the standard input closed the folder of a replacement in a folder
// gets descriptor 0: the temporary file is made, removed and renamed in it
// all the same, and the descriptor is closed at the end.
TEST(FileReplacementDeathTest, InAFolderAtDescriptorZero) {
  TempDir t;
  EXPECT_EXIT(
      {
        close(0);
        FileReplacement r;
        if (r.open_in_folder(t.path(), "x") != 0) _exit(2);
        if (dir_names(t.path()).size() != 1) _exit(3);
        r.abandon();
        if (!dir_names(t.path()).empty()) _exit(4);
        if (fcntl(0, F_GETFD) != -1) _exit(5);
        if (r.open_in_folder(t.path(), "x") != 0 || r.write("in", 2) != 0) _exit(6);
        if (r.commit() != 0) _exit(7);
        if (fcntl(0, F_GETFD) != -1) _exit(8);
        _exit(dir_names(t.path()) == std::vector<std::string>{"x"} && read_file(t.file("x")) == "in"
                  ? 0
                  : 9);
      },
      testing::ExitedWithCode(0), "");
}

// The same folder at descriptor 0, and an exit in the middle: the
// temporary file in that folder is removed at the exit.
TEST(FileReplacementDeathTest, AnExitInTheMiddleInAFolderAtDescriptorZero) {
  TempDir t;
  EXPECT_EXIT(
      {
        close(0);
        auto* r = new FileReplacement;  // never destroyed: the exit cuts it short
        if (r->open_in_folder(t.path(), "x") == 0 && r->write("half", 4) == 0 &&
            dir_names(t.path()).size() == 1)
          exit(3);
        exit(4);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_TRUE(dir_names(t.path()).empty());
}

// With the standard input closed a replacement's temporary file gets
// descriptor 0, and abandoning it closes that too.
TEST(FileReplacementDeathTest, DescriptorZeroIsClosedWhenAbandoned) {
  TempDir t;
  const std::string target = t.file("target");
  write_file(target, "old");
  EXPECT_EXIT(
      {
        close(0);
        FileReplacement r;
        if (r.open(target) != 0 || r.fd() != 0) _exit(2);
        r.abandon();
        if (fcntl(0, F_GETFD) != -1) _exit(3);
        _exit(read_file(target) == "old" && dir_names(t.path()).size() == 1 ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

// A temporary file at descriptor 0 is written like any other, directly and
// through a stream.
TEST(FileReplacementDeathTest, AStreamOnDescriptorZero) {
  TempDir t;
  const std::string target = t.file("target");
  write_file(target, "old");
  EXPECT_EXIT(
      {
        close(0);
        FileReplacement r;
        if (r.open(target) != 0 || r.fd() != 0) _exit(2);
        if (r.write("written, ", 9) != 0) _exit(6);
        FILE* s = r.open_stream();
        if (!s) _exit(3);
        fputs("through fd 0", s);
        if (fclose(s) != 0 || r.commit() != 0) _exit(4);
        _exit(read_file(target) == "written, through fd 0" ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}

// With the standard input closed a new file gets descriptor 0.
TEST(TempNamesDeathTest, DescriptorZeroIsAFile) {
  TempDir t;
  EXPECT_EXIT(
      {
        close(0);
        std::string path;
        const int fd = os_create_temp_file(t.path(), "pre_", ".tmp", &path);
        _exit(fd == 0 && dir_names(t.path()).size() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(TempNames, ANulInsideANameIsRefused) {
  TempDir t;
  const int dirfd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  std::string name = "untouched";
  errno = 0;
  EXPECT_EQ(os_create_temp_file_at(dirfd, std::string("a\0b", 3), ".tmp", &name), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(os_create_temp_file_at(dirfd, "a", std::string(".\0", 2), &name), -1);
  EXPECT_EQ(name, "untouched");
  close(dirfd);
  EXPECT_TRUE(std::filesystem::is_empty(t.path()));
}

}  // namespace

namespace {

// A regular file the caller may write in a folder it may not: no temporary
// file can be made beside it, so it is written in place, truncated first.
// Root may write anywhere: the child gives up root for an ordinary user.
TEST(FileReplacementDeathTest, InAFolderThatMayNotBeWrittenTheFileIsWrittenInPlace) {
  TempDir t;
  const std::string folder = t.file("folder"), target = t.file("folder/target");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  write_file(target, "old contents, longer than the new");
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
  if (geteuid() == 0) {
    for (std::filesystem::path p = t.path(); p != p.parent_path(); p = p.parent_path()) {
      struct stat st;
      if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
        GTEST_SKIP() << "another user cannot reach " << p;
    }
  }
  EXPECT_EXIT(
      {
        if (geteuid() == 0 ? setuid(65534) != 0 : chmod(folder.c_str(), 0555) != 0) _exit(2);
        if (access(folder.c_str(), W_OK) == 0 || access(target.c_str(), W_OK) != 0) _exit(3);
        FileReplacement r;
        if (r.open(target, false) != EACCES) _exit(4);
        if (r.open(target) != 0 || !r.in_place()) _exit(5);
        if (r.write("new", 3) != 0 || r.commit() != 0) _exit(6);
        _exit(read_file(target) == "new" && dir_names(folder).size() == 1 ? 0 : 7);
      },
      testing::ExitedWithCode(0), "");
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(read_file(target), "new");
}

}  // namespace

namespace {

// Where a temporary name goes: "" is the current folder, a trailing "/" is
// not doubled; a zero byte anywhere is refused before anything is made.
TEST(TempNames, TheFolderPartOfTheName) {
  TempDir t;
  const std::string saved = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  std::string path;
  int fd = os_create_temp_file("", "cur_", "", &path);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ(path.rfind("./cur_", 0), 0u) << path;
  EXPECT_EQ(path.size(), 2u + 4u + 8u) << path;
  std::string dir;
  ASSERT_EQ(os_create_temp_dir("", "d_", "", &dir), 0);
  EXPECT_EQ(dir.rfind("./d_", 0), 0u) << dir;
  ASSERT_EQ(chdir(saved.c_str()), 0);
  fd = os_create_temp_file(t.path() + "/", "sl_", ".x", &path);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ(path.rfind(t.path() + "/sl_", 0), 0u) << path;
  EXPECT_EQ(path.find("//"), std::string::npos) << path;
  ASSERT_EQ(os_create_temp_dir(t.path() + "/", "dd_", "", &dir), 0);
  EXPECT_EQ(dir.find("//"), std::string::npos) << dir;
  const auto before = dir_names(t.path());
  ASSERT_EQ(before.size(), 4u);
  const std::string nul("a\0b", 3);
  for (const auto& [d, prefix, suffix] :
       {std::tuple{t.path() + nul, std::string("p"), std::string()},
        std::tuple{t.path(), nul, std::string()}, std::tuple{t.path(), std::string("p"), nul}}) {
    errno = 0;
    path = "untouched";
    EXPECT_EQ(os_create_temp_file(d, prefix, suffix, &path), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(path, "untouched");
    EXPECT_EQ(os_create_temp_dir(d, prefix, suffix, &dir), EINVAL);
  }
  EXPECT_EQ(dir_names(t.path()), before);
  EXPECT_EQ(os_create_temp_dir(t.file("missing"), "d", "", &dir), ENOENT);
}

}  // namespace

namespace {

struct SyncGuard {
  OsFsCalls saved = os_fs_calls;
  ~SyncGuard() { os_fs_calls = saved; }
};

// The folders a commit puts on the disk, by inode.
std::vector<ino_t> g_synced_folders;
int record_sync(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) g_synced_folders.push_back(st.st_ino);
  return os_fs_system_calls().sync(fd);
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// After the rename the folder that holds the target goes to the disk: the
// target's own folder, for a full path, a relative one or one through a
// link; a replacement in a folder puts nothing on the disk.
TEST(FileReplacement, TheTargetsFolderIsPutOnTheDisk) {
  SyncGuard guard;
  os_fs_calls.sync = record_sync;
  TempDir t;
  ASSERT_EQ(mkdir(t.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t.file("other").c_str(), 0755), 0);
  write_file(t.file("sub/dest"), "old");
  ASSERT_EQ(symlink("../sub/dest", t.file("other/link").c_str()), 0);
  const std::string saved = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  struct Case {
    std::string target;
    std::string folder;
  } cases[] = {
      {t.file("sub/full"), t.file("sub")},
      {"sub/relative", t.file("sub")},
      {"here", t.path()},
      {t.file("other/link"), t.file("sub")},
  };
  for (const Case& c : cases) {
    g_synced_folders.clear();
    FileReplacement r;
    ASSERT_EQ(r.open(c.target), 0) << c.target;
    ASSERT_EQ(r.write("x", 1), 0);
    ASSERT_EQ(r.commit(), 0) << c.target;
    EXPECT_EQ(g_synced_folders, std::vector<ino_t>{inode_of(c.folder)}) << c.target;
  }
  g_synced_folders.clear();
  FileReplacement r;
  ASSERT_EQ(r.open_in_folder("sub", "in_folder"), 0);
  ASSERT_EQ(r.commit(), 0);
  EXPECT_TRUE(g_synced_folders.empty());
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(dir_names(t.file("sub")),
            (std::vector<std::string>{"dest", "full", "in_folder", "relative"}));
}

// With the standard input closed the target's folder, opened for its flush
// after the rename, gets descriptor 0 (the temporary file's, closed by
// then): it is put on the disk all the same.
TEST(FileReplacementDeathTest, AFolderAtDescriptorZeroIsPutOnTheDisk) {
  TempDir t;
  const std::string target = t.file("target");
  EXPECT_EXIT(
      {
        close(0);
        os_fs_calls.sync = record_sync;
        FileReplacement r;
        if (r.open(target) != 0 || r.fd() != 0) _exit(2);
        if (r.write("x", 1) != 0 || r.commit() != 0) _exit(3);
        _exit(g_synced_folders == std::vector<ino_t>{inode_of(t.path())} ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

// The temporary file of a relative target is removed at an exit too.
TEST(FileReplacementDeathTest, AnExitInTheMiddleOfARelativeTarget) {
  TempDir t;
  write_file(t.file("target"), "old");
  EXPECT_EXIT(
      {
        if (chdir(t.path().c_str()) != 0) _exit(2);
        auto* r = new FileReplacement;  // never destroyed: the exit cuts it short
        if (r->open("target") == 0 && r->write("half", 4) == 0 && dir_names(".").size() == 2)
          exit(3);
        exit(4);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(read_file(t.file("target")), "old");
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"});
}

}  // namespace

namespace {

// A target so near the path limit that no temporary name beside it fits:
// the replacement is refused with the temporary file's error, and the
// target is not written in place (only a folder the caller may not write
// to leads there).
TEST(FileReplacement, NearThePathLimitNoTemporaryNameFits) {
  TempDir t;
  std::string dir = t.path();
  const size_t want = 4068;  // + "/" + 20 bytes fits PATH_MAX, + a temporary name does not
  while (dir.size() < want) {
    const size_t part = std::min<size_t>(200, want - dir.size() - 1);
    dir += "/" + std::string(part, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir.size();
  }
  ASSERT_EQ(dir.size(), want);
  const std::string target = dir + "/" + std::string(20, 't');
  write_file(target, "old");
  FileReplacement r;
  EXPECT_EQ(r.open(target), ENAMETOOLONG);
  EXPECT_FALSE(r.in_place());
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(dir_names(dir), std::vector<std::string>{std::string(20, 't')});
}

}  // namespace

namespace {

// A signal that ends the process in the middle of a replacement leaves the
// old file and no temporary file.
TEST(FileReplacementDeathTest, ASignalInTheMiddleLeavesNoTemporaryFile) {
  TempDir t;
  const std::string f = t.file("target");
  write_file(f, "old");
  EXPECT_EXIT(
      {
        auto* r = new FileReplacement;  // never destroyed: the signal cuts it short
        if (r->open(f) != 0 || r->write("half", 4) != 0) _exit(4);
        raise(SIGTERM);
        _exit(5);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(read_file(f), "old");
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"});
}

}  // namespace
