// The POSIX side of the file-system services: file types (links, fifos,
// sockets, devices), the owner write bit, copying with replacement inside
// the kernel or through a buffer, renaming with its fall-backs, file sizes,
// listings and removal. fs_win32_test.cpp checks the same on Windows.
#include "pelikram/os/fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/containers/array.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/os/os_files.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::file_exists;
using pk_test::random_bytes;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Puts the system calls back after a test replaced some of them.
struct CallsGuard {
  OsFsCalls saved = os_fs_calls;
  ~CallsGuard() { os_fs_calls = saved; }
};

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void set_mode(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0); }

std::vector<std::string> to_vector(std::string* vec) {
  std::vector<std::string> out(vec, vec + array_length(vec));
  array_free(vec);
  return out;
}

// --- get_file_type -----------------------------------------------------------

TEST(FileType, KindsOfNames) {
  TempDir t;
  write_file(t.file("file"), "x");
  ASSERT_EQ(mkdir(t.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(t.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("dir", t.file("link_to_dir").c_str()), 0);
  ASSERT_EQ(symlink("file", t.file("link_to_file").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", t.file("dangling").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = t.file("sock");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string name;
    FileTypeEnum type;
  } cases[] = {
      {"", fileTypeDirectory},
      {t.file("missing"), fileTypeNonexistent},
      {t.file("missing/below"), fileTypeNonexistent},
      {t.file("file/below"), fileTypeNonexistent},  // a file where a directory should be
      {t.file("file"), fileTypeFile},
      {t.file("dir"), fileTypeDirectory},
      {t.file("dir/"), fileTypeDirectory},
      {t.file("fifo"), fileTypeOther},
      {t.file("sock"), fileTypeOther},
      {"/dev/null", fileTypeOther},
      {t.file("link_to_dir"), fileTypeDirectory},
      {t.file("link_to_file"), fileTypeFile},
      {t.file("dangling"), fileTypeNonexistent},
  };
  CaptureStdout();
  for (const Case& c : cases) EXPECT_EQ(get_file_type(c.name), c.type) << "'" << c.name << "'";
  EXPECT_EQ(GetCapturedStdout(), "") << "only unexpected failures are logged";
  close(sock);
}

TEST(FileType, OtherFailuresAreUnreadableAndLogged) {
  TempDir t;
  ASSERT_EQ(symlink("loop_b", t.file("loop_a").c_str()), 0);
  ASSERT_EQ(symlink("loop_a", t.file("loop_b").c_str()), 0);
  std::string too_long = t.file(std::string(300, 'n'));
  std::string with_nul = t.file("a") + std::string(1, '\0') + "b";
  struct Case {
    std::string name;
    int err;
  } cases[] = {{t.file("loop_a"), ELOOP}, {too_long, ENAMETOOLONG}, {with_nul, EINVAL}};
  for (const Case& c : cases) {
    CaptureStdout();
    EXPECT_EQ(get_file_type(c.name), fileTypeError);
    std::string line = "get_file_type(" + c.name + "): " + std::to_string(c.err) + " " +
                       strerror(c.err);
    // The console prints C strings: a zero byte in the name ends the line.
    EXPECT_EQ(GetCapturedStdout(), std::string(line.c_str()) + "\n");
  }
}

// --- setwriteable ------------------------------------------------------------

TEST(SetWriteable, ChangesOnlyTheOwnerWriteBit) {
  TempDir t;
  std::string f = t.file("f");
  write_file(f, "x");
  struct Case {
    mode_t before;
    int32_t towhat;
    mode_t after;
  } cases[] = {
      {0444, YES, 0644}, {0400, YES, 0600}, {0644, YES, 0644}, {0755, NO, 0555},
      {0600, NO, 0400},  {0444, NO, 0444},  {04755, NO, 04555}, {0444, 1, 0644},
  };
  for (const Case& c : cases) {
    set_mode(f, c.before);
    EXPECT_EQ(setwriteable(f, c.towhat), YES);
    EXPECT_EQ(mode_of(f), c.after) << std::oct << c.before << " towhat " << c.towhat;
  }
  ASSERT_EQ(mkdir(t.file("d").c_str(), 0755), 0);
  EXPECT_EQ(setwriteable(t.file("d"), NO), YES);
  EXPECT_EQ(mode_of(t.file("d")), 0555u);
  set_mode(t.file("d"), 0755);
}

TEST(SetWriteable, FailuresAreLoggedWithTheirTexts) {
  TempDir t;
  CaptureStdout();
  EXPECT_EQ(setwriteable(t.file("missing"), YES), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "GetFileAttributes(" + t.file("missing") + ") failed: No such file or directory\n");
  // Nobody may change the mode of a file of the process file system.
  std::string proc = "/proc/self/stat";
  CaptureStdout();
  EXPECT_EQ(setwriteable(proc, NO), NO);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out.rfind("SetFileAttributes(" + proc + ", 0) failed: ", 0), 0u) << out;
}

// --- copy_file_replacing -----------------------------------------------------

TEST(CopyFileReplacing, CopiesAndReplaces) {
  TempDir t;
  std::string src = t.file("src"), dst = t.file("dst");
  // Sizes around the buffer size of the fall-back and an empty file.
  for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{3} << 20) + 7}) {
    std::string data = random_bytes(size, static_cast<unsigned>(size));
    write_file(src, data);
    write_file(dst, "old contents that are longer than some of the new ones");
    EXPECT_EQ(copy_file_replacing(src.c_str(), dst.c_str()), YES);
    EXPECT_EQ(read_file(dst), data) << size;
  }
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(CopyFileReplacing, FallsBackToReadAndWriteWhenTheKernelCannotCopy) {
  CallsGuard guard;
  static int refusals;
  refusals = 0;
  os_fs_calls.copy_range = [](int, int, size_t) -> ssize_t {
    ++refusals;
    errno = EXDEV;
    return -1;
  };
  TempDir t;
  std::string data = random_bytes((size_t{5} << 20) / 2, 9);
  write_file(t.file("src"), data);
  EXPECT_EQ(copy_file_replacing(t.file("src").c_str(), t.file("dst").c_str()), YES);
  EXPECT_EQ(read_file(t.file("dst")), data);
  EXPECT_EQ(refusals, 1);
}

