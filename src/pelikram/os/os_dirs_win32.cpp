// Windows back end of the directory services. Symbolic links are reparse
// points.
#include <direct.h>
#include <windows.h>

#include <cctype>
#include <cerrno>

#include "pelikram/os/os_dirs.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

bool bad_name(const std::string& path) { return has_nul(path); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

// "\", "C:\", "C:/" and the like: a drive's root, never a link on Windows.
// Wine shows a drive mapped to a Unix folder (Z:\ for "/") as a reparse
// point, because its drive entry is a Unix link.
bool is_drive_root(const std::string& path) {
  size_t i = 0;
  if (path.size() >= 2 && path[1] == ':' && isalpha(static_cast<unsigned char>(path[0]))) i = 2;
  else if (path.empty() || !is_separator(path[0])) return false;
  if (i == path.size()) return false;  // "C:" is the current folder of the drive
  while (i < path.size() && is_separator(path[i])) ++i;
  return i == path.size();
}

}  // namespace

std::string os_current_dir() {
  DWORD n = GetCurrentDirectoryA(0, nullptr);
  if (n == 0) return "";
  std::string buf(n, '\0');
  n = GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data());
  if (n == 0 || n >= buf.size()) return "";
  buf.resize(n);
  return buf;
}

std::string os_exe_dir() {
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    if (buf.size() > (1u << 16)) return "";
    buf.resize(buf.size() * 2);
  }
  size_t sep = buf.find_last_of("\\/");
  if (sep == std::string::npos) return "";
  return buf.substr(0, sep);
}

int64_t os_entry_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (bad_name(path) || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
    return -1;
  return static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

bool os_is_symlink(const std::string& path) {
  if (bad_name(path) || is_drive_root(path)) return false;
  DWORD attrs = GetFileAttributesA(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

int os_make_dir(const std::string& path, unsigned) {
  if (bad_name(path)) return EINVAL;
  return _mkdir(path.c_str()) == 0 ? 0 : errno;
}

// A new directory in the user's own tree inherits an access list that
// lets only the user (and administrators) in.
int os_make_private_dir(const std::string& path) {
  if (bad_name(path)) return EINVAL;
  return _mkdir(path.c_str()) == 0 ? 0 : errno;
}

int os_remove_dir(const std::string& path) {
  if (bad_name(path)) return EINVAL;
  if (os_is_symlink(path)) return ENOTDIR;
  return _rmdir(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace pk
