// Whole-file locks: the waiting, the deadline and the messages; the lock
// calls themselves are the system's (file_locks_posix.cpp,
// file_locks_win32.cpp).
#include "pelikram/os/file_locks.h"

#include <ctime>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/file_locks_internal.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/cstring_glue.h"

namespace pk {

namespace {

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

}  // namespace

int32_t lock_file_base(FILE* FH, int32_t TIMEOUT_MS, int32_t FLAG, const char* FUNCNAME,
                       const std::string& FILENAME) {
  const char* func = FUNCNAME ? FUNCNAME : "";
  int err = 0;
  if (!os_lock_handle_valid(FH, &err)) {
    DEBUG(strprintf("%s(%s): LockFile() failed: %s", func, FILENAME.c_str(), win_error_str(err)));
    return NO;
  }
  const int64_t deadline = now_ms() + TIMEOUT_MS;
  for (;;) {
    LockTry got = os_try_lock_whole_file(FH, FLAG == FILE_LOCK_EXCLUSIVE, &err);
    if (got == LockTry::Locked) return YES;
    if (got == LockTry::Failed) {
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
  int err;
  if (!os_lock_handle_valid(FH, &err)) return;
  // What was written under the lock reaches the file before the next
  // holder of the lock can read it.
  fflush(FH);
  os_unlock_whole_file(FH);
}

int32_t test_locked(const std::string& FILENAME, int32_t WRITABLE) {
  if (has_nul(FILENAME)) return NO;
  return yes_no(os_file_is_locked(FILENAME, WRITABLE != 0));
}

}  // namespace pk
