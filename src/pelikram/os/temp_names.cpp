// Temporary names: the readable prefix, the random characters and the
// retries; the random source and the exclusive creation are the system's
// (temp_names_posix.cpp, temp_names_win32.cpp).
#include "pelikram/os/temp_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pelikram/os/fs_internal.h"
#include "pelikram/os/os_dirs.h"
#include "pelikram/os/temp_names_internal.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

constexpr int kAttempts = 100;
constexpr size_t kRandomChars = 8;

std::string in_dir(const std::string& dir, const std::string& name) {
  std::string path = dir.empty() ? "." : dir;
  if (!std::strchr(kOsPathSeparators, path.back())) path += kOsPathSeparators[0];
  return path + name;
}

}  // namespace

void (*os_random_source)(void* out, size_t len) = os_random_bytes;

std::string os_random_chars(size_t count) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  unsigned char bytes[64];
  while (out.size() < count) {
    // One draw for the whole name as a rule; bytes of 248 and above are
    // dropped (248 = 4 * 62: no bias) and another draw fills the gap.
    const size_t want = std::min(sizeof bytes, count - out.size() + 8);
    os_random_source(bytes, want);
    for (size_t i = 0; i < want && out.size() < count; ++i)
      if (bytes[i] < 248) out += kChars[bytes[i] % 62];
  }
  return out;
}

int os_create_temp_file(const std::string& dir, const std::string& prefix,
                        const std::string& suffix, std::string* path) {
  if (has_nul(dir) || has_nul(prefix) || has_nul(suffix)) {
    errno = EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = in_dir(dir, prefix + os_random_chars(kRandomChars) + suffix);
    int fd = os_open_new_file(candidate);
    if (fd >= 0) {
      *path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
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
