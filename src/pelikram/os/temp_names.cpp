// POSIX back end of temporary names: getrandom, O_EXCL and mkdir.
#include "pelikram/os/temp_names.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pelikram/os/os_dirs.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

constexpr int kAttempts = 100;
constexpr size_t kRandomChars = 8;

std::string in_dir(const std::string& dir, const std::string& name) {
  std::string path = dir.empty() ? "." : dir;
  if (path.back() != '/') path += '/';
  return path + name;
}

}  // namespace

void os_random_bytes(void* out, size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  while (len > 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      perror("getrandom");
      abort();
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
}

std::string os_random_chars(size_t count) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  unsigned char bytes[64];
  while (out.size() < count) {
    // One draw for the whole name as a rule; bytes of 248 and above are
    // dropped (248 = 4 * 62: no bias) and another draw fills the gap.
    const size_t want = std::min(sizeof bytes, count - out.size() + 8);
    os_random_bytes(bytes, want);
    for (size_t i = 0; i < want && out.size() < count; ++i)
      if (bytes[i] < 248) out += kChars[bytes[i] % 62];
  }
  return out;
}

int os_create_temp_file_at(int dirfd, const std::string& prefix, const std::string& suffix,
                           std::string* name) {
  if (has_nul(prefix) || has_nul(suffix)) {
    errno = EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = prefix + os_random_chars(kRandomChars) + suffix;
    int fd = openat(dirfd, candidate.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int os_create_temp_file(const std::string& dir, const std::string& prefix,
                        const std::string& suffix, std::string* path) {
  return os_create_temp_file_at(AT_FDCWD, in_dir(dir, prefix), suffix, path);
}

int os_create_temp_dir(const std::string& parent, const std::string& prefix,
                       const std::string& suffix, std::string* path) {
  int err = EEXIST;
  for (int attempt = 0; attempt < kAttempts && err == EEXIST; ++attempt) {
    *path = in_dir(parent, prefix + os_random_chars(kRandomChars) + suffix);
    if (has_nul(*path)) return EINVAL;
    err = os_make_private_dir(*path);
  }
  return err;
}

}  // namespace pk
