// POSIX back end of temporary names: getentropy and O_EXCL.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pelikram/os/temp_names.h"
#include "pelikram/os/temp_names_internal.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

void os_random_bytes(void* out, size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  // getentropy (glibc's getrandom underneath; the web build's C library
  // has no getrandom) gives at most 256 bytes a call.
  while (len > 0) {
    size_t n = len < 256 ? len : 256;
    if (getentropy(p, n) != 0) {
      perror("getentropy");
      abort();
    }
    p += n;
    len -= n;
  }
}

namespace {

int open_new_at(int dirfd, const std::string& name) {
  return openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

int os_open_new_file(const std::string& path) { return open_new_at(AT_FDCWD, path); }

int os_create_temp_file_at(int dirfd, const std::string& prefix, const std::string& suffix,
                           std::string* name) {
  if (has_nul(prefix) || has_nul(suffix)) {
    errno = EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + os_random_chars(8) + suffix;
    int fd = open_new_at(dirfd, candidate);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    // Only a taken name is worth another draw; a missing folder or refused access would fail
    // again.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace pk
