// The Linux calls under the POSIX file-system services that the web
// build's C library lacks: the in-kernel copy and the rename that never
// replaces.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "pelikram/os/fs_internal.h"

namespace pk {

ssize_t os_copy_range(int in, int out, size_t len) {
  return ::copy_file_range(in, nullptr, out, nullptr, len, 0);
}

int os_rename_no_replace(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

}  // namespace pk
