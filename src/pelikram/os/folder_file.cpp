// POSIX back end of writing inside a folder: openat, renameat, unlinkat.
#include "pelikram/os/folder_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pelikram/os/temp_names.h"

namespace pk {

namespace {

// ".<name>.<8 random characters>.tmp", the library's one temporary-name
// form (os/temp_names.h): a left-over file says whose it is, and ".tmp"
// files are never lumped.
std::string temp_name(const std::string& name) {
  // The name is cut to 64 bytes so that a long one still leaves room for the additions: at most 1
  // + 64 + 1 + 8 + 4 = 78 bytes.
  return "." + name.substr(0, 64) + "." + os_random_chars(8) + ".tmp";
}

// A zero byte is refused because c_str() would end the name there, and the system would see
// another name than the one checked.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

FolderFile::~FolderFile() { abandon(); }

int FolderFile::open(const std::string& folder, const std::string& name) {
  abandon();
  error_ = 0;
  if (!plain_name(name) || folder.find('\0') != std::string::npos) return EINVAL;
  dir_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return errno;
  struct stat st;
  // A link to a folder is not followed here, so it passes and commit replaces the link itself.
  if (fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    abandon();
    return EISDIR;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temp_name(name);
    fd_ = openat(dir_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      // Set only once the file exists, so that abandon never unlinks a name this object did not
      // create.
      temp_ = temp;
      name_ = name;
      return 0;
    }
    if (errno != EEXIST) break;
  }
  // Taken before abandon, whose close and unlinkat may change errno.
  const int err = errno;
  abandon();
  return err;
}

int FolderFile::write(const void* data, size_t len) {
  if (fd_ < 0) return EBADF;
  const char* p = static_cast<const char*>(data);
  // After a failed write, later calls write nothing and return that first error, so the file
  // cannot get a gap.
  while (len > 0 && !error_) {
    ssize_t n = ::write(fd_, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return error_;
}

FILE* FolderFile::open_stream() {
  if (fd_ < 0) {
    errno = EBADF;
    return nullptr;
  }
  // The duplicate shares the file offset with fd_, so the stream goes on where write stopped, and
  // its fclose leaves fd_ open for commit.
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

int FolderFile::commit() {
  if (fd_ < 0) return error_ ? error_ : EBADF;
  int err = error_;
  // Closed before the rename, so that an error first reported by close still keeps the old file.
  if (::close(fd_) != 0 && !err) err = errno;
  fd_ = -1;
  if (!err && renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) err = errno;
  // The temporary name is gone after the rename; clearing it makes the abandon below close the
  // folder without an unlink.
  if (!err) temp_.clear();
  error_ = err;
  abandon();
  return err;
}

void FolderFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Must come before dir_ is closed, since the name is relative to it.
  if (dir_ >= 0 && !temp_.empty()) unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
}

}  // namespace pk
