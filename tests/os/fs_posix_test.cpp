// The POSIX side of the file-system services: file types (links, fifos,
// sockets, devices), the owner write bit, copying with replacement inside
// the kernel or through a buffer, renaming with its fall-backs, file sizes,
// listings and removal. fs_win32_test.cpp checks the same on Windows.
#include "pelikram/os/fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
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
  // Copies the whole table of calls when the guard is made, so it must be made before a test
  // installs its own. The destructor also runs when a failed ASSERT leaves the test early, so a
  // replaced call cannot leak into the next test.
  OsFsCalls saved = os_fs_calls;
  ~CallsGuard() { os_fs_calls = saved; }
};

// Masks off the file type and keeps the twelve mode bits, so setuid, setgid and sticky show up in
// comparisons too. It uses stat, so a link gives the mode of its target.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// chmod is not subject to the umask, so the file gets exactly these bits. The ASSERT leaves only
// this helper: the calling test goes on after a failure here.
void set_mode(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0); }

// The descriptor the next open takes.
int lowest_free_descriptor() {
  // POSIX gives an open the lowest free number. Calling this before and after some work and
  // comparing the answers shows whether a low descriptor was left open in between.
  const int fd = open("/dev/null", O_RDONLY);
  EXPECT_GE(fd, 0);
  close(fd);
  return fd;
}

// Takes over the array: the strings are copied out before array_free, and the caller must not use
// the pointer afterwards.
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
  // sun_path is a fixed array and strcpy also writes the ending zero, hence strictly less. A long
  // temporary folder stops the test here instead of writing past the array. The bind below is what
  // creates the socket's name on disk.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // Links are followed to decide the kind: link_to_dir counts as a directory, while a link to
  // nothing counts as nonexistent rather than as an error. The empty name stands for the current
  // folder, hence a directory.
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
  // One capture spans the whole table, so a message from any row fails the check after the loop,
  // missing names included.
  CaptureStdout();
  for (const Case& c : cases) EXPECT_EQ(get_file_type(c.name), c.type) << "'" << c.name << "'";
  EXPECT_EQ(GetCapturedStdout(), "") << "only unexpected failures are logged";
  close(sock);
}

TEST(FileType, OtherFailuresAreUnreadableAndLogged) {
  TempDir t;
  // The two links name each other, so resolving either one never reaches a file and the system
  // gives up with ELOOP.
  ASSERT_EQ(symlink("loop_b", t.file("loop_a").c_str()), 0);
  ASSERT_EQ(symlink("loop_a", t.file("loop_b").c_str()), 0);
  std::string too_long = t.file(std::string(300, 'n'));
  // The zero byte is appended as a one-character string because a literal would end at it. The
  // name then has its full length in memory, and the expected line is cut right after the "a".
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
  // YES adds 0200 and NO takes it away, with the other bits left alone: 0444 becomes 0644, not
  // 0666, and 04755 becomes 04555 with setuid kept. Rows that already have the wanted bit expect
  // YES as well, and the last row passes a plain 1.
  struct Case {
    mode_t before;
    int32_t towhat;
    mode_t after;
  } cases[] = {
      {0444, YES, 0644}, {0400, YES, 0600}, {0644, YES, 0644}, {0755, NO, 0555},
      {0600, NO, 0400},  {0444, NO, 0444},  {04755, NO, 04555}, {0444, 1, 0644},
  };
  for (const Case& c : cases) {
    // The rows share one file, so each sets its own starting mode instead of inheriting the result
    // of the row before.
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
  // rfind with position 0 can match only at the very start, which makes it a "starts with" test.
  // The system's reason after the colon is left open, since it may depend on who runs the test.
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
    // These 54 bytes are longer than the sources of 0 and 1 byte, so a destination that was
    // overwritten but not shortened would keep a tail and fail the comparison.
    write_file(dst, "old contents that are longer than some of the new ones");
    EXPECT_EQ(copy_file_replacing(src.c_str(), dst.c_str()), YES);
    EXPECT_EQ(read_file(dst), data) << size;
  }
  // Four copies have been made by now; a working file left beside the destination would appear as
  // a third name.
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(CopyFileReplacing, FallsBackToReadAndWriteWhenTheKernelCannotCopy) {
  CallsGuard guard;
  // Static, because the lambda below captures nothing and so cannot reach ordinary locals. Both
  // are set afresh for each error code, since they outlive a round of the loop.
  static int refusals, refusal;
  TempDir t;
  std::string data = random_bytes((size_t{5} << 20) / 2, 9);
  write_file(t.file("src"), data);
  // Each way the kernel says it cannot copy these two files.
  for (int err : {EXDEV, ENOSYS, EINVAL, EOPNOTSUPP, EPERM, ETXTBSY}) {
    refusals = 0;
    refusal = err;
    os_fs_calls.copy_range = [](int, int, size_t) -> ssize_t {
      ++refusals;
      errno = refusal;
      return -1;
    };
    // The copy from the round before holds the same bytes and would hide a copy that did nothing,
    // so each round starts without a destination.
    std::remove(t.file("dst").c_str());
    EXPECT_EQ(copy_file_replacing(t.file("src").c_str(), t.file("dst").c_str()), YES) << err;
    EXPECT_EQ(read_file(t.file("dst")), data) << err;
    // One refusal is enough: the copy must turn to read and write for the rest of the file and not
    // ask the kernel again for each block.
    EXPECT_EQ(refusals, 1) << err;
  }
}

// Where the kernel can copy the file itself, no byte goes through the
// process.
TEST(CopyFileReplacing, InsideTheKernelWhereItCan) {
  TempDir t;
  const std::string data = random_bytes(300000, 12);
  write_file(t.file("src"), data);
  {
    // Can it, here?
    write_file(t.file("probe"), "x");
    int in = open(t.file("probe").c_str(), O_RDONLY);
    int out = open(t.file("probe2").c_str(), O_WRONLY | O_CREAT, 0600);
    // Tries a single byte between two files in the same folder as the real copy. An answer other
    // than 1 means the zero reads expected below could not be reached here, so the test is skipped
    // instead of failing.
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1, 0);
    close(in);
    close(out);
    if (n != 1) GTEST_SKIP() << "no copy inside the kernel here";
  }
  CallsGuard guard;
  static int reads;
  reads = 0;
  // Counts and passes the call on, so the copies would still succeed through the buffer; only the
  // counter tells the two ways apart.
  os_fs_calls.read = [](int fd, void* buf, size_t len) -> ssize_t {
    ++reads;
    return ::read(fd, buf, len);
  };
  ASSERT_EQ(copy_file_replacing(t.file("src").c_str(), t.file("dst").c_str()), YES);
  EXPECT_EQ(read_file(t.file("dst")), data);
  OsDir d;
  ASSERT_EQ(d.open(t.path()), 0);
  ASSERT_EQ(d.copy_file_to("src", d, "copy", false), 0);
  EXPECT_EQ(read_file(t.file("copy")), data);
  EXPECT_EQ(reads, 0);
}

