// Windows back end of the file-system services: GetFileAttributesA and
// SetFileAttributesA, CopyFileA, MoveFileExA, DeleteFileA, FindFirstFileA
// and CreateFileA. The run-time layer's descriptors are the C library's
// (_read, _write, _close); FlushFileBuffers puts a file on the disk.
// Windows has no folder descriptors, so OsDir walks by path.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "pelikram/os/fs.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/os/temp_names.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

// Sets errno from the thread's last error; answers -1 for the callers.
int fail_with_last_error() {
  errno = os_errno_of(GetLastError());
  return -1;
}

ssize_t sys_read(int fd, void* buf, size_t len) {
  return _read(fd, buf, static_cast<unsigned>(std::min<size_t>(len, INT_MAX)));
}
ssize_t sys_write(int fd, const void* buf, size_t len) {
  return _write(fd, buf, static_cast<unsigned>(std::min<size_t>(len, INT_MAX)));
}
// No copy inside the kernel between descriptors: the buffered copy runs.
ssize_t sys_copy_range(int, int, size_t) {
  errno = ENOSYS;
  return -1;
}
// The replacing rename of a finished file: the new name is on the disk
// when the call returns. Between volumes it fails (ERROR_NOT_SAME_DEVICE).
int sys_rename(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  const DWORD err = GetLastError();
  return err ? static_cast<int>(err) : ERROR_GEN_FAILURE;  // a failure is never 0
}
int sys_unlink(const char* path) { return DeleteFileA(path) ? 0 : fail_with_last_error(); }
int sys_close(int fd) { return _close(fd); }
void sys_sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }
int sys_sync(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // A device or a pipe has nothing to put on a disk (EINVAL, as fsync
  // answers for one on POSIX).
  if (GetFileType(h) != FILE_TYPE_DISK) {
    errno = EINVAL;
    return -1;
  }
  return FlushFileBuffers(h) ? 0 : fail_with_last_error();
}
int sys_unlink_at(int, const char*, int) {
  errno = ENOSYS;
  return -1;
}

const OsFsCalls kSystemCalls = {sys_read,  sys_write,    sys_copy_range, sys_rename,   sys_unlink,
                                sys_close, sys_sleep_ms, sys_sync,       sys_unlink_at};

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

