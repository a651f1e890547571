// Windows identity of two names: the same volume serial number and file
// index, read from handles opened without any access (so that files open
// elsewhere, and folders, can be compared too).
#include <windows.h>

#include "pelikram/os/os_files.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

bool identity_of(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  if (has_nul(path)) return false;
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info);
  CloseHandle(h);
  return ok;
}

}  // namespace

bool os_same_file(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identity_of(a, &ia) || !identity_of(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace pk
