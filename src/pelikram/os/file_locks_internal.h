// The system's side of the whole-file locks, under the waiting and the
// messages of file_locks.cpp. Not installed. Error codes are the system's
// own (errno values on POSIX, system error codes on Windows), as
// win_error_str takes them.
#pragma once

#include <cstdio>
#include <string>

namespace pk {

enum class LockTry { Locked, Busy, Failed };

// True when `fh` is a stream with a system handle to lock; else false with the
// error code in *err.
bool os_lock_handle_valid(FILE* fh, int* err);

// One try, without waiting, to lock the whole file under `fh` (from 0 to
// any end it has or will have) for writing (exclusive) or reading (shared):
// Busy when another holder has it, Failed with the code in *err.
LockTry os_try_lock_whole_file(FILE* fh, bool exclusive, int* err);

// Releases the whole-file lock under `fh`.
void os_unlock_whole_file(FILE* fh);

// Whether another holder has a lock on the file that a lock for writing
// (or, when `writable` is false, for reading) would conflict with.
bool os_file_is_locked(const std::string& name, bool writable);

}  // namespace pk
