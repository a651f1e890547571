// Windows back end of the file-system services: GetFileAttributesA and
// SetFileAttributesA, CopyFileA, MoveFileExA, DeleteFileA, FindFirstFileA
// and CreateFileA. The run-time layer's descriptors are the C library's
// (_read, _write, _close); FlushFileBuffers puts a file on the disk.
// An OsDir walks by folder handle (folder_handles_internal.h).
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "pelikram/os/fs.h"
#include "pelikram/os/folder_handles_internal.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/os/replace_file_internal.h"
#include "pelikram/os/temp_names.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

// Sets errno from the thread's last error; answers -1 for the callers.
int fail_with_last_error() {
  // The last error belongs to the thread and the next system call may overwrite it, so callers
  // come here straight after the call that failed.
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
// Defined with the walks below.
int sys_unlink_at_handle(int dirfd, const char* name, int flags);
int sys_unlink_at(int dirfd, const char* name, int flags) { return sys_unlink_at_handle(dirfd, name, flags); }

// The initialisers go by position and must keep the field order of OsFsCalls. sys_close and
// sys_sync have the same signature, so swapping them would still compile.
const OsFsCalls kSystemCalls = {sys_read,  sys_write,    sys_copy_range, sys_rename,   sys_unlink,
                                sys_close, sys_sleep_ms, sys_sync,       sys_unlink_at};

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

// A zero byte would end the name early for the system: "a", zero, "b" would be looked up as "a".
// Such a name is refused with a last error of its own, so callers read GetLastError the same way
// for both kinds of failure.
DWORD attributes_of(const std::string& path) {
  if (has_nul(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return kNoAttributes;
  }
  return GetFileAttributesA(path.c_str());
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Adds a backslash only where DIR does not end in a separator already: "a/" and "x" give "a/x".
std::string join(const std::string& dir, const std::string& name) {
  return !dir.empty() && is_separator(dir.back()) ? dir + name : dir + "\\" + name;
}

// Keeps the separator, so "a/b.txt" gives "a/". For a file in the root of a drive this matters,
// because a drive letter and colon alone mean the current folder of that drive.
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

// A copy, so replacing an entry here leaves kSystemCalls intact for whoever wants the direct calls
// back.
OsFsCalls os_fs_calls = kSystemCalls;
const OsFsCalls& os_fs_system_calls() { return kSystemCalls; }

const char kOsPathSeparators[] = "\\/";
const int kOsInvalidArgument = ERROR_INVALID_PARAMETER;
const int kOsNotSameDevice = ERROR_NOT_SAME_DEVICE;

// Many codes share one errno value, so the way back is not unique. Callers rely on some of the
// groups: copy_file_to, for one, decides by EEXIST whether to delete the destination.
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
    // An unlisted code must not become 0, which callers take as success.
    default: return EIO;
  }
}

FileTypeEnum os_query_file_type(const std::string& name, int* err) {
  const DWORD attrs = attributes_of(name);
  if (attrs == kNoAttributes) {
    const DWORD code = GetLastError();
    *err = static_cast<int>(code);
    // Only these two codes mean that nothing is there. Any other, such as a denied access, is an
    // error, so a file that cannot be examined is not taken for a missing one.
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
  // SetFileAttributesA replaces the whole set, so the bit is changed in the value just read: a
  // hidden file (2) made read-only is written back as 3. Clearing the bit of a file with no other
  // attribute leaves 0.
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
  const std::string prefix = replace_fitting_temp_prefix(destination);
  // No temporary name fits beside a destination this near the path limit:
  // the system's copy straight over it.
  if (prefix.empty()) return CopyFileA(source, destination, FALSE) ? 0 : static_cast<int>(GetLastError());
  std::string temp;
  int fd = os_create_temp_file(folder_of(prefix), base_of(prefix), ".tmp", &temp);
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
  // Success, being 0, returns here too; only a move between volumes goes on to the call that may
  // copy.
  if (err != ERROR_NOT_SAME_DEVICE) return err;
  if (MoveFileExA(source, destination, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)) return 0;
  return static_cast<int>(GetLastError());
}

int os_delete_moved_source(const char* source) {
  return DeleteFileA(source) ? 0 : static_cast<int>(GetLastError());
}

int os_rename_no_replace(const std::string& from, const std::string& to) {
  // With no flags an existing target makes the call fail, and os_errno_of turns that into EEXIST.
  // The test and the rename are one call, so nothing can take the name in between.
  if (MoveFileExA(from.c_str(), to.c_str(), 0)) return 0;
  return os_errno_of(GetLastError());
}

std::vector<OsListEntry> os_list_folder(const std::string& dir) {
  std::vector<OsListEntry> out;
  WIN32_FIND_DATAA data;
  // The first entry arrives with the handle, hence the loop that tests at its end. A "continue" in
  // it still runs FindNextFileA, so skipping "." moves on.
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
    // A link to a folder carries this attribute as well and counts as a folder here, whereas
    // OsDir::entries reports it as a link only.
    entry.is_dir = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    out.push_back(std::move(entry));
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return out;
}

int64_t get_filesize(const char* filename) {
  if (!filename) return -1;
  // The sharing flags let the size be read while another program has the file open for writing. A
  // folder cannot be opened with these flags and gives -1.
  HANDLE h = CreateFileA(filename, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int64_t size = -1;
  if (GetFileType(h) == FILE_TYPE_DISK) {
    DWORD high = 0;
    // INVALID_FILE_SIZE is also a valid low half, as for a file of 4294967295 bytes. Only the last
    // error tells the two apart, so it is cleared first.
    SetLastError(NO_ERROR);
    // The halves are joined in 64 bits: high 1 and low 5 make 4294967301.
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

// False as well when the attributes cannot be read, so os_move_file goes ahead with a destination
// that does not exist yet. A read-only folder does not count as a read-only file.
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
  // Tested before the read-only attribute, so a read-only folder answers EISDIR and not EACCES.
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

// ---- Walks by folder handle ----

namespace {

constexpr DWORD kNotFollowed = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

// Attributes a copy takes over from its source, as CopyFileA does.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE handle_of_dirfd(int dirfd) { return LongToHandle(dirfd); }
int dirfd_of(void* handle) { return HandleToLong(handle); }

// Copies the bytes of FROM into TO, both open; 0 or the code.
DWORD copy_bytes(HANDLE from, HANDLE to) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return GetLastError();
    if (got == 0) return 0;
    DWORD put = 0;
    if (!WriteFile(to, buf.data(), got, &put, nullptr)) return GetLastError();
    if (put != got) return ERROR_WRITE_FAULT;
  }
}

// The copy's last-write time and attributes, those of its source.
DWORD finish_copy(HANDLE to, const BY_HANDLE_FILE_INFORMATION& from, bool writeable) {
  FILE_BASIC_INFO basic{};  // zero times are left as they are
  basic.LastWriteTime.LowPart = from.ftLastWriteTime.dwLowDateTime;
  basic.LastWriteTime.HighPart = static_cast<LONG>(from.ftLastWriteTime.dwHighDateTime);
  DWORD attrs = from.dwFileAttributes & kCopiedAttributes;
  if (writeable) attrs &= ~DWORD{FILE_ATTRIBUTE_READONLY};
  basic.FileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic) ? 0 : GetLastError();
}

// Deletes NAME inside the folder whose handle DIRFD carries: a file or a
// reparse point itself (never what it leads to); with FLAGS an empty
// folder. A folder without FLAGS is refused with EISDIR, a read-only file
// with EACCES.
int sys_unlink_at_handle(int dirfd, const char* name, int flags) {
  DWORD err = 0;
  HANDLE h = open_relative(handle_of_dirfd(dirfd), name ? name : "", DELETE | FILE_READ_ATTRIBUTES,
                           RelOpen::kExisting, RelKind::kAny, 0, &err);
  if (h == INVALID_HANDLE_VALUE) {
    errno = os_errno_of(err);
    return -1;
  }
  const DWORD attrs = handle_attributes(h);
  const bool link = attrs != kNoAttributes && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  const bool folder = attrs != kNoAttributes && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  int code = 0;
  if (attrs == kNoAttributes) code = os_errno_of(GetLastError());
  else if (!flags && folder && !link) code = EISDIR;
  else if (flags && !folder) code = ENOTDIR;
  else if (!flags && !link && (attrs & FILE_ATTRIBUTE_READONLY)) code = EACCES;
  else code = os_errno_of(delete_by_handle(h));
  CloseHandle(h);
  errno = code;
  return code ? -1 : 0;
}

}  // namespace

OsDir::~OsDir() { close(); }

OsDir::OsDir(OsDir&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.path_.clear();
  other.handle_ = nullptr;
}

OsDir& OsDir::operator=(OsDir&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.path_.clear();
    other.handle_ = nullptr;
  }
  return *this;
}

void OsDir::close() {
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
  path_.clear();
}

int OsDir::open(const std::string& path) {
  close();
  if (path.empty() || has_nul(path)) return EINVAL;
  DWORD err = 0;
  HANDLE h = open_walk_folder(path, true, &err);
  if (h == INVALID_HANDLE_VALUE) return err == ERROR_CANT_ACCESS_FILE ? ELOOP : os_errno_of(err);
  handle_ = h;
  path_ = path;
  return 0;
}

int OsDir::open_sub(const OsDir& parent, const std::string& name) {
  close();
  if (!plain_name(name) || !parent.handle_) return EINVAL;
  DWORD err = 0;
  HANDLE h = open_relative(parent.handle_, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                           RelOpen::kExisting, RelKind::kAny, 0, &err);
  if (h == INVALID_HANDLE_VALUE) return os_errno_of(err);
  const DWORD attrs = handle_attributes(h);
  int code = 0;
  if (attrs == kNoAttributes) code = os_errno_of(GetLastError());
  else if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) code = ELOOP;
  else if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) code = ENOTDIR;
  if (code) {
    CloseHandle(h);
    return code;
  }
  handle_ = h;
  path_ = join(parent.path_, name);
  return 0;
}

