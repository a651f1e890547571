// POSIX back end of the file-system services: stat, chmod, rename (with a
// copy between file systems) and readdir. The calls Linux has and the web
// build's C library lacks (an in-kernel copy, a rename that never replaces)
// are in fs_kernel_posix.cpp and fs_kernel_web.cpp.
#include "pelikram/os/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/containers/vector.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/os/replace_file.h"
#include "pelikram/os/temp_names.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/cstring_glue.h"
#include "pelikram/text/strutil.h"

namespace pk {

namespace {

ssize_t sys_read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t sys_write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
int sys_rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }
int sys_unlink(const char* path) { return ::unlink(path); }
int sys_close(int fd) { return ::close(fd); }
void sys_sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int sys_sync(int fd) { return ::fsync(fd); }
int sys_unlink_at(int dirfd, const char* name, int flags) { return ::unlinkat(dirfd, name, flags); }

const OsFsCalls kSystemCalls = {sys_read,  sys_write,    os_copy_range, sys_rename,   sys_unlink,
                                sys_close, sys_sleep_ms, sys_sync,      sys_unlink_at};

// Writes all of buf; 0 or an errno value.
int write_all(int out, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = os_fs_calls.write(out, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Copies the rest of `in` to `out`: inside the kernel where it can, through
// a buffer otherwise (and when the kernel reports an empty source, as it does
// for files whose size it does not know). 0 or an errno value.
int copy_bytes(int in, int out) {
  bool copied = false;
  for (;;) {
    ssize_t n = os_fs_calls.copy_range(in, out, size_t{1} << 30);
    if (n > 0) {
      copied = true;
      continue;
    }
    if (n == 0 && copied) return 0;
    if (n == 0) break;
    if (errno == EINTR) continue;
    bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                       errno == EOPNOTSUPP || errno == EPERM || errno == ETXTBSY;
    if (copied || !unsupported) return errno;
    break;
  }
  constexpr size_t kBuffer = size_t{1} << 20;
  std::unique_ptr<char[]> buf(new char[kBuffer]);
  for (;;) {
    ssize_t n = os_fs_calls.read(in, buf.get(), kBuffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (int err = write_all(out, buf.get(), static_cast<size_t>(n))) return err;
  }
}

// Why `target` may not be replaced by a copy (0 when it may, or when it does
// not exist): a directory, a special file or a read-only file stays.
int replace_refusal(const std::string& target) {
  struct stat st;
  if (stat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (!(st.st_mode & S_IWUSR)) return EACCES;
  return 0;
}

// Copies the open regular file `in` over `destination` in one replacement.
// Permission bits and modification time follow the source as far as the
// file system allows. 0 or an errno value; on failure nothing is left
// behind and the destination is untouched.
int replace_with_copy(int in, const struct stat& source, const char* destination) {
  // stat follows a link, so this is the refusal of the file it leads to.
  if (int err = replace_refusal(destination)) return err;
  FileReplacement out;
  if (int err = out.open(destination, false)) return err;
  if (int err = copy_bytes(in, out.fd())) return err;
  // Attributes are carried over where the file system keeps them.
  (void)fchmod(out.fd(), source.st_mode & 0777);
  const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  (void)futimens(out.fd(), times);
  return out.commit();
}

// Copies SOURCE over DESTINATION; 0 or an errno value.
int copy_file(const char* source, const char* destination) {
  if (!source || !destination) return EINVAL;
  int in = open(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return errno;
  struct stat st;
  int err = 0;
  if (fstat(in, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  else if (!S_ISREG(st.st_mode))
    err = EINVAL;
  else
    err = replace_with_copy(in, st, destination);
  ::close(in);
  return err;
}

// One move: a rename, or between file systems a complete copy followed by
// the removal of the source. 0 or an errno value.
int move_file(const char* source, const char* destination) {
  if (os_is_readonly_file(destination)) return EACCES;
  const int err = os_fs_calls.rename(source, destination);
  if (!err) return 0;
  struct stat st;
  if (err != EXDEV || lstat(source, &st) != 0 || !S_ISREG(st.st_mode)) return err;
  if (int copy_err = copy_file(source, destination)) return copy_err;
  // The copy is complete and closed: only now may the source go. A move is
  // not a deletion, so a read-only source moves like any other.
  if (os_fs_calls.unlink(source) != 0)
    DEBUGERROR(strprintf(" ...but DeleteFile(%s) failed: %s", source, win_error_str(errno)));
  return 0;
}

}  // namespace

OsFsCalls os_fs_calls = kSystemCalls;
const OsFsCalls& os_fs_system_calls() { return kSystemCalls; }

bool os_is_full_path(const char* path) { return path && path[0] == '/'; }

bool os_is_readonly_file(const char* path) {
  struct stat st;
  return path && lstat(path, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

namespace {

// The deletion rule: no folder, no read-only file, no name the system
// cannot take. DIRFD is AT_FDCWD for a path. 0 or -1 with errno.
int delete_at(int dirfd, const std::string& name) {
  struct stat st;
  if (has_nul(name)) {
    errno = EINVAL;
    return -1;
  }
  if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    errno = EACCES;
    return -1;
  }
  if (dirfd == AT_FDCWD) return os_fs_calls.unlink(name.c_str());
  return os_fs_calls.unlink_at(dirfd, name.c_str(), 0);
}

}  // namespace

int os_delete_file(const std::string& path) { return delete_at(AT_FDCWD, path); }

// ---- Walks by folder descriptor ----

OsDir::~OsDir() { close(); }

OsDir::OsDir(OsDir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

OsDir& OsDir::operator=(OsDir&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void OsDir::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int OsDir::open(const std::string& path) { return open_at(AT_FDCWD, path); }

int OsDir::open_sub(const OsDir& parent, const std::string& name) {
  if (name.find('/') != std::string::npos) return EINVAL;
  return open_at(parent.fd_, name);
}

int OsDir::open_at(int dirfd, const std::string& name) {
  close();
  if (name.empty() || has_nul(name)) return EINVAL;
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

std::vector<OsDir::Entry> OsDir::entries() const {
  std::vector<Entry> out;
  int dup_fd = fd_ >= 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
  DIR* d = dup_fd >= 0 ? fdopendir(dup_fd) : nullptr;
  if (!d) {
    if (dup_fd >= 0) ::close(dup_fd);
    return out;
  }
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    struct stat st;
    if (fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    Entry entry;
    entry.name = e->d_name;
    entry.is_link = S_ISLNK(st.st_mode);
    entry.is_dir = S_ISDIR(st.st_mode);
    out.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

int OsDir::delete_file(const std::string& name) const {
  if (name.find('/') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  return delete_at(fd_, name);
}

int OsDir::remove_sub(const std::string& name) const {
  if (name.empty() || has_nul(name) || name.find('/') != std::string::npos) return EINVAL;
  return os_fs_calls.unlink_at(fd_, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

namespace {

bool plain_name(const std::string& name) {
  return !name.empty() && !has_nul(name) && name.find('/') == std::string::npos;
}

}  // namespace

int OsDir::copy_file_to(const std::string& name, const OsDir& to, const std::string& to_name,
                        bool writeable) const {
  if (!plain_name(name) || !plain_name(to_name)) return EINVAL;
  int in = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return errno;
  struct stat st;
  int err = fstat(in, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  int out = -1;
  if (!err) {
    out = ::openat(to.fd_, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600);
    if (out < 0) err = errno;
  }
  if (!err) err = copy_bytes(in, out);
  if (!err) {
    (void)fchmod(out, (st.st_mode & 0777) | (writeable ? S_IWUSR : 0));
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    (void)futimens(out, times);
  }
  if (out >= 0 && os_fs_calls.close(out) != 0 && !err) err = errno;
  if (err && out >= 0) ::unlinkat(to.fd_, to_name.c_str(), 0);
  ::close(in);
  return err;
}

int OsDir::copy_link_to(const std::string& name, const OsDir& to,
                        const std::string& to_name) const {
  if (!plain_name(name) || !plain_name(to_name)) return EINVAL;
  std::string target(PATH_MAX + 1, '\0');
  ssize_t n = readlinkat(fd_, name.c_str(), target.data(), target.size() - 1);
  if (n < 0) return errno;
  target.resize(static_cast<size_t>(n));
  return symlinkat(target.c_str(), to.fd_, to_name.c_str()) == 0 ? 0 : errno;
}

int OsDir::make_sub(const std::string& name) const {
  if (!plain_name(name)) return EINVAL;
  return ::mkdirat(fd_, name.c_str(), 0777) == 0 ? 0 : errno;
}

bool OsDir::may_write() const {
  return fd_ >= 0 && faccessat(fd_, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

bool OsDir::is_readonly_file(const std::string& name) const {
  struct stat st;
  return fd_ >= 0 && !has_nul(name) && fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

const char kOsPathSeparators[] = "/";
const int kOsInvalidArgument = EINVAL;
const int kOsNotSameDevice = EXDEV;

FileTypeEnum os_query_file_type(const std::string& name, int* err) {
  struct stat st;
  *err = has_nul(name) ? EINVAL : stat(name.c_str(), &st) != 0 ? errno : 0;
  if (*err) return *err == ENOENT || *err == ENOTDIR ? fileTypeNonexistent : fileTypeError;
  if (S_ISDIR(st.st_mode)) return fileTypeDirectory;
  if (S_ISREG(st.st_mode)) return fileTypeFile;
  return fileTypeOther;
}

int os_change_readonly(const std::string& name, bool readonly, bool* at_read) {
  struct stat st;
  *at_read = true;
  if (has_nul(name)) return EINVAL;
  if (stat(name.c_str(), &st) != 0) return errno;
  *at_read = false;
  mode_t mode = st.st_mode & 07777;
  mode = readonly ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
  return chmod(name.c_str(), mode) == 0 ? 0 : errno;
}

int os_copy_file(const char* source, const char* destination) {
  return copy_file(source, destination);
}

int os_move_file(const char* source, const char* destination) {
  return move_file(source, destination);
}

int os_delete_moved_source(const char* source) {
  return os_delete_file(source) == 0 ? 0 : errno;
}

std::vector<OsListEntry> os_list_folder(const std::string& dir) {
  std::vector<OsListEntry> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  const std::string prefix = dir.back() == '/' ? dir : dir + '/';
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
    OsListEntry entry;
    entry.name = name;
    entry.hidden = name[0] == '.';
    entry.is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      entry.is_dir = stat((prefix + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
  closedir(d);
  return out;
}

int64_t get_filesize(const char* filename) {
  if (!filename) return -1;
  int fd = open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  int64_t size = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
  ::close(fd);
  return size;
}

}  // namespace pk
