// Windows back end of file replacement: the temporary file made with
// _O_EXCL under a random name beside the target, FlushFileBuffers (through
// the call table's sync) and MoveFileExA with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH, which returns once the new name is on the disk.
// The folder form works through the folder's handle: the temporary file is
// made relative to it and renamed or removed by its own handle.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "pelikram/os/folder_handles_internal.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/os/replace_file.h"
#include "pelikram/os/replace_file_internal.h"
#include "pelikram/os/temp_names.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

// Attributes a replaced file passes on to its successor.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The longest full path the system's ANSI calls take (MAX_PATH less its
// zero), and what a temporary name adds after its prefix: eight random
// characters and ".tmp".
constexpr size_t kPathLimit = MAX_PATH - 1;
constexpr size_t kTempTail = 8 + 4;

// True for a device ("NUL", "CON", a serial port) or a pipe: what is there
// is no file on a disk, whatever its attributes say (Wine gives none).
bool is_device(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

std::string base_of(const std::string& path) {
  const size_t sep = path.find_last_of(kOsPathSeparators);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The attributes of NAME in the open folder DIR, not following a link;
// kNoAttributes when it cannot be opened (or is not there).
DWORD relative_attributes(HANDLE dir, const std::string& name) {
  DWORD err = 0;
  HANDLE h = open_relative(dir, name, FILE_READ_ATTRIBUTES, RelOpen::kExisting, RelKind::kAny, 0, &err);
  if (h == INVALID_HANDLE_VALUE) return kNoAttributes;
  const DWORD attrs = handle_attributes(h);
  CloseHandle(h);
  return attrs;
}

// A temporary file made in an open folder: its own handle (for the rename
// and the removal), a descriptor over a second handle (closed before the
// rename), and its name.
struct TempInFolder {
  HANDLE handle = nullptr;
  int fd = -1;
  std::string name;
};

// Makes PREFIX + eight random characters + ".tmp" new in the open folder
// DIR, drawing another name while one is taken; 0 or an errno value.
int make_temp_in_folder(HANDLE dir, const std::string& prefix, TempInFolder* out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + os_random_chars(8) + ".tmp";
    DWORD err = 0;
    HANDLE h = open_relative(dir, name, GENERIC_WRITE | DELETE, RelOpen::kNew, RelKind::kFile,
                             FILE_ATTRIBUTE_NORMAL, &err);
    if (h == INVALID_HANDLE_VALUE) {
      if (os_errno_of(err) == EEXIST) continue;
      return os_errno_of(err);
    }
    HANDLE second = nullptr;
    int fd = -1;
    if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &second, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
      fd = _open_osfhandle(reinterpret_cast<intptr_t>(second), _O_WRONLY | _O_BINARY);
      if (fd < 0) CloseHandle(second);
    }
    if (fd < 0) {
      delete_by_handle(h);
      CloseHandle(h);
      return EMFILE;
    }
    *out = {h, fd, name};
    return 0;
  }
  return EEXIST;
}

}  // namespace

std::string replace_fitting_temp_prefix(const std::string& path) {
  char full[2 * MAX_PATH];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) return "";
  const size_t sep = path.find_last_of(kOsPathSeparators);
  const size_t name_len = sep == std::string::npos ? path.size() : path.size() - sep - 1;
  if (name_len > n) return "";
  const size_t folder_len = n - name_len;  // with its separator
  const std::string folder = replace_directory_of(path);
  for (const std::string& prefix : {replace_temp_prefix(path), std::string(".")})
    if (folder_len + prefix.size() + kTempTail <= kPathLimit) return replace_in_folder(folder, prefix);
  return "";
}

int FileReplacement::open(const std::string& target, bool may_write_in_place) {
  abandon();
  error_ = 0;
  target_.clear();
  if (target.empty() || has_nul(target)) return EINVAL;
  target_ = target;
  if (is_device(target_)) return may_write_in_place ? open_in_place(false) : EINVAL;
  const DWORD attrs = GetFileAttributesA(target_.c_str());
  const bool exists = attrs != kNoAttributes;
  if (!exists && !missing(GetLastError())) return os_errno_of(GetLastError());
  if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
  if (exists && (attrs & FILE_ATTRIBUTE_DEVICE))
    return may_write_in_place ? open_in_place(false) : EINVAL;
  if (exists && (attrs & FILE_ATTRIBUTE_READONLY)) return EACCES;
  const std::string prefix = replace_fitting_temp_prefix(target_);
  // No temporary name fits beside a target this close to the path limit:
  // written in place, as where no temporary file can be made.
  if (prefix.empty()) return may_write_in_place ? open_in_place(true) : ENAMETOOLONG;
  if (int err = start_temp(prefix)) {
    if (exists && may_write_in_place && err == EACCES) return open_in_place(true);
    return err;
  }
  if (exists && (attrs & kKeptAttributes))
    SetFileAttributesA(temp_.c_str(), attrs & (kKeptAttributes | FILE_ATTRIBUTE_ARCHIVE));
  return 0;
}

