// Small text files read with plain system calls.
#include <windows.h>

#include "pelikram/os/textfile.h"

namespace pk {

// Reads a file in blocks of up to 4096 bytes until a read fails or returns nothing, sharing it so
// that other processes may keep writing to it.
std::string os_read_text_file(const std::string& path) {
  std::string bytes;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char buf[4096];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
  CloseHandle(h);
  return bytes;
}

}  // namespace pk
