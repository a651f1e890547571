// Whole-file advisory locks between processes, taken with a time-out.
//
// A lock belongs to the open stream it was taken on (its open file
// description), so closing another descriptor or stream of the same file
// leaves it in place, and two streams of one file opened separately exclude
// each other even within one process. Locks are advisory: they bind only
// those who ask for them.
//
// Thread safety: any thread may lock or test; a stream itself must not be
// used by two threads at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pk {

// FLAG of lock_file_base.
enum FileLockKind : int32_t {
  FILE_LOCK_SHARED = 0,
  FILE_LOCK_EXCLUSIVE = 1,
};

// Takes an exclusive (for write) or shared (for read) lock on the whole file
// under FH, retrying until TIMEOUT_MS milliseconds have passed. YES when the
// lock is held. A lock still held elsewhere at the deadline logs
// "lock_file_for_write(FILENAME): timed out" (or ..._for_read) and gives NO;
// any other failure (such as an exclusive lock on a stream opened only for
// reading, or a null stream) logs "...(FILENAME): LockFile() failed: <text>"
// at once and gives NO. FILENAME is only used in the messages.
int32_t lock_file_for_write(FILE* FH, const std::string& FILENAME, int32_t TIMEOUT_MS);
int32_t lock_file_for_read(FILE* FH, const std::string& FILENAME, int32_t TIMEOUT_MS);

// The common body: FLAG is a FileLockKind, FUNCNAME starts the messages.
int32_t lock_file_base(FILE* FH, int32_t TIMEOUT_MS, int32_t FLAG, const char* FUNCNAME,
                       const std::string& FILENAME);

// Flushes FH, so that what was written under the lock is in the file, then
// releases the lock that FH holds on the whole file (nothing when it holds
// none).
void unlock_file(FILE* FH);

// YES when somebody holds a lock on FILENAME that would stop the access
// asked for: any lock when WRITABLE is true, an exclusive one when it is
// false. NO when nothing stands in the way or the file cannot be opened.
int32_t test_locked(const std::string& FILENAME, int32_t WRITABLE);

}  // namespace pk