int FileReplacement::open_in_folder(const std::string& folder, const std::string& name) {
  abandon();
  error_ = 0;
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      has_nul(name) || has_nul(folder))
    return EINVAL;
  const std::string dir = folder.empty() ? "." : folder;
  DWORD err = 0;
  // The folder itself is the caller's choice, followed if it is a link.
  HANDLE dir_handle = open_walk_folder(dir, false, &err);
  if (dir_handle == INVALID_HANDLE_VALUE) return os_errno_of(err);
  dir_handle_ = dir_handle;
  in_folder_ = true;
  name_ = name;
  target_ = replace_in_folder(dir, name);
  const DWORD attrs = relative_attributes(dir_handle, name);
  const bool folder_there = attrs != kNoAttributes && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
                            !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  const std::string prefix = replace_fitting_temp_prefix(target_);
  TempInFolder temp;
  const int code = folder_there   ? EISDIR
                   : prefix.empty() ? ENAMETOOLONG
                                    : make_temp_in_folder(dir_handle, base_of(prefix), &temp);
  if (code) {
    abandon();
    return code;
  }
  fd_ = temp.fd;
  temp_handle_ = temp.handle;
  temp_ = replace_in_folder(dir, temp.name);
  replace_hold_temp(held_path(), fd_);
  return 0;
}

// Makes the temporary file; PREFIX is a path up to the random characters.
int FileReplacement::start_temp(const std::string& prefix) {
  const size_t sep = prefix.find_last_of(kOsPathSeparators);
  const std::string dir = sep == std::string::npos ? "." : prefix.substr(0, sep + 1);
  const std::string base = sep == std::string::npos ? prefix : prefix.substr(sep + 1);
  std::string temp;
  int fd = os_create_temp_file(dir, base, ".tmp", &temp);
  if (fd < 0) return errno;
  fd_ = fd;
  temp_ = temp;
  replace_hold_temp(held_path(), fd_);
  return 0;
}

std::string FileReplacement::held_path() const { return temp_; }

// Truncating, it also makes a target that is not there yet (one too near
// the path limit for a temporary name).
int FileReplacement::open_in_place(bool truncate) {
  int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT | (truncate ? _O_TRUNC | _O_CREAT : 0);
  int fd = _open(target_.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

FILE* FileReplacement::open_stream() {
  if (fd_ < 0) {
    errno = EBADF;
    return nullptr;
  }
  int dup_fd = _dup(fd_);
  if (dup_fd < 0) return nullptr;
  FILE* stream = _fdopen(dup_fd, "wb");
  if (!stream) {
    int err = errno;
    _close(dup_fd);
    errno = err;
  }
  return stream;
}

// The folder form forces nothing to the disk, as on POSIX.
int FileReplacement::rename_into_place() {
  // A read-only target stays, as on Windows itself (Wine renames over it).
  if (in_folder_) {
    const DWORD attrs = relative_attributes(dir_handle_, name_);
    if (attrs != kNoAttributes && !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        (attrs & FILE_ATTRIBUTE_READONLY))
      return EACCES;
    // Whatever the name holds now, the link included, is replaced.
    return os_errno_of(rename_by_handle(temp_handle_, dir_handle_, name_, true));
  }
  if (os_is_readonly_file(target_.c_str())) return EACCES;
  return os_errno_of(static_cast<unsigned long>(os_fs_calls.rename(temp_.c_str(), target_.c_str())));
}

void FileReplacement::abandon() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    if (temp_handle_) delete_by_handle(temp_handle_);
    else DeleteFileA(temp_.c_str());
    replace_release_temp(held_path());
    temp_.clear();
  }
  if (temp_handle_) CloseHandle(temp_handle_);
  if (dir_handle_) CloseHandle(dir_handle_);
  temp_handle_ = dir_handle_ = nullptr;
  dir_ = -1;
  in_folder_ = false;
}

}  // namespace pk