// The kernel's copy may report an empty source for a file whose size it
// does not know, and reads and writes may be short or interrupted: the
// copy is whole all the same.
TEST(CopyFileReplacing, ShortInterruptedAndUnsizedCopiesAreWhole) {
  CallsGuard guard;
  static int calls;
  calls = 0;
  // An answer of 0 normally means the end of the source. With 50000 bytes waiting, believing it
  // would give an empty copy that is reported as a success, so the reads have to find out what is
  // really there.
  os_fs_calls.copy_range = [](int, int, size_t) -> ssize_t { return 0; };
  // The counter is shared with the write below, so the third, sixth, ninth call and so on is
  // interrupted, whichever of the two it is. An interrupted call has moved no bytes and must be
  // repeated with the same position and length.
  os_fs_calls.read = [](int fd, void* buf, size_t len) -> ssize_t {
    if (++calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::read(fd, buf, len < 7001 ? len : 7001);  // 7 writes of 1000 bytes and one of 1
  };
  os_fs_calls.write = [](int fd, const void* buf, size_t len) -> ssize_t {
    if (++calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    // Takes at most 1000 bytes, so the caller must go on from where the short write ended.
    // Dropping the rest or starting the block again would change the contents.
    return ::write(fd, buf, len < 1000 ? len : 1000);
  };
  TempDir t;
  const std::string data = random_bytes(50000, 11);
  write_file(t.file("src"), data);
  write_file(t.file("dst"), "old");
  ASSERT_EQ(copy_file_replacing(t.file("src").c_str(), t.file("dst").c_str()), YES);
  EXPECT_EQ(read_file(t.file("dst")), data);
  // Shows that the replaced calls did the work. 50000 bytes at no more than 1000 a write need at
  // least 50 writes, and at no more than 7001 a read at least 8 reads (7 * 7001 is 49007), so 58
  // calls are the least possible even without the interrupted ones.
  EXPECT_GT(calls, 50 + 7);
  // The same for a copy between walked folders.
  OsDir from;
  ASSERT_EQ(from.open(t.path()), 0);
  ASSERT_EQ(from.copy_file_to("src", from, "copy", true), 0);
  EXPECT_EQ(read_file(t.file("copy")), data);
}

TEST(CopyFileReplacing, AMissingNameIsRefused) {
  TempDir t;
  write_file(t.file("src"), "x");
  const std::string invalid = strerror(EINVAL);
  // A null name is printed as nothing, which leaves "(," or ",)" in the message. Both calls fall
  // into one capture, so the expected text is the two lines in order.
  CaptureStdout();
  EXPECT_EQ(copy_file_replacing(nullptr, t.file("dst").c_str()), NO);
  EXPECT_EQ(copy_file_replacing(t.file("src").c_str(), nullptr), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "ERROR:        copy_file_replacing(," + t.file("dst") + ") failed: " + invalid + "\n" +
                "ERROR:        copy_file_replacing(" + t.file("src") + ",) failed: " + invalid + "\n");
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"src"});
}