TEST(CopyFileReplacing, TakesPermissionsAndModificationTime) {
  TempDir t;
  std::string src = t.file("src"), dst = t.file("dst");
  write_file(src, "data");
  set_mode(src, 0751);
  timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  ASSERT_EQ(copy_file_replacing(src.c_str(), dst.c_str()), YES);
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  // A read-only source gives a read-only copy, as the attribute travels.
  set_mode(src, 0444);
  std::string dst2 = t.file("dst2");
  ASSERT_EQ(copy_file_replacing(src.c_str(), dst2.c_str()), YES);
  EXPECT_EQ(mode_of(dst2), 0444u);
}

TEST(CopyFileReplacing, ThroughASymbolicLinkReplacesTheTarget) {
  TempDir t;
  write_file(t.file("src"), "new");
  write_file(t.file("target"), "old");
  ASSERT_EQ(symlink("target", t.file("link").c_str()), 0);
  ASSERT_EQ(copy_file_replacing(t.file("src").c_str(), t.file("link").c_str()), YES);
  EXPECT_EQ(read_file(t.file("target")), "new");
  struct stat st;
  ASSERT_EQ(lstat(t.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(CopyFileReplacing, RefusalsLeaveTheDestinationAsItWas) {
  TempDir t;
  write_file(t.file("src"), "new");
  write_file(t.file("readonly"), "kept");
  set_mode(t.file("readonly"), 0444);
  ASSERT_EQ(mkdir(t.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(t.file("fifo").c_str(), 0644), 0);
  struct Case {
    std::string source, destination;
    int err;
  } cases[] = {
      {t.file("missing"), t.file("dst"), ENOENT},
      {t.file("dir"), t.file("dst"), EISDIR},
      {t.file("fifo"), t.file("dst"), EINVAL},
      {t.file("src"), t.file("readonly"), EACCES},  // also for root
      {t.file("src"), t.file("dir"), EISDIR},
      {t.file("src"), t.file("fifo"), EINVAL},
      {t.file("src"), t.file("nodir/dst"), ENOENT},
  };
  auto before = dir_names(t.path());
  for (const Case& c : cases) {
    CaptureStdout();
    EXPECT_EQ(copy_file_replacing(c.source.c_str(), c.destination.c_str()), NO);
    EXPECT_EQ(GetCapturedStdout(), "ERROR:        copy_file_replacing(" + c.source + "," +
                                       c.destination + ") failed: " + strerror(c.err) + "\n");
  }
  EXPECT_EQ(read_file(t.file("readonly")), "kept");
  EXPECT_EQ(dir_names(t.path()), before);
  set_mode(t.file("readonly"), 0644);
}

TEST(CopyFileReplacing, AFailedWriteOrCloseLeavesTheOldDestination) {
  struct Failure {
    const char* what;
    void (*install)();
    int err;
  } failures[] = {
      {"disk full midway",
       [] {
         os_fs_calls.copy_range = [](int, int, size_t) -> ssize_t {
           errno = ENOSYS;
           return -1;
         };
         static int writes;
         writes = 0;
         os_fs_calls.write = [](int fd, const void* buf, size_t len) -> ssize_t {
           if (++writes > 1) {
             errno = ENOSPC;
             return -1;
           }
           return ::write(fd, buf, len);
         };
       },
       ENOSPC},
      {"kernel copy fails midway",
       [] {
         static int calls;
         calls = 0;
         os_fs_calls.copy_range = [](int in, int out, size_t) -> ssize_t {
           if (++calls > 1) {
             errno = EIO;
             return -1;
           }
           return copy_file_range(in, nullptr, out, nullptr, 1000, 0);
         };
       },
       EIO},
      {"close fails",
       [] {
         os_fs_calls.close = [](int fd) {
           ::close(fd);
           errno = EIO;
           return -1;
         };
       },
       EIO},
  };
  for (const Failure& f : failures) {
    TempDir t;
    std::string src = t.file("src"), dst = t.file("dst");
    write_file(src, random_bytes((size_t{3} << 20) + 1, 3));
    write_file(dst, "old");
    CallsGuard guard;
    f.install();
    CaptureStdout();
    EXPECT_EQ(copy_file_replacing(src.c_str(), dst.c_str()), NO) << f.what;
    EXPECT_EQ(GetCapturedStdout(), "ERROR:        copy_file_replacing(" + src + "," + dst +
                                       ") failed: " + strerror(f.err) + "\n")
        << f.what;
    EXPECT_EQ(read_file(dst), "old") << f.what;
    EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"dst", "src"})) << f.what;
  }
}

// --- os_rename -----------------------------------------------------------------
// (fs_test.cpp has the moves and failures of both systems.)

// Records the waits between attempts instead of sleeping.
std::vector<int> g_waits;
void record_wait(int ms) { g_waits.push_back(ms); }

// The move of the test's source fails with `g_move_error`; every other
// rename (such as the copy's own into place) goes to the system.
std::string g_failing_source;
int g_move_error;
int failing_rename(const char* from, const char* to) {
  if (g_failing_source == from) return g_move_error;
  return os_fs_system_calls().rename(from, to);
}

TEST(OsRename, AcrossFileSystemsKeepsTheSourceWhenTheCopyFails) {
  CallsGuard guard;
  g_waits.clear();
  os_fs_calls.sleep_ms = record_wait;
  os_fs_calls.rename = failing_rename;
  g_move_error = EXDEV;
  os_fs_calls.copy_range = [](int, int, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  TempDir t;
  g_failing_source = t.file("src");
  write_file(t.file("src"), "precious");
  write_file(t.file("dst"), "old");
  CaptureStdout();
  EXPECT_EQ(os_rename(t.file("src").c_str(), t.file("dst").c_str()), NO);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("MoveFileEx(" + t.file("src") + ", " + t.file("dst") +
                     ") failed: No space left on device"),
            std::string::npos)
      << out;
  EXPECT_EQ(read_file(t.file("src")), "precious");
  EXPECT_EQ(read_file(t.file("dst")), "old");
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(OsRename, AcrossRealFileSystems) {
  TempDir here;
  std::string shm_tmpl = "/dev/shm/pktest.XXXXXX";
  if (!mkdtemp(shm_tmpl.data())) GTEST_SKIP() << "no /dev/shm";
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{shm_tmpl};
  struct stat a, b;
  ASSERT_EQ(stat(here.path().c_str(), &a), 0);
  ASSERT_EQ(stat(shm_tmpl.c_str(), &b), 0);
  if (a.st_dev == b.st_dev) {
    GTEST_SKIP() << "/dev/shm and " << here.path() << " are one file system";
  }
  std::string data = random_bytes(3 << 20, 7);
  struct Case {
    std::string from, to;
  } cases[] = {{shm_tmpl + "/song.qmu", here.file("song.qmu")},
               {here.file("song.qmu"), shm_tmpl + "/back.qmu"}};
  write_file(cases[0].from, data);
  for (const Case& c : cases) {
    CaptureStdout();
    EXPECT_EQ(os_rename(c.from.c_str(), c.to.c_str()), YES);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(file_exists(c.from));
    EXPECT_EQ(read_file(c.to), data);
  }
  EXPECT_EQ(dir_names(shm_tmpl), std::vector<std::string>{"back.qmu"});
}

// --- get_filesize ----------------------------------------------------------------

TEST(GetFilesize, SizesAndFailures) {
  TempDir t;
  write_file(t.file("empty"), "");
  write_file(t.file("five"), "12345");
  ASSERT_EQ(mkdir(t.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(t.file("fifo").c_str(), 0644), 0);
  // A sparse file past 4 GiB shows that all 64 bits arrive.
  const int64_t big = (int64_t{5} << 30) + 3;
  write_file(t.file("big"), "");
  ASSERT_EQ(truncate(t.file("big").c_str(), big), 0);
  struct Case {
    std::string name;
    int64_t size;
  } cases[] = {
      {t.file("missing"), -1}, {t.file("empty"), 0}, {t.file("five"), 5},
      {t.file("big"), big},    {t.file("dir"), -1},  {t.file("fifo"), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(get_filesize(c.name.c_str()), c.size) << c.name;
  EXPECT_EQ(get_filesize(nullptr), -1);
}

// --- deletion ----------------------------------------------------------------------

TEST(RemoveFile, ReadOnlyFilesStay) {
  TempDir t;
  write_file(t.file("plain"), "x");
  write_file(t.file("readonly"), "x");
  set_mode(t.file("readonly"), 0444);
  ASSERT_EQ(mkdir(t.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("readonly", t.file("link").c_str()), 0);
  struct Case {
    std::string name;
    bool removed;  // the answer and whether the name is gone
    int err;
  } cases[] = {
      {t.file("plain"), true, 0},         {t.file("missing"), true, 0},
      {t.file("readonly"), false, EACCES}, {t.file("dir"), false, EISDIR},
      {t.file("link"), true, 0},  // the link goes, the read-only file stays
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(os_remove_file(c.name), c.removed) << c.name;
    EXPECT_EQ(file_exists(c.name), !c.removed) << c.name;
    if (!c.removed) {
      EXPECT_EQ(errno, c.err) << c.name;
    }
  }
  EXPECT_TRUE(file_exists(t.file("readonly")));
  set_mode(t.file("readonly"), 0644);
}

// --- listings ----------------------------------------------------------------------

TEST(Listings, FilesAndSubdirectories) {
  TempDir t;
  for (const char* f : {"b.txt", "a.TXT", "c.bin", ".hidden.txt"}) write_file(t.file(f), "");
  for (const char* d : {"sub", ".git", "z.txt.d"}) ASSERT_EQ(mkdir(t.file(d).c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", t.file("link_dir").c_str()), 0);
  ASSERT_EQ(symlink("c.bin", t.file("link_file").c_str()), 0);
  using V = std::vector<std::string>;
  struct Case {
    bool dirs;
    const char* mask;
    int32_t hidden;
    V names;
  } cases[] = {
      {false, "*.*", NO, V{"a.TXT", "b.txt", "c.bin", "link_file"}},
      {false, "*.txt", NO, V{"a.TXT", "b.txt"}},
      {false, "*.txt", YES, V{".hidden.txt", "a.TXT", "b.txt"}},
      {false, "nothing*", YES, V{}},
      {true, "*.*", NO, V{"link_dir", "sub", "z.txt.d"}},
      {true, "", YES, V{".git", "link_dir", "sub", "z.txt.d"}},
      {true, "*.d", NO, V{"z.txt.d"}},
  };
  for (const Case& c : cases) {
    std::string* vec = c.dirs ? list_subdirs(t.path(), c.mask, c.hidden)
                              : list_files(t.path() + "/", c.mask, c.hidden);
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(to_vector(vec), c.names) << (c.dirs ? "dirs " : "files ") << c.mask;
  }
  EXPECT_EQ(to_vector(list_files(t.file("missing"), "*.*", YES)), V{});
}

// A program may close its standard input: descriptor 0 is then a folder's
// own descriptor, or the copy a listing makes of one.
TEST(OsDirDeathTest, ListsWithTheStandardInputClosed) {
  TempDir t;
  write_file(t.file("a"), "");
  EXPECT_EXIT(
      {
        close(0);
        OsDir first;  // takes descriptor 0
        if (first.open(t.path()) != 0) _exit(2);
        if (first.entries().size() != 1) _exit(3);
        OsDir second;
        if (second.open(t.path()) != 0) _exit(4);
        first.close();  // the listing's copy of the second takes 0
        _exit(second.entries().size() == 1 ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