DWORD attributes_of(const std::string& path) {
  if (has_nul(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return kNoAttributes;
  }
  return GetFileAttributesA(path.c_str());
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string join(const std::string& dir, const std::string& name) {
  return !dir.empty() && is_separator(dir.back()) ? dir + name : dir + "\\" + name;
}

std::string folder_of(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  return path.substr(0, sep + 1);
}

std::string base_of(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// A name inside a folder: not empty, no separator, no zero byte.
bool plain_name(const std::string& name) {
  return !name.empty() && !has_nul(name) && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

OsFsCalls os_fs_calls = kSystemCalls;
const OsFsCalls& os_fs_system_calls() { return kSystemCalls; }

const char kOsPathSeparators[] = "\\/";
const int kOsInvalidArgument = ERROR_INVALID_PARAMETER;
const int kOsNotSameDevice = ERROR_NOT_SAME_DEVICE;

int os_errno_of(unsigned long code) {
  switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED: return ENOSYS;
    default: return EIO;
  }
}

FileTypeEnum os_query_file_type(const std::string& name, int* err) {
  const DWORD attrs = attributes_of(name);
  if (attrs == kNoAttributes) {
    const DWORD code = GetLastError();
    *err = static_cast<int>(code);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? fileTypeNonexistent
                                                                        : fileTypeError;
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return fileTypeDirectory;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return fileTypeOther;
  return fileTypeFile;
}

int os_change_readonly(const std::string& name, bool readonly, bool* at_read) {
  *at_read = true;
  DWORD attrs = attributes_of(name);
  if (attrs == kNoAttributes) return static_cast<int>(GetLastError());
  *at_read = false;
  attrs = readonly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
  // Plain files take "normal" for no attributes at all.
  if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesA(name.c_str(), attrs) ? 0 : static_cast<int>(GetLastError());
}

// The copy goes to a new temporary file beside the destination and is
// moved over it once complete, so a failed copy leaves the old one.
int os_copy_file(const char* source, const char* destination) {
  if (!source || !destination) return ERROR_INVALID_PARAMETER;
  const DWORD from = attributes_of(source);
  if (from == kNoAttributes) return static_cast<int>(GetLastError());
  if (from & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return ERROR_ACCESS_DENIED;
  const DWORD to = attributes_of(destination);
  if (to != kNoAttributes &&
      (to & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY)))
    return ERROR_ACCESS_DENIED;
  std::string temp;
  int fd = os_create_temp_file(folder_of(destination), "." + base_of(destination).substr(0, 64) + ".",
                               ".tmp", &temp);
  if (fd < 0) {
    return errno == ENOENT   ? ERROR_PATH_NOT_FOUND
           : errno == EACCES ? ERROR_ACCESS_DENIED
                             : ERROR_CANNOT_MAKE;
  }
  _close(fd);
  int err = 0;
  if (!CopyFileA(source, temp.c_str(), FALSE))
    err = static_cast<int>(GetLastError());
  // CopyFileA carries the read-only attribute over; the copy must still be
  // movable into place.
  else if (!SetFileAttributesA(temp.c_str(), FILE_ATTRIBUTE_NORMAL))
    err = static_cast<int>(GetLastError());
  else
    err = os_fs_calls.rename(temp.c_str(), destination);
  if (err) DeleteFileA(temp.c_str());
  else if (from & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesA(destination, from & ~DWORD{FILE_ATTRIBUTE_ARCHIVE});
  return err;
}

// A read-only destination stays, as the system promises (and as Wine, which
// renames with the Unix call, does not check). The rename of the call table
// first; between volumes the system's move that may copy.
int os_move_file(const char* source, const char* destination) {
  if (os_is_readonly_file(destination)) return ERROR_ACCESS_DENIED;
  const int err = os_fs_calls.rename(source, destination);
  if (err != ERROR_NOT_SAME_DEVICE) return err;
  if (MoveFileExA(source, destination, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)) return 0;
  return static_cast<int>(GetLastError());
}

int os_delete_moved_source(const char* source) {
  return DeleteFileA(source) ? 0 : static_cast<int>(GetLastError());
}

int os_rename_no_replace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), 0)) return 0;
  return os_errno_of(GetLastError());
}

std::vector<OsListEntry> os_list_folder(const std::string& dir) {
  std::vector<OsListEntry> out;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(join(dir, "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    const char* name = data.cFileName;
    if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
    OsListEntry entry;
    entry.name = name;
    // Names starting with "." are hidden as on POSIX (the library's own
    // temporary files are such names), besides the attribute.
    entry.hidden = name[0] == '.' || (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
    entry.is_dir = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    out.push_back(std::move(entry));
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return out;
}

int64_t get_filesize(const char* filename) {
  if (!filename) return -1;
  HANDLE h = CreateFileA(filename, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int64_t size = -1;
  if (GetFileType(h) == FILE_TYPE_DISK) {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = GetFileSize(h, &high);
    if (!(low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR))
      size = static_cast<int64_t>((uint64_t{high} << 32) | low);
  }
  CloseHandle(h);
  return size;
}

bool os_is_full_path(const char* path) {
  if (!path || !path[0] || !path[1] || !path[2]) return false;
  if (path[1] == ':' && is_separator(path[2])) return true;
  return is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]);
}

bool os_is_readonly_file(const char* path) {
  if (!path) return false;
  const DWORD attrs = GetFileAttributesA(path);
  return attrs != kNoAttributes &&
         !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) &&
         (attrs & FILE_ATTRIBUTE_READONLY);
}

int os_delete_file(const std::string& path) {
  const DWORD attrs = attributes_of(path);
  if (attrs == kNoAttributes) return fail_with_last_error();
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    errno = EISDIR;
    return -1;
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    errno = EACCES;
    return -1;
  }
  return os_fs_calls.unlink(path.c_str());
}

// ---- Walks by path ----

OsDir::~OsDir() { close(); }

OsDir::OsDir(OsDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

OsDir& OsDir::operator=(OsDir&& other) noexcept {
  if (this != &other) {
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void OsDir::close() { path_.clear(); }

int OsDir::open(const std::string& path) {
  close();
  if (path.empty() || has_nul(path)) return EINVAL;
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == kNoAttributes) return os_errno_of(GetLastError());
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return ELOOP;
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  path_ = path;
  return 0;
}

int OsDir::open_sub(const OsDir& parent, const std::string& name) {
  if (!plain_name(name) || parent.path_.empty()) return EINVAL;
  return open(join(parent.path_, name));
}

int OsDir::open_at(int, const std::string&) { return ENOSYS; }

std::vector<OsDir::Entry> OsDir::entries() const {
  std::vector<Entry> out;
  if (path_.empty()) return out;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(join(path_, "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    if (!strcmp(data.cFileName, ".") || !strcmp(data.cFileName, "..")) continue;
    Entry entry;
    entry.name = data.cFileName;
    entry.is_link = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    entry.is_dir = !entry.is_link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    out.push_back(std::move(entry));
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

int OsDir::delete_file(const std::string& name) const {
  if (!plain_name(name) || path_.empty()) {
    errno = EINVAL;
    return -1;
  }
  return os_delete_file(join(path_, name));
}

int OsDir::remove_sub(const std::string& name) const {
  if (!plain_name(name) || path_.empty()) return EINVAL;
  const std::string sub = join(path_, name);
  const DWORD attrs = GetFileAttributesA(sub.c_str());
  if (attrs != kNoAttributes && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  return RemoveDirectoryA(sub.c_str()) ? 0 : os_errno_of(GetLastError());
}

int OsDir::copy_file_to(const std::string& name, const OsDir& to, const std::string& to_name,
                        bool writeable) const {
  if (!plain_name(name) || !plain_name(to_name) || path_.empty() || to.path_.empty())
    return EINVAL;
  const std::string from = join(path_, name), dest = join(to.path_, to_name);
  const DWORD attrs = GetFileAttributesA(from.c_str());
  if (attrs == kNoAttributes) return os_errno_of(GetLastError());
  if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT))
    return EINVAL;
  // Fails when anything holds the new name; the copy keeps the time.
  if (!CopyFileA(from.c_str(), dest.c_str(), TRUE)) {
    const int err = os_errno_of(GetLastError());
    if (err != EEXIST) DeleteFileA(dest.c_str());
    return err;
  }
  if (writeable && (attrs & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(dest.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return 0;
}

int OsDir::copy_link_to(const std::string&, const OsDir&, const std::string&) const {
  return ENOSYS;
}

int OsDir::make_sub(const std::string& name) const {
  if (!plain_name(name) || path_.empty()) return EINVAL;
  return CreateDirectoryA(join(path_, name).c_str(), nullptr) ? 0 : os_errno_of(GetLastError());
}

bool OsDir::may_write() const { return !path_.empty() && _access(path_.c_str(), 2) == 0; }

bool OsDir::is_readonly_file(const std::string& name) const {
  return plain_name(name) && !path_.empty() && os_is_readonly_file(join(path_, name).c_str());
}

}  // namespace pk
