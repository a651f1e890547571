// Whole-file locks as open-file-description record locks.
#include "pelikram/os/file_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/text/cstring_glue.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

// The whole file: from 0 to whatever end it has now or will have.
struct flock whole_file(short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Between tries: a short nap rather than a bare yield, so that a long wait
// does not keep a processor busy.
void pause_briefly() {
  timespec ts{0, 500000};
  nanosleep(&ts, nullptr);
}

bool lock_is_busy(int err) { return err == EAGAIN || err == EACCES || err == EINTR; }

}  // namespace

int32_t lock_file_base(FILE* FH, int32_t TIMEOUT_MS, int32_t FLAG, const char* FUNCNAME,
                       const std::string& FILENAME) {
  const char* func = FUNCNAME ? FUNCNAME : "";
  int fd = FH ? fileno(FH) : -1;
  if (fd < 0) {
    DEBUG(strprintf("%s(%s): LockFile() failed: %s", func, FILENAME.c_str(), win_error_str(EBADF)));
    return NO;
  }
  const int64_t deadline = now_ms() + TIMEOUT_MS;
  struct flock fl = whole_file(FLAG == FILE_LOCK_EXCLUSIVE ? F_WRLCK : F_RDLCK);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return YES;
    int err = errno;
    if (!lock_is_busy(err)) {
      DEBUG(strprintf("%s(%s): LockFile() failed: %s", func, FILENAME.c_str(), win_error_str(err)));
      return NO;
    }
    pause_briefly();
    if (now_ms() >= deadline) {
      DEBUG(strprintf("%s(%s): timed out", func, FILENAME.c_str()));
      return NO;
    }
  }
}

int32_t lock_file_for_write(FILE* FH, const std::string& FILENAME, int32_t TIMEOUT_MS) {
  return lock_file_base(FH, TIMEOUT_MS, FILE_LOCK_EXCLUSIVE, "lock_file_for_write", FILENAME);
}

int32_t lock_file_for_read(FILE* FH, const std::string& FILENAME, int32_t TIMEOUT_MS) {
  return lock_file_base(FH, TIMEOUT_MS, FILE_LOCK_SHARED, "lock_file_for_read", FILENAME);
}

void unlock_file(FILE* FH) {
  int fd = FH ? fileno(FH) : -1;
  if (fd < 0) return;
  // What was written under the lock reaches the file before the next
  // holder of the lock can read it.
  fflush(FH);
  struct flock fl = whole_file(F_UNLCK);
  fcntl(fd, F_OFD_SETLK, &fl);
}

int32_t test_locked(const std::string& FILENAME, int32_t WRITABLE) {
  if (has_nul(FILENAME)) return NO;
  int fd = open(FILENAME.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return NO;
  struct flock fl = whole_file(WRITABLE ? F_WRLCK : F_RDLCK);
  bool locked = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  close(fd);
  return yes_no(locked);
}

}  // namespace pk
