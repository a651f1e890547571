// The web build's side of fs_kernel_posix.cpp: emscripten's C library has no
// in-kernel copy and no rename that refuses to replace. Its file systems
// (the page's memory, node's files) belong to this one process, which has
// no other thread, so a look before the rename is as good as the kernel's
// check.
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "pelikram/os/fs_internal.h"

namespace pk {

ssize_t os_copy_range(int, int, size_t) {
  errno = ENOSYS;
  return -1;
}

int os_rename_no_replace(const std::string& from, const std::string& to) {
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace pk
