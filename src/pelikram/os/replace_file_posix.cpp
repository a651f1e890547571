// POSIX back end of file replacement: the temporary file made relative to
// the folder, fchmod/fchown, rename or renameat, fsync of the folder.
#include "pelikram/os/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "pelikram/os/fs_internal.h"
#include "pelikram/os/replace_file_internal.h"
#include "pelikram/os/temp_names.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

// The file a write to PATH changes: PATH itself, or the file its symbolic
// link leads to (a dangling link is replaced itself).
std::string link_destination(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string target = real;
      free(real);
      return target;
    }
  }
  return path;
}

// The process's umask, read without changing it (umask() would, for every
// thread at once).
mode_t current_umask() {
  std::string text;
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  size_t at = text.find("\nUmask:");
  if (at == std::string::npos) return 022;
  return static_cast<mode_t>(strtoul(text.c_str() + at + 7, nullptr, 8) & 0777);
}

// Puts the folder's entries (a rename in it) on the disk. File systems that
// cannot say so are not an error: the data is already safe in the file.
void sync_folder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)os_fs_calls.sync(fd);
  ::close(fd);
}

}  // namespace

int FileReplacement::open(const std::string& target, bool may_write_in_place) {
  abandon();
  error_ = 0;
  target_.clear();
  if (target.empty() || has_nul(target)) return EINVAL;
  target_ = link_destination(target);
  struct stat st;
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (exists && !S_ISREG(st.st_mode)) return may_write_in_place ? open_in_place(false) : EINVAL;
  if (exists && !(st.st_mode & S_IWUSR)) return EACCES;
  const std::string prefix =
      replace_in_folder(replace_directory_of(target_), replace_temp_prefix(target_));
  if (int err = start_temp(prefix)) {
    if (exists && may_write_in_place && (err == EACCES || err == EPERM)) return open_in_place(true);
    return err;
  }
  if (exists) {
    (void)fchown(fd_, st.st_uid, st.st_gid);  // only where the caller may
    (void)fchmod(fd_, st.st_mode & 07777);
  } else {
    (void)fchmod(fd_, 0666 & ~current_umask());
  }
  return 0;
}

int FileReplacement::open_in_folder(const std::string& folder, const std::string& name) {
  abandon();
  error_ = 0;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      has_nul(name) || has_nul(folder))
    return EINVAL;
  const std::string dir = folder.empty() ? "." : folder;
  dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return errno;
  in_folder_ = true;
  name_ = name;
  target_ = dir + "/" + name;
  struct stat st;
  int err = fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
                ? EISDIR
                : start_temp(replace_temp_prefix(name));
  if (err) {
    abandon();
    return err;
  }
  (void)fchmod(fd_, 0666 & ~current_umask());
  return 0;
}

// Makes the temporary file: PREFIX is a path, or in open_in_folder's form a
// name in the folder.
int FileReplacement::start_temp(const std::string& prefix) {
  std::string temp;
  int fd = os_create_temp_file_at(dir_ >= 0 ? dir_ : AT_FDCWD, prefix, ".tmp", &temp);
  if (fd < 0) return errno;
  fd_ = fd;
  temp_ = temp;
  replace_hold_temp(held_path(), fd_);
  return 0;
}

std::string FileReplacement::held_path() const {
  return dir_ >= 0 ? replace_in_folder(replace_directory_of(target_), temp_) : temp_;
}

int FileReplacement::open_in_place(bool truncate) {
  int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (truncate ? O_TRUNC : 0);
  int fd = ::open(target_.c_str(), flags);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

FILE* FileReplacement::open_stream() {
  if (fd_ < 0) {
    errno = EBADF;
    return nullptr;
  }
  int dup_fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return nullptr;
  FILE* stream = fdopen(dup_fd, "wb");
  if (!stream) {
    int err = errno;
    ::close(dup_fd);
    errno = err;
  }
  return stream;
}

int FileReplacement::rename_into_place() {
  if (in_folder_) return renameat(dir_, temp_.c_str(), dir_, name_.c_str()) == 0 ? 0 : errno;
  if (int err = os_fs_calls.rename(temp_.c_str(), target_.c_str())) return err;
  sync_folder(replace_directory_of(target_));
  return 0;
}

void FileReplacement::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    if (dir_ >= 0)
      (void)unlinkat(dir_, temp_.c_str(), 0);
    else
      ::unlink(temp_.c_str());
    replace_release_temp(held_path());
    temp_.clear();
  }
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
  in_folder_ = false;
}

}  // namespace pk
