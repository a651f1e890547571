// POSIX back end of the directory services.
#include "pelikram/os/os_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

// A name the system cannot take (it holds a zero byte) names nothing.
bool bad_name(const std::string& path) { return has_nul(path); }

}  // namespace

std::string os_current_dir() {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      buf.resize(buf.find('\0'));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 2);
  }
}

std::string os_exe_dir() {
  std::string buf(PATH_MAX + 1, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : buf.substr(0, slash);
}

int64_t os_entry_size(const std::string& path) {
  struct stat st;
  if (bad_name(path) || lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool os_is_symlink(const std::string& path) {
  struct stat st;
  return !bad_name(path) && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int os_make_dir(const std::string& path, unsigned mode) {
  if (bad_name(path)) return EINVAL;
  return mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int os_make_private_dir(const std::string& path) {
  if (bad_name(path)) return EINVAL;
  if (mkdir(path.c_str(), 0700) != 0) return errno;
  // The umask may have taken bits away; this directory is ours to set.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700)
    chmod(path.c_str(), 0700);
  return 0;
}

int os_remove_dir(const std::string& path) {
  if (bad_name(path)) return EINVAL;
  if (os_is_symlink(path)) return ENOTDIR;
  return rmdir(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace pk