TEST(CopyFileReplacing, TakesPermissionsAndModificationTime) {
  TempDir t;
  std::string src = t.file("src"), dst = t.file("dst");
  write_file(src, "data");
  set_mode(src, 0751);
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time. Its nanoseconds are not round, so a copy that keeps only seconds or
  // microseconds fails below.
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
  // lstat looks at the link itself. stat would follow it and report a regular file even if the
  // link were still there, so it could not tell whether the copy had replaced the link.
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
  // Each row spoils one of the two names. The fifo rows expect a prompt EINVAL: plainly opening a
  // fifo waits for the other end, and the test would hang. A destination with mode 0444 is refused
  // by its mode bits, not by what the caller may do, which is why root gets EACCES too.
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
  // Taken after the setup and compared after the last row, so a destination or working file
  // created by any refused copy shows up.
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
  // install is a plain function pointer, so the lambdas keep their counters in static locals and
  // reset them on each install.
  struct Failure {
    const char* what;
    void (*install)();
    int err;
  } failures[] = {
      {"disk full midway",
       [] {
         // ENOSYS is one of the answers that lead to the fall-back. Without it the kernel could
         // copy the file itself and the write replaced below would never be called.
         os_fs_calls.copy_range = [](int, int, size_t) -> ssize_t {
           errno = ENOSYS;
           return -1;
         };
         static int writes;
         writes = 0;
         // Lets the first write through and fails from the second on, so the disk fills up when
         // part of the new file has already been written. The source of 3 MiB and 1 byte is meant
         // to need more than one write.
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
         // The first call really copies 1000 bytes and the next one fails with EIO. Unlike ENOSYS
         // or EXDEV this is a true failure: it must end the copy and be reported, not lead to
         // another try through the buffer.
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
         // Closes the descriptor for real so that none is left open, and sets errno only
         // afterwards, because the real close may change it. A failed close counts as a failed
         // copy since some systems report lost data only there.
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
    // Made after the TempDir and so destroyed before it: the folder is cleaned up with the
    // system's own calls back in place.
    CallsGuard guard;
    f.install();
    CaptureStdout();
    EXPECT_EQ(copy_file_replacing(src.c_str(), dst.c_str()), NO) << f.what;
    EXPECT_EQ(GetCapturedStdout(), "ERROR:        copy_file_replacing(" + src + "," + dst +
                                       ") failed: " + strerror(f.err) + "\n")
        << f.what;
    // The old bytes can survive a failure halfway only if the new ones are not written straight
    // over them. The listing below checks that the unfinished copy has been removed as well.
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
// Gives the error as its return value, 0 for success, not as -1 with errno like the copy and write
// calls. The source is compared as text, so the test must pass exactly the spelling stored in
// g_failing_source.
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
  // EXDEV from the move leads to a copy, and ENOSPC then makes that copy fail. The source may be
  // deleted only once the copy is complete, so both files must come out unchanged.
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
  // The reason shown must be that of the failed copy, not the EXDEV which led to it. The text is
  // searched for inside the output, so other lines around it do not matter.
  EXPECT_NE(out.find("MoveFileEx(" + t.file("src") + ", " + t.file("dst") +
                     ") failed: No space left on device"),
            std::string::npos)
      << out;
  EXPECT_EQ(read_file(t.file("src")), "precious");
  EXPECT_EQ(read_file(t.file("dst")), "old");
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"dst", "src"}));
}

// Only a regular file is copied across file systems: a link or a folder the
// system cannot move stays where it is, with the system's answer.
TEST(OsRename, AcrossFileSystemsOnlyARegularFileIsCopied) {
  CallsGuard guard;
  os_fs_calls.rename = failing_rename;
  g_move_error = EXDEV;
  TempDir t;
  write_file(t.file("target"), "bytes");
  ASSERT_EQ(symlink("target", t.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(t.file("folder").c_str(), 0755), 0);
  for (const char* name : {"link", "folder"}) {
    g_failing_source = t.file(name);
    // The answer of the rename comes back unchanged. Copying the link would have put a regular
    // file with the target's bytes at "moved", which the listing and the lstat below would show.
    EXPECT_EQ(os_move_file(t.file(name).c_str(), t.file("moved").c_str()), EXDEV) << name;
  }
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"folder", "link", "target"}));
  struct stat st;
  ASSERT_EQ(lstat(t.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(OsRename, AcrossRealFileSystems) {
  TempDir here;
  std::string shm_tmpl = "/dev/shm/pktest.XXXXXX";
  if (!mkdtemp(shm_tmpl.data())) GTEST_SKIP() << "no /dev/shm";
  // Removes the second folder however the test ends, by a skip, a failed ASSERT or normally.
  // mkdtemp has replaced the X's inside shm_tmpl, so the string now holds the real name.
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{shm_tmpl};
  struct stat a, b;
  ASSERT_EQ(stat(here.path().c_str(), &a), 0);
  ASSERT_EQ(stat(shm_tmpl.c_str(), &b), 0);
  // Equal device numbers mean that a plain rename would do, and the move by copying would not be
  // tested at all.
  if (a.st_dev == b.st_dev) {
    GTEST_SKIP() << "/dev/shm and " << here.path() << " are one file system";
  }
  std::string data = random_bytes(3 << 20, 7);
  // The rows form a chain: the first moves the file out of /dev/shm, the second moves that same
  // file back under another name. Hence the data is written only once, and back.qmu is the sole
  // name left there at the end.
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
  // Only the length is set, so the file takes next to no disk space. Its size is 5368709123; a
  // result cut to 32 bits would be 1073741827 instead.
  ASSERT_EQ(truncate(t.file("big").c_str(), big), 0);
  // Only regular files have a size here. A folder or a fifo gives -1 just like a missing name,
  // while an empty file gives 0, so a caller must not treat the two alike.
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
  // A missing name counts as removed, because what matters is that the name is gone afterwards. A
  // read-only file is refused by its own mode, although POSIX asks only for write permission on
  // the folder.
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
    // Cleared first so that the code checked below was set by this call and is not a leftover from
    // an earlier row.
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
  // The rows pin down the matching: "*.*" also takes names without a dot, such as "sub"; case does
  // not matter, so "*.txt" finds a.TXT; and names that begin with a dot appear only with YES.
  // Links are listed by what they point to, link_dir among the folders and link_file among the
  // files.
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
    // One branch passes the folder without a slash at its end and the other with one, so both
    // spellings are covered.
    std::string* vec = c.dirs ? list_subdirs(t.path(), c.mask, c.hidden)
                              : list_files(t.path() + "/", c.mask, c.hidden);
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(to_vector(vec), c.names) << (c.dirs ? "dirs " : "files ") << c.mask;
  }
  EXPECT_EQ(to_vector(list_files(t.file("missing"), "*.*", YES)), V{});
  // If the path were cut at the zero byte, it would name the real folder and its files would be
  // listed.
  EXPECT_EQ(to_vector(list_files(t.path() + std::string(1, '\0'), "*.*", YES)), V{});
  // "" is the current folder.
  const std::string saved = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(t.file("sub").c_str()), 0);
  write_file("here.txt", "");
  // The current folder belongs to the whole process, so the results are only collected here and
  // compared after the way back. A check that left the test in between would strand later tests in
  // "sub".
  V here = to_vector(list_files("", "*.txt", NO));
  V dirs_here = to_vector(list_subdirs("", "", YES));
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(here, V{"here.txt"});
  EXPECT_EQ(dirs_here, V{});
}

