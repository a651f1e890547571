// The system calls under the file-system services, gathered in one table so
// that tests can make any of them fail (a full disk, a failed close, a
// failed flush to the disk, a rename across file systems) and watch the
// waits between retries. The file replacements (os/replace_file.h) write,
// flush, close and rename through it too.
// Not installed: it names platform types.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pk {

struct OsFsCalls {
  ssize_t (*read)(int fd, void* buf, size_t len);
  ssize_t (*write)(int fd, const void* buf, size_t len);
  // Copies up to len bytes from the current offset of `in` to that of `out`
  // inside the kernel; -1 with errno on failure, 0 at the end of `in`.
  ssize_t (*copy_range)(int in, int out, size_t len);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*close)(int fd);
  void (*sleep_ms)(int ms);
  // Puts the file's data on the disk (fsync).
  int (*sync)(int fd);
  // unlinkat: the walks by folder descriptor delete through it.
  int (*unlink_at)(int dirfd, const char* name, int flags);
};

// The table in use, and the one that calls the system directly.
extern OsFsCalls os_fs_calls;
const OsFsCalls& os_fs_system_calls();

}  // namespace pk
