// The system calls under the file-system services, gathered in one table so
// that tests can make any of them fail (a full disk, a failed close, a
// failed flush to the disk, a rename across file systems) and watch the
// waits between retries. The file replacements (os/replace_file.h) write,
// flush, close and rename through it too. Each entry means the same on
// every system, so one failure test serves both.
// Not installed: it names platform types.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "pelikram/os/fs.h"

namespace pk {

struct OsFsCalls {
  ssize_t (*read)(int fd, void* buf, size_t len);
  ssize_t (*write)(int fd, const void* buf, size_t len);
  // Copies up to len bytes from the current offset of `in` to that of `out`
  // inside the kernel; -1 with errno on failure, 0 at the end of `in`.
  ssize_t (*copy_range)(int in, int out, size_t len);
  // The system's replacing rename of a file, within one file system:
  // rename() on POSIX, MoveFileExA with MOVEFILE_REPLACE_EXISTING |
  // MOVEFILE_WRITE_THROUGH on Windows. Answers 0 or the system's own error
  // code as win_error_str takes it (an errno value on POSIX, a system error
  // code on Windows), kOsNotSameDevice between file systems. The moves
  // (os_rename, os_shell_move's files) and the replacements of files rename
  // through it.
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*close)(int fd);
  void (*sleep_ms)(int ms);
  // Puts the file's data on the disk (fsync).
  int (*sync)(int fd);
  // unlinkat: the walks by folder descriptor delete through it. Windows:
  // DIRFD is the folder's handle as HandleToLong gives it (handles fit in
  // 32 bits), FLAGS non-zero for an empty folder (AT_REMOVEDIR); a
  // reparse point is deleted itself.
  int (*unlink_at)(int dirfd, const char* name, int flags);
};

// The table in use, and the one that calls the system directly.
extern OsFsCalls os_fs_calls;
const OsFsCalls& os_fs_system_calls();

// ---- The system's side under the shared logic of fs.cpp ----
// Error codes here are the system's own (errno values on POSIX, system
// error codes on Windows), as win_error_str takes them.

// The separators of a path, the one the library inserts first: "/" on
// POSIX, "\" and "/" on Windows.
extern const char kOsPathSeparators[];
// The code of an invalid argument (EINVAL; ERROR_INVALID_PARAMETER).
extern const int kOsInvalidArgument;
// The code of a rename between file systems (EXDEV; ERROR_NOT_SAME_DEVICE).
extern const int kOsNotSameDevice;

// The type of NAME (not empty, no zero byte); fileTypeNonexistent for a
// missing name or folder on the way, fileTypeError with the code in *err.
FileTypeEnum os_query_file_type(const std::string& name, int* err);

// Sets (READONLY) or clears the read-only attribute of NAME, keeping every
// other one. 0, or the code with *AT_READ telling whether reading the
// attributes (true) or writing them failed.
int os_change_readonly(const std::string& name, bool readonly, bool* at_read);

// Copies the file SOURCE over DESTINATION (neither null); 0 or a code.
int os_copy_file(const char* source, const char* destination);

// One move of SOURCE to DESTINATION (neither null), replacing it, across
// file systems too; 0 or a code.
int os_move_file(const char* source, const char* destination);

// Deletes the source of a move that was copied instead; 0 or a code.
int os_delete_moved_source(const char* source);

// Renames FROM to TO unless TO exists; 0 or an errno value (EEXIST when it
// does).
int os_rename_no_replace(const std::string& from, const std::string& to);

// POSIX: the system's in-kernel copy under OsFsCalls::copy_range
// (copy_file_range on Linux; the web build has none and answers -1 with
// ENOSYS, so copies go through a buffer).
ssize_t os_copy_range(int in, int out, size_t len);

// Windows: the errno value that stands for the system error CODE in the
// library's errno-based answers (os_delete_file, OsDir, file replacement).
int os_errno_of(unsigned long code);

// One entry of a folder listing.
struct OsListEntry {
  std::string name;
  bool is_dir = false;  // a folder, or a link to one
  bool hidden = false;  // POSIX: the name starts with "."; Windows: the attribute
};
// The entries of DIR ("." and ".." left out) in the system's order; empty
// when it cannot be read.
std::vector<OsListEntry> os_list_folder(const std::string& dir);


}  // namespace pk
