// Whole-file locks against another process (made by fork) and the hard
// failures with their POSIX error texts.
#include "pelikram/os/file_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pelikram/base/boolean.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Another process that holds a lock of `type` on `path` until it is told to
// let go (or is destroyed), or for `hold_ms` milliseconds when that is given.
class LockHolder {
 public:
  LockHolder(const std::string& path, short type, int hold_ms = 0) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) ADD_FAILURE() << "pipe";
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      int fd = open(path.c_str(), O_RDWR);
      struct flock fl = {};
      fl.l_type = type;
      fl.l_whence = SEEK_SET;
      char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? '1' : '0';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      if (hold_ms > 0) {
        usleep(static_cast<useconds_t>(hold_ms) * 1000);
        _exit(0);
      }
      char c;
      (void)!read(release[0], &c, 1);  // returns when the parent writes or goes away
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1') << "the other process could not lock " << path;
    close(ready[0]);
  }
  ~LockHolder() { let_go(); }
  void let_go() {
    if (pid_ <= 0) return;
    close(release_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

struct Stream {
  FILE* f;
  explicit Stream(const std::string& path, const char* mode = "r+b") : f(fopen(path.c_str(), mode)) {
    EXPECT_NE(f, nullptr) << path;
  }
  ~Stream() {
    if (f) fclose(f);
  }
};

using LockFn = int32_t (*)(FILE*, const std::string&, int32_t);

TEST(FileLocks, AnotherProcessHoldingTheLock) {
  TempDir t;
  std::string path = t.file("data.lck");
  write_file(path, "contents");
  struct Case {
    short held;          // the other process's lock
    LockFn lock;         // what this process asks for
    const char* name;
    bool granted;
  } cases[] = {
      {F_WRLCK, lock_file_for_write, "lock_file_for_write", false},
      {F_WRLCK, lock_file_for_read, "lock_file_for_read", false},
      {F_RDLCK, lock_file_for_write, "lock_file_for_write", false},
      {F_RDLCK, lock_file_for_read, "lock_file_for_read", true},
  };
  for (const Case& c : cases) {
    LockHolder other(path, c.held);
    Stream s(path);
    CaptureStdout();
    EXPECT_EQ(c.lock(s.f, path, 150), yes_no(c.granted)) << c.name << " held " << c.held;
    EXPECT_EQ(GetCapturedStdout(),
              c.granted ? "" : std::string(c.name) + "(" + path + "): timed out\n");
    EXPECT_EQ(test_locked(path, YES), YES);
    EXPECT_EQ(test_locked(path, NO), yes_no(c.held == F_WRLCK));
    if (c.granted) unlock_file(s.f);
    other.let_go();
    // Once the other process has gone, the lock is ours at once.
    EXPECT_EQ(lock_file_for_write(s.f, path, 0), YES);
    unlock_file(s.f);
  }
}

TEST(FileLocks, WaitsForALockThatIsReleasedBeforeTheDeadline) {
  TempDir t;
  std::string path = t.file("data");
  write_file(path, "x");
  LockHolder other(path, F_WRLCK, 100);
  Stream s(path);
  CaptureStdout();
  EXPECT_EQ(lock_file_for_read(s.f, path, 0), NO);
  EXPECT_EQ(GetCapturedStdout(), "lock_file_for_read(" + path + "): timed out\n");
  CaptureStdout();
  EXPECT_EQ(lock_file_for_write(s.f, path, 30000), YES);
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(FileLocks, HardFailuresAreReportedAtOnce) {
  TempDir t;
  std::string path = t.file("data");
  write_file(path, "x");
  Stream readonly(path, "rb");
  CaptureStdout();
  // An exclusive lock needs a stream open for writing.
  EXPECT_EQ(lock_file_for_write(readonly.f, path, 60000), NO);
  EXPECT_EQ(lock_file_for_write(nullptr, "none", 60000), NO);
  EXPECT_EQ(GetCapturedStdout(), "lock_file_for_write(" + path +
                                     "): LockFile() failed: Bad file descriptor\n"
                                     "lock_file_for_write(none): LockFile() failed: Bad file "
                                     "descriptor\n");
  EXPECT_EQ(test_locked(t.file("missing"), YES), NO);
}

}  // namespace

// A program may close its standard input: descriptor 0 is then the next
// file opened, a stream to lock or the look test_locked takes.
TEST(FileLocksDeathTest, WithTheStandardInputClosed) {
  TempDir t;
  std::string path = t.file("data");
  write_file(path, "x");
  EXPECT_EXIT(
      {
        FILE* held = fopen(path.c_str(), "r+b");
        if (!held) _exit(2);
        close(0);
        if (lock_file_for_write(held, path, 0) != YES) _exit(3);
        // test_locked's own descriptor is 0 now.
        if (test_locked(path, YES) != YES) _exit(4);
        unlock_file(held);
        if (test_locked(path, YES) != NO) _exit(5);
        FILE* at_zero = fopen(path.c_str(), "r+b");
        if (!at_zero || fileno(at_zero) != 0) _exit(6);
        if (lock_file_for_write(at_zero, path, 0) != YES) _exit(7);
        _exit(lock_file_for_write(held, path, 0) == NO ? 0 : 8);
      },
      testing::ExitedWithCode(0), "");
}
