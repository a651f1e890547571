// The test helpers' system calls on Windows.
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "support/sys.h"

namespace pk_test {

void set_env(const char* name, const char* value) {
  // _putenv_s with an empty value removes the variable.
  _putenv_s(name, value ? value : "");
}

std::string make_temp_dir() {
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPath failed");
  std::string dir(base, n);
  if (dir.back() == '\\') dir.pop_back();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const unsigned salt = static_cast<unsigned>(GetTickCount64()) * 2654435761u ^
                          GetCurrentProcessId() * 40503u ^ attempt;
    std::string path = dir + "\\pktest." + std::to_string(salt % 1000000u);
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectory failed");
}

std::string read_file_plain(const std::string& path) {
  std::string bytes;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char buf[65536];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
  CloseHandle(h);
  return bytes;
}

const int kSysNotFound = ERROR_FILE_NOT_FOUND;
const int kSysAccessDenied = ERROR_ACCESS_DENIED;

bool set_readonly(const std::string& path, bool readonly) {
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  attrs = readonly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return SetFileAttributesA(path.c_str(), attrs ? attrs : FILE_ATTRIBUTE_NORMAL);
}

}  // namespace pk_test
