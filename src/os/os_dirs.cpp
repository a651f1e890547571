// POSIX back end of the directory services.
#include "pelikram/os/os_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace pk {

namespace {

// A name the system cannot take (it holds a zero byte) names nothing.
bool bad_name(const std::string& path) { return path.find('\0') != std::string::npos; }

// Expects a mode whose links have already been followed: a symbolic link's own mode would fall
// through to DIRATTR_DEVICE, so classify tests for links first.
int32_t kind_attrs(mode_t mode) {
  if (S_ISDIR(mode)) return DIRATTR_DIRECTORY;
  if (S_ISREG(mode)) return DIRATTR_ARCHIVE;
  return DIRATTR_DEVICE;
}

// The kind of one entry of an open directory: from the entry's type when
// the file system gives it, else from a stat relative to the directory.
void classify(int dirfd, const struct dirent* de, DirEntry* e) {
  unsigned char type = de->d_type;
  if (type == DT_DIR) {
    e->attrs = DIRATTR_DIRECTORY;
  } else if (type == DT_REG) {
    e->attrs = DIRATTR_ARCHIVE;
  } else if (type == DT_CHR || type == DT_BLK || type == DT_FIFO || type == DT_SOCK) {
    e->attrs = DIRATTR_DEVICE;
  } else {
    // DT_LNK and DT_UNKNOWN both end up here; a stat that does not follow links tells them apart.
    struct stat st;
    if (fstatat(dirfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // The entry can vanish between readdir and this call; it is still listed, as a plain file.
      e->attrs = DIRATTR_ARCHIVE;
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      e->is_link = true;
      // A link is what it points to; a dangling one is a plain entry.
      e->attrs = fstatat(dirfd, de->d_name, &st, 0) == 0 ? kind_attrs(st.st_mode)
                                                          : DIRATTR_ARCHIVE;
    } else {
      e->attrs = kind_attrs(st.st_mode);
    }
  }
}

}  // namespace

std::string os_current_dir() {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      buf.resize(buf.find('\0'));
      return buf;
    }
    // Only ERANGE means the buffer was too small. It doubles from 256 bytes, and the last attempt
    // is made with 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 2);
  }
}

std::string os_exe_dir() {
  std::string buf(PATH_MAX + 1, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // readlink writes no terminator, so the length comes from its result alone.
  if (n <= 0) return "";
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.rfind('/');
  if (slash == std::string::npos) return "";
  // For "/tool" the slash is at 0 and substr would give "", which callers read as failure.
  return slash == 0 ? "/" : buf.substr(0, slash);
}

bool os_read_dir(const std::string& dir, std::vector<DirEntry>* out) {
  out->clear();
  if (bad_name(dir)) return false;
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  int fd = dirfd(d);
  while (const struct dirent* de = readdir(d)) {
    const char* n = de->d_name;
    // Only the exact names "." and ".." are skipped; "..a" stays and is marked hidden below.
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    DirEntry e;
    e.name = n;
    classify(fd, de, &e);
    // Must follow classify, which assigns attrs outright. A directory ".x" ends up as 16 + 2 = 18.
    if (n[0] == '.') e.attrs |= DIRATTR_HIDDEN;
    out->push_back(std::move(e));
  }
  closedir(d);
  return true;
}

int64_t os_entry_size(const std::string& path) {
  struct stat st;
  // bad_name runs first because c_str() would end at the zero byte and name a different entry.
  if (bad_name(path) || lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool os_is_readonly(const std::string& path) {
  struct stat st;
  // stat follows links, so a link answers for its target. Mode 0444 gives true, 0644 false.
  if (bad_name(path) || stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0;
}

int os_copy_symlink(const std::string& src, const std::string& dest) {
  if (bad_name(src) || bad_name(dest)) return EINVAL;
  std::string target(PATH_MAX + 1, '\0');
  ssize_t n = readlink(src.c_str(), target.data(), target.size() - 1);
  if (n < 0) return errno;
  target.resize(static_cast<size_t>(n));
  // The target text is copied unresolved, so a relative one is now looked up from the directory of
  // `dest`. An existing `dest` is not replaced; symlink fails with EEXIST.
  return symlink(target.c_str(), dest.c_str()) == 0 ? 0 : errno;
}

bool os_is_symlink(const std::string& path) {
  struct stat st;
  return !bad_name(path) && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int os_make_dir(const std::string& path, unsigned mode) {
  if (bad_name(path)) return EINVAL;
  return mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int os_remove_dir(const std::string& path) {
  if (bad_name(path)) return EINVAL;
  // A link to a directory is refused here, before rmdir is tried.
  if (os_is_symlink(path)) return ENOTDIR;
  return rmdir(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace pk