int OsDir::open_at(int, const std::string&) { return ENOSYS; }

std::vector<OsDir::Entry> OsDir::entries() const {
  std::vector<Entry> out;
  std::vector<RelEntry> listed;
  DWORD err = 0;
  if (!handle_ || !list_folder_handle(handle_, &listed, &err)) return out;
  for (const RelEntry& e : listed) {
    Entry entry;
    entry.name = e.name;
    entry.is_link = e.attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    entry.is_dir = !entry.is_link && (e.attributes & FILE_ATTRIBUTE_DIRECTORY);
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

int OsDir::delete_file(const std::string& name) const {
  if (!plain_name(name) || !handle_) {
    errno = EINVAL;
    return -1;
  }
  return os_fs_calls.unlink_at(dirfd_of(handle_), name.c_str(), 0);
}

int OsDir::remove_sub(const std::string& name) const {
  if (!plain_name(name) || !handle_) return EINVAL;
  return os_fs_calls.unlink_at(dirfd_of(handle_), name.c_str(), 1) == 0 ? 0 : errno;
}

int OsDir::copy_file_to(const std::string& name, const OsDir& to, const std::string& to_name,
                        bool writeable) const {
  if (!plain_name(name) || !plain_name(to_name) || !handle_ || !to.handle_) return EINVAL;
  DWORD err = 0;
  HANDLE from = open_relative(handle_, name, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                              RelOpen::kExisting, RelKind::kAny, 0, &err);
  if (from == INVALID_HANDLE_VALUE) return os_errno_of(err);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(from, &info)) err = GetLastError();
  else if ((info.dwFileAttributes & kNotFollowed) || GetFileType(from) != FILE_TYPE_DISK) err = ERROR_INVALID_PARAMETER;
  HANDLE dest = INVALID_HANDLE_VALUE;
  // Made new: fails when anything holds the name.
  if (!err)
    dest = open_relative(to.handle_, to_name, GENERIC_WRITE | DELETE, RelOpen::kNew, RelKind::kFile,
                         FILE_ATTRIBUTE_NORMAL, &err);
  if (dest != INVALID_HANDLE_VALUE) {
    err = copy_bytes(from, dest);
    if (!err) err = finish_copy(dest, info, writeable);
    if (err) delete_by_handle(dest);  // a failed copy leaves nothing
    CloseHandle(dest);
  }
  CloseHandle(from);
  return os_errno_of(err);
}

int OsDir::copy_link_to(const std::string&, const OsDir&, const std::string&) const {
  return ENOSYS;
}

int OsDir::make_sub(const std::string& name) const {
  if (!plain_name(name) || !handle_) return EINVAL;
  DWORD err = 0;
  HANDLE h = open_relative(handle_, name, FILE_LIST_DIRECTORY, RelOpen::kNew, RelKind::kFolder, 0, &err);
  if (h == INVALID_HANDLE_VALUE) return os_errno_of(err);
  CloseHandle(h);
  return 0;
}

bool OsDir::may_write() const { return !path_.empty() && _access(path_.c_str(), 2) == 0; }

bool OsDir::is_readonly_file(const std::string& name) const {
  if (!plain_name(name) || !handle_) return false;
  DWORD err = 0;
  HANDLE h = open_relative(handle_, name, FILE_READ_ATTRIBUTES, RelOpen::kExisting, RelKind::kAny, 0, &err);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD attrs = handle_attributes(h);
  CloseHandle(h);
  return attrs != kNoAttributes && !(attrs & kNotFollowed) && (attrs & FILE_ATTRIBUTE_READONLY);
}

}  // namespace pk