// A folder listed by a path so long that an entry's full path is past the
// system's limit: the listing itself says which entries are folders.
TEST(Listings, EntriesWhoseFullPathIsTooLongKeepTheirKind) {
  TempDir t;
  std::string dir = t.path();
  // Each level adds 201 characters, a slash and 200 letters, and the loop ends when one more would
  // pass 3900. The length is then between 3700 and 3900, provided the temporary folder's own path
  // is no longer than that.
  while (dir.size() + 201 <= 3900) {
    dir += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  // Fills the path up to exactly 3950 characters. The last part has between 49 and 249 letters,
  // below the usual limit of 255 for one name. An entry of 200 letters then has a full path of
  // 3950 + 1 + 200 = 4151, past the 4096 of Linux.
  dir += "/" + std::string(3950 - dir.size() - 1, 'e');
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // The entries are made, and later removed, relative to this descriptor by their short names,
  // because their full paths are too long for the system to accept.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string sub(200, 's'), file(200, 'f');
  ASSERT_EQ(mkdirat(fd, sub.c_str(), 0755), 0);
  const int file_fd = openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(file_fd, 0);
  close(file_fd);
  struct stat st;
  ASSERT_NE(stat((dir + "/" + sub).c_str(), &st), 0) << "the full path is within the limit";
  using V = std::vector<std::string>;
  EXPECT_EQ(to_vector(list_subdirs(dir, "*.*", YES)), V{sub});
  EXPECT_EQ(to_vector(list_files(dir, "*.*", YES)), V{file});
  EXPECT_EQ(unlinkat(fd, sub.c_str(), AT_REMOVEDIR), 0);
  EXPECT_EQ(unlinkat(fd, file.c_str(), 0), 0);
  close(fd);
}

// A program may close its standard input: descriptor 0 is then a folder's
// own descriptor, or the copy a listing makes of one.
TEST(OsDirDeathTest, ListsWithTheStandardInputClosed) {
  TempDir t;
  write_file(t.file("ro"), "");
  set_mode(t.file("ro"), 0444);
  // The block runs in a child process, so closing descriptor 0 does not touch the test itself.
  // Each step leaves with its own exit code, so a failure names the step: 7, for instance, is the
  // read-only check. Code that took 0 to mean "no descriptor" would fail here.
  EXPECT_EXIT(
      {
        close(0);
        OsDir first;  // takes descriptor 0
        if (first.open(t.path()) != 0) _exit(2);
        if (first.entries().size() != 1) _exit(3);
        if (!first.may_write()) _exit(6);
        if (!first.is_readonly_file("ro")) _exit(7);
        OsDir second;
        if (second.open(t.path()) != 0) _exit(4);
        first.close();  // the listing's copy of the second takes 0
        if (fcntl(0, F_GETFD) != -1) _exit(8);
        _exit(second.entries().size() == 1 ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

// --- walks by folder descriptor ------------------------------------------------------

namespace {

// umask sets the new mask and returns the old one in a single call, which is how saved gets its
// value. The mask belongs to the whole process, hence the destructor that puts it back.
struct Umask {
  explicit Umask(mode_t m) : saved(umask(m)) {}
  ~Umask() { umask(saved); }
  mode_t saved;
};

TEST(OsDirWalk, OpensFoldersNeverLinks) {
  TempDir t;
  ASSERT_EQ(mkdir(t.file("sub").c_str(), 0755), 0);
  write_file(t.file("file"), "x");
  ASSERT_EQ(symlink("sub", t.file("link").c_str()), 0);
  OsDir top;
  EXPECT_FALSE(top.is_open());
  ASSERT_EQ(top.open(t.path()), 0);
  EXPECT_TRUE(top.is_open());
  // An err of -1 is no error code but marks the link, whose answer may be either of two. A sub
  // must be one plain name: a slash, an empty string or a zero byte gives EINVAL, so a walk cannot
  // leave its folder through "../sub".
  struct Case {
    std::string name;
    int err;
  } cases[] = {
      {"sub", 0},       {"link", -1},         {"file", ENOTDIR}, {"missing", ENOENT},
      {"", EINVAL},     {"sub/", EINVAL},        {"../sub", EINVAL}, {std::string("s\0b", 3), EINVAL},
  };
  for (const Case& c : cases) {
    OsDir sub;
    const int err = sub.open_sub(top, c.name);
    // A link as the last part: ELOOP or ENOTDIR, as the system says it.
    if (c.err < 0) {
      EXPECT_TRUE(err == ELOOP || err == ENOTDIR) << err;
    } else {
      EXPECT_EQ(err, c.err) << c.name;
    }
    EXPECT_EQ(sub.is_open(), c.err == 0) << c.name;
  }
  OsDir by_path;
  const int link_err = by_path.open(t.file("link"));
  EXPECT_TRUE(link_err == ELOOP || link_err == ENOTDIR) << link_err;
  EXPECT_FALSE(by_path.is_open());
  EXPECT_EQ(by_path.open(""), EINVAL);
  // Opening another folder first closes the one it held, even when the
  // other cannot be opened.
  {
    // Measured before the folders are opened and again after the failed open. Had either of the
    // two earlier folders stayed open, it would still hold this number and the second measurement
    // would be higher.
    const int lowest = lowest_free_descriptor();
    OsDir again;
    ASSERT_EQ(again.open(t.path()), 0);
    ASSERT_EQ(again.open(t.file("sub")), 0);
    EXPECT_EQ(again.entries().size(), 0u);
    EXPECT_EQ(again.open(t.file("missing")), ENOENT);
    EXPECT_FALSE(again.is_open());
    EXPECT_EQ(lowest_free_descriptor(), lowest);
  }
  // A move hands the descriptor over; the one moved from holds none.
  OsDir moved(std::move(top));
  EXPECT_FALSE(top.is_open());
  EXPECT_EQ(moved.entries().size(), 3u);
  OsDir assigned;
  // The next open takes this number, so it is known in advance which descriptor assigned will
  // hold. After the move assignment that number must be free, for otherwise the folder held before
  // would stay open with no owner.
  const int held = lowest_free_descriptor();
  ASSERT_EQ(assigned.open(t.file("sub")), 0);
  ASSERT_NE(fcntl(held, F_GETFD), -1) << "the folder took the lowest free descriptor";
  assigned = std::move(moved);
  EXPECT_EQ(fcntl(held, F_GETFD), -1) << "the folder it held before is closed";
  EXPECT_FALSE(moved.is_open());
  EXPECT_EQ(assigned.entries().size(), 3u);
  EXPECT_TRUE(moved.entries().empty());
  assigned.close();
  EXPECT_FALSE(assigned.is_open());
  EXPECT_TRUE(assigned.entries().empty());
}

TEST(OsDirWalk, EntriesSortedWithTheirKinds) {
  TempDir t;
  for (const char* f : {"b", ".hidden", "B"}) write_file(t.file(f), "");
  ASSERT_EQ(mkdir(t.file("a_dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("a_dir", t.file("c_link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", t.file("d_dangling").c_str()), 0);
  OsDir d;
  ASSERT_EQ(d.open(t.path()), 0);
  // Listed in byte order, where capitals come before small letters: "B" precedes "a_dir", which an
  // order blind to case would turn round. Unlike in list_subdirs, links are not followed, so
  // c_link is a link and not a folder although it points to one.
  struct Want {
    const char* name;
    bool is_dir, is_link;
  } want[] = {{".hidden", false, false}, {"B", false, false},       {"a_dir", true, false},
              {"b", false, false},       {"c_link", false, true}, {"d_dangling", false, true}};
  // Twice: a second listing starts from the beginning again.
  const int lowest = lowest_free_descriptor();
  // Copies of a descriptor share one reading position. A listing that did not go back to the start
  // would find nothing in the second round, because the first had read to the end.
  for (int round = 0; round < 2; ++round) {
    std::vector<OsDir::Entry> got = d.entries();
    EXPECT_EQ(lowest_free_descriptor(), lowest) << "the listing's own descriptor is closed";
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name);
      EXPECT_EQ(got[i].is_dir, want[i].is_dir) << got[i].name;
      EXPECT_EQ(got[i].is_link, want[i].is_link) << got[i].name;
    }
  }
}

TEST(OsDirWalk, DeletesFilesAndEmptyFoldersByTheDeletionRule) {
  TempDir t;
  write_file(t.file("plain"), "");
  write_file(t.file("readonly"), "");
  set_mode(t.file("readonly"), 0444);
  ASSERT_EQ(symlink("readonly", t.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(t.file("empty").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t.file("full").c_str(), 0755), 0);
  write_file(t.file("full/x"), "");
  OsDir d;
  ASSERT_EQ(d.open(t.path()), 0);
  EXPECT_TRUE(d.is_readonly_file("readonly"));
  for (const char* name : {"plain", "link", "empty", "full", "missing", "full/x"})
    EXPECT_FALSE(d.is_readonly_file(name)) << name;
  // The length of 9 takes in the zero byte after the 8 letters. Cut at that byte, the name would
  // be the read-only file itself and the answer would be true.
  EXPECT_FALSE(d.is_readonly_file(std::string("readonly\0", 9)));
  struct Case {
    std::string name;
    int err;  // 0: deleted
  } files[] = {
      {"plain", 0},        {"link", 0},        {"readonly", EACCES},       {"empty", EISDIR},
      {"missing", ENOENT}, {"full/x", EINVAL}, {std::string("p\0", 2), EINVAL},
  };
  for (const Case& c : files) {
    errno = 0;
    // delete_file answers -1 and leaves the reason in errno, whereas remove_sub, tested below,
    // returns the error code itself. Unlike os_remove_file it reports a missing name as ENOENT.
    EXPECT_EQ(d.delete_file(c.name), c.err ? -1 : 0) << c.name;
    if (c.err) {
      EXPECT_EQ(errno, c.err) << c.name;
    }
  }
  Case subs[] = {{"full", ENOTEMPTY}, {"readonly", ENOTDIR}, {"", EINVAL},
                 {"full/", EINVAL},   {std::string("e\0", 2), EINVAL}, {"empty", 0}};
  for (const Case& c : subs) EXPECT_EQ(d.remove_sub(c.name), c.err) << c.name;
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"full", "readonly"}));
  EXPECT_EQ(dir_names(t.file("full")), std::vector<std::string>{"x"});
  set_mode(t.file("readonly"), 0644);
}

TEST(OsDirWalk, CopiesFilesLinksAndMakesFolders) {
  TempDir t;
  ASSERT_EQ(mkdir(t.file("from").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t.file("to").c_str(), 0755), 0);
  const std::string data = random_bytes(100000, 5);
  write_file(t.file("from/song"), data);
  set_mode(t.file("from/song"), 0440);
  timespec times[2] = {{0, UTIME_OMIT}, {1200000000, 5}};
  ASSERT_EQ(utimensat(AT_FDCWD, t.file("from/song").c_str(), times, 0), 0);
  ASSERT_EQ(symlink("song", t.file("from/link").c_str()), 0);
  // PATH_MAX counts the ending zero, so one character less is the most a target can have. A buffer
  // too small for it would shorten the copied link without any error.
  const std::string longest(PATH_MAX - 1, 't');  // the longest target a link may hold
  ASSERT_EQ(symlink(longest.c_str(), t.file("from/long").c_str()), 0);
  ASSERT_EQ(mkfifo(t.file("from/fifo").c_str(), 0644), 0);
  OsDir from, to;
  ASSERT_EQ(from.open(t.file("from")), 0);
  ASSERT_EQ(to.open(t.file("to")), 0);
  EXPECT_TRUE(to.may_write());
  EXPECT_FALSE(OsDir().may_write());

  ASSERT_EQ(from.copy_file_to("song", to, "kept", false), 0);
  // The last argument adds the owner's write bit to the copy: 0440 becomes 0640 here, while "kept"
  // above stays at 0440.
  ASSERT_EQ(from.copy_file_to("song", to, "writeable", true), 0);
  EXPECT_EQ(read_file(t.file("to/kept")), data);
  EXPECT_EQ(mode_of(t.file("to/kept")), 0440u);
  EXPECT_EQ(mode_of(t.file("to/writeable")), 0640u);
  struct stat st;
  ASSERT_EQ(stat(t.file("to/kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
  // Copies the text of the link and not the file behind it. There is no "song" in the destination
  // folder, so the new link points to nothing there, and that must not matter.
  ASSERT_EQ(from.copy_link_to("link", to, "link"), 0);
  ASSERT_EQ(lstat(t.file("to/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(std::filesystem::read_symlink(t.file("to/link")).string(), "song");
  ASSERT_EQ(from.copy_link_to("long", to, "long"), 0);
  EXPECT_EQ(std::filesystem::read_symlink(t.file("to/long")).string(), longest);
  {
    // With a umask of 0 the folder shows the mode make_sub asks for, 0777. Under a common mask
    // such as 022 it would be 0755.
    Umask open_mask(0);
    EXPECT_EQ(to.make_sub("made"), 0);
    EXPECT_EQ(mode_of(t.file("to/made")), 0777u);
  }
  auto before = dir_names(t.file("to"));
  // Unlike copy_file_replacing, this copy never replaces: an existing "kept" gives EEXIST. A link
  // as the source is refused with ELOOP instead of being followed, and a fifo with EINVAL instead
  // of being waited for.
  struct Case {
    std::string name, to_name;
    int err;
  } refusals[] = {
      {"song", "kept", EEXIST},   {"link", "x", ELOOP},     {"fifo", "x", EINVAL},
      {"missing", "x", ENOENT},   {"", "x", EINVAL},        {"song", "", EINVAL},
      {"song", "a/b", EINVAL},    {"a/song", "x", EINVAL},  {std::string("s\0", 2), "x", EINVAL},
  };
  for (const Case& c : refusals)
    EXPECT_EQ(from.copy_file_to(c.name, to, c.to_name, true), c.err) << c.name << " " << c.to_name;
  EXPECT_EQ(from.copy_link_to("link", to, "link"), EEXIST);
  EXPECT_EQ(from.copy_link_to("song", to, "x"), EINVAL) << "not a link";
  EXPECT_EQ(from.copy_link_to("link", to, "a/b"), EINVAL);
  EXPECT_EQ(from.copy_link_to("a/b", to, "x"), EINVAL);
  EXPECT_EQ(to.make_sub("made"), EEXIST);
  EXPECT_EQ(to.make_sub("a/b"), EINVAL);
  EXPECT_EQ(to.make_sub(""), EINVAL);
  EXPECT_EQ(dir_names(t.file("to")), before);
  set_mode(t.file("to/kept"), 0644);
  set_mode(t.file("from/song"), 0644);
}

// Until the copy is complete and has its bits, only its owner may read or
// write it, whatever the umask lets through.
TEST(OsDirWalk, ACopyIsPrivateWhileItIsWritten) {
  TempDir t;
  write_file(t.file("src"), "public bytes");
  set_mode(t.file("src"), 0755);
  OsDir d;
  ASSERT_EQ(d.open(t.path()), 0);
  CallsGuard guard;
  static mode_t seen;
  seen = 0;
  os_fs_calls.copy_range = [](int in, int out, size_t len) -> ssize_t {
    struct stat st;
    // Asks through the open descriptor, so the hook need not know under which name the copy is
    // being written.
    if (fstat(out, &st) == 0) seen = st.st_mode & 07777;
    return os_fs_system_calls().copy_range(in, out, len);
  };
  // Without a mask the 0600 seen must have been asked for at creation. A file created with 0666
  // would show up as 0666 here.
  Umask open_mask(0);
  ASSERT_EQ(d.copy_file_to("src", d, "copy", false), 0);
  // seen starts at 0 and changes only in the hook, so this also proves that the hook ran. The
  // source has 0755, so 0600 cannot have come from it.
  EXPECT_EQ(seen, 0600u);
  EXPECT_EQ(mode_of(t.file("copy")), 0755u);
}

TEST(OsDirWalk, AFailedCopyLeavesNoFile) {
  struct Failure {
    const char* what;
    void (*install)();
    int err;
  } failures[] = {
      {"the kernel's copy fails",
       [] {
         os_fs_calls.copy_range = [](int, int, size_t) -> ssize_t {
           errno = EIO;
           return -1;
         };
       },
       EIO},
      {"disk full in the fall-back",
       [] {
         os_fs_calls.copy_range = [](int, int, size_t) -> ssize_t {
           errno = EXDEV;
           return -1;
         };
         os_fs_calls.write = [](int, const void*, size_t) -> ssize_t {
           errno = ENOSPC;
           return -1;
         };
       },
       ENOSPC},
      {"a write that takes nothing (errno left as by an interruption before)",
       [] {
         os_fs_calls.copy_range = [](int, int, size_t) -> ssize_t {
           errno = ENOSYS;
           return -1;
         };
         static int writes;
         writes = 0;
         // Returns 0 and leaves EINTR in errno. Code that looked at errno here would take it for
         // an interruption and try forever; a write without progress must end as EIO instead.
         // After 100 calls ENOSPC breaks such a loop, and the wrong code then fails the test.
         os_fs_calls.write = [](int, const void*, size_t) -> ssize_t {
           if (++writes > 100) {  // asked again and again: stop it
             errno = ENOSPC;
             return -1;
           }
           errno = EINTR;
           return 0;
         };
       },
       EIO},
      {"close fails",
       [] {
         os_fs_calls.close = [](int fd) {
           ::close(fd);
           errno = EDQUOT;
           return -1;
         };
       },
       EDQUOT},
  };
  for (const Failure& f : failures) {
    TempDir t;
    write_file(t.file("src"), random_bytes(5000, 1));
    ASSERT_EQ(mkdir(t.file("to").c_str(), 0755), 0);
    OsDir from, to;
    ASSERT_EQ(from.open(t.path()), 0);
    ASSERT_EQ(to.open(t.file("to")), 0);
    // The folders are opened before the failures are installed, and the guard, made last, is
    // destroyed first. Only the copy itself runs with the replaced calls.
    CallsGuard guard;
    f.install();
    EXPECT_EQ(from.copy_file_to("src", to, "dst", true), f.err) << f.what;
    EXPECT_TRUE(dir_names(t.file("to")).empty()) << f.what;
  }
}

}  // namespace

namespace {

// A folder the caller may only read: root may write anywhere, so the child
// gives up root for an ordinary user first.
TEST(OsDirDeathTest, MayWriteOnlyWhereTheCallerMay) {
  TempDir t;
  ASSERT_EQ(mkdir(t.file("mine").c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, for example 0777 to 0755 under 022. Only the chmod makes
  // the folder writeable for another user.
  ASSERT_EQ(chmod(t.file("mine").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(t.file("theirs").c_str(), 0755), 0);
  ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
  if (geteuid() == 0) {
    // Another user needs the execute bit for others on each folder along the way. The loop climbs
    // to the root, whose parent is itself, and skips the test where that bit is missing.
    for (std::filesystem::path p = t.path(); p != p.parent_path(); p = p.parent_path()) {
      struct stat st;
      if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
        GTEST_SKIP() << "another user cannot reach " << p;
    }
  }
  // Giving up root cannot be undone, so it happens in the child process. As root the child becomes
  // another user, for whom the 0755 of "theirs" allows no writing; an ordinary user takes the
  // write bit from that folder instead. "mine" must stay writeable either way, so a plain "no" for
  // both would not pass.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 ? setuid(65534) != 0 : chmod(t.file("theirs").c_str(), 0555) != 0)
          _exit(2);
        OsDir mine;
        OsDir theirs;
        if (mine.open(t.file("mine")) != 0 || theirs.open(t.file("theirs")) != 0) _exit(3);
        if (!mine.may_write()) _exit(4);
        _exit(theirs.may_write() ? 5 : 0);
      },
      testing::ExitedWithCode(0), "");
  chmod(t.file("theirs").c_str(), 0755);
}

}  // namespace

namespace {

// The wait between attempts of a move, as the system does it: at least as
// long as asked.
TEST(OsRename, TheSystemsWaitLastsAtLeastAsLongAsAsked) {
  for (int ms : {0, 1, 30}) {
    const auto start = std::chrono::steady_clock::now();
    // Calls the system's own entry and not os_fs_calls, where a test may have put record_wait.
    os_fs_system_calls().sleep_ms(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms;
  }
}

// A signal in the middle of the wait does not cut it short.
std::atomic<int> g_alarms{0};
void count_alarm(int) { ++g_alarms; }

TEST(OsRename, TheSystemsWaitGoesOnAfterASignal) {
  struct sigaction on_alarm = {}, saved;
  on_alarm.sa_handler = count_alarm;  // no SA_RESTART: the sleep sees EINTR
  sigemptyset(&on_alarm.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &on_alarm, &saved), 0);
  g_alarms = 0;
  // Has to be taken here, since inside the lambda pthread_self would name the signalling thread.
  // pthread_kill then interrupts this very sleep; a signal sent to the process could be handled by
  // the other thread.
  const pthread_t sleeper = pthread_self();
  const auto start = std::chrono::steady_clock::now();
  std::thread signaller([sleeper] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pthread_kill(sleeper, SIGALRM);
  });
  os_fs_system_calls().sleep_ms(20);
  // Taken before the join, so time spent waiting for the other thread cannot make a sleep that was
  // cut short look long enough.
  const auto waited = std::chrono::steady_clock::now() - start;
  signaller.join();
  // Only after the join, when the signal has surely been sent: the default action for SIGALRM ends
  // the process.
  sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(g_alarms, 1);
  EXPECT_GE(waited, std::chrono::milliseconds(20));
}

// With the standard input closed the source of a copy, or the file whose
// size is asked, gets descriptor 0.
TEST(OsDirDeathTest, CopiesWithTheStandardInputClosed) {
  TempDir t;
  write_file(t.file("src"), "bytes");
  ASSERT_EQ(mkdir(t.file("to").c_str(), 0755), 0);
  // The two folders are opened before descriptor 0 is closed, which leaves 0 for the source file
  // of each copy. The fcntl checks expect 0 to be closed again afterwards; a cleanup that skips
  // descriptor 0 would fail them with 5 or 8.
  EXPECT_EXIT(
      {
        OsDir from;
        OsDir to;
        if (from.open(t.path()) != 0 || to.open(t.file("to")) != 0) _exit(2);
        close(0);
        if (from.copy_file_to("src", to, "copy", false) != 0) _exit(3);
        if (read_file(t.file("to/copy")) != "bytes") _exit(4);
        if (fcntl(0, F_GETFD) != -1) _exit(5);
        if (copy_file_replacing(t.file("src").c_str(), t.file("dst").c_str()) != YES) _exit(6);
        if (read_file(t.file("dst")) != "bytes") _exit(7);
        if (fcntl(0, F_GETFD) != -1) _exit(8);
        _exit(get_filesize(t.file("src").c_str()) == 5 ? 0 : 9);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// What was at a name goes beside it, under a new name that replaces nothing.
TEST(OsMoveAside, RenamesBesideWithoutReplacing) {
  TempDir t;
  write_file(t.file("song.qmu"), "old");
  ASSERT_EQ(mkdir(t.file("dir").c_str(), 0755), 0);
  write_file(t.file("dir/inside"), "");
  write_file(t.file("target"), "target");
  ASSERT_EQ(symlink("target", t.file("link").c_str()), 0);
  const std::string long_name(100, 'n');
  write_file(t.file(long_name), "long");
  // The new name is a dot, the old name, ".old_" and 8 more characters: song.qmu becomes
  // ".song.qmu.old_" and 8 characters, 22 in all. Slashes at the end are dropped, and of a long
  // name only the first 64 characters are kept, so that the result still fits the limit for one
  // name.
  struct Case {
    std::string path;
    std::string moved;  // the name left beside it, before the random part
  } cases[] = {
      {t.file("song.qmu"), t.file(".song.qmu.old_")},
      {t.file("dir") + "//", t.file(".dir.old_")},
      {t.file("link"), t.file(".link.old_")},
      {t.file(long_name), t.file("." + std::string(64, 'n') + ".old_")},
  };
  for (const Case& c : cases) {
    std::string aside;
    ASSERT_EQ(os_move_aside(c.path, &aside), 0) << c.path;
    EXPECT_EQ(aside.rfind(c.moved, 0), 0u) << aside;
    EXPECT_EQ(aside.size(), c.moved.size() + 8) << aside;
    EXPECT_FALSE(file_exists(c.path)) << c.path;
  }
  // Five names were made and five remain, so each move kept its entry and none landed on another.
  EXPECT_EQ(dir_names(t.path()).size(), 5u);
  EXPECT_EQ(read_file(t.file("target")), "target") << "a link moves as itself";
  // A name without a folder is beside it in the current one.
  const std::string saved = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  write_file("here", "here");
  ASSERT_EQ(mkdir("d", 0755), 0);
  std::string aside = "untouched", dir_aside;
  // The results are kept and checked after the change back, so that a failed ASSERT cannot leave
  // the process in the temporary folder.
  const int err = os_move_aside("here", &aside);
  const int dir_err = os_move_aside("d/", &dir_aside);  // the shortest folder with a slash
  ASSERT_EQ(chdir(saved.c_str()), 0);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(aside.rfind(".here.old_", 0), 0u) << aside;
  EXPECT_EQ(read_file(t.file(aside)), "here");
  ASSERT_EQ(dir_err, 0);
  EXPECT_EQ(dir_aside.rfind(".d.old_", 0), 0u) << dir_aside;
  EXPECT_FALSE(file_exists(t.file("d")));
  for (const auto& [path, want] : {std::pair{t.file("missing"), ENOENT}, std::pair{std::string(), EINVAL},
                                  std::pair{t.file(std::string("a\0b", 3)), EINVAL}}) {
    // Set again for each row: a failed move must leave the caller's string alone, and the text
    // would show any change.
    aside = "untouched";
    EXPECT_EQ(os_move_aside(path, &aside), want) << path;
    EXPECT_EQ(aside, "untouched");
  }
}

TEST(FullPaths, StartAtTheRoot) {
  // Only a slash at the start counts. A backslash is an ordinary character in a POSIX name, and an
  // empty or null path gives false.
  EXPECT_TRUE(os_is_full_path("/"));
  EXPECT_TRUE(os_is_full_path("/a/b"));
  EXPECT_FALSE(os_is_full_path("a/b"));
  EXPECT_FALSE(os_is_full_path("./a"));
  EXPECT_FALSE(os_is_full_path(""));
  EXPECT_FALSE(os_is_full_path("\\a"));
  EXPECT_FALSE(os_is_full_path(nullptr));
}

TEST(ReadOnlyFiles, RegularFilesWithoutTheOwnerWriteBit) {
  TempDir t;
  write_file(t.file("ro"), "");
  write_file(t.file("rw"), "");
  set_mode(t.file("ro"), 0444);
  // The owner may write but not read this file, and it must not count as read-only: the write bit
  // alone decides. The folder below has no write bit either, yet is no regular file, and the link
  // is not judged by its read-only target.
  set_mode(t.file("rw"), 0244);
  ASSERT_EQ(mkdir(t.file("dir").c_str(), 0555), 0);
  ASSERT_EQ(symlink("ro", t.file("link").c_str()), 0);
  EXPECT_TRUE(os_is_readonly_file(t.file("ro").c_str()));
  for (const char* name : {"rw", "dir", "link", "missing"})
    EXPECT_FALSE(os_is_readonly_file(t.file(name).c_str())) << name;
  EXPECT_FALSE(os_is_readonly_file(nullptr));
  // Moving over a read-only file is refused, as deleting it would be.
  CallsGuard guard;
  os_fs_calls.sleep_ms = record_wait;
  CaptureStdout();
  // The system's rename would allow this, since it looks at the folder's permissions and not at
  // those of the file replaced. The refusal therefore has to come from a check made before the
  // move.
  EXPECT_EQ(os_rename(t.file("rw").c_str(), t.file("ro").c_str()), NO);
  GetCapturedStdout();
  EXPECT_TRUE(file_exists(t.file("rw")));
  set_mode(t.file("ro"), 0644);
  set_mode(t.file("dir"), 0755);
}

}  // namespace
