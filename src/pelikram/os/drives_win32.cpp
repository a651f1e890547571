// Drives as the system's logical drives, labels and media from the volume
// information, removability from the drive type.
#include <windows.h>

#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/os/drives.h"

namespace pk {

namespace {

// A query of a drive without a medium must fail quietly, not ask the user
// to insert a disk.
class NoCriticalErrorBox {
 public:
  NoCriticalErrorBox() : old_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
  ~NoCriticalErrorBox() { SetErrorMode(old_); }

 private:
  UINT old_;
};

}  // namespace

int32_t drivelist(RArray<std::string>& DRIVES) {
  char buf[1000] = {};
  DWORD len = GetLogicalDriveStringsA(999, buf);
  if (len == 0 || len > 999) return 0;
  int32_t count = 0;
  for (const char* p = buf; *p && p < buf + len; p += strlen(p) + 1) {
    if (count < DRIVES.lb() || count > DRIVES.ub()) break;
    DRIVES[count++] = p;
  }
  return count;
}

std::string drivelabel(const std::string& DRIVE) {
  NoCriticalErrorBox quiet;
  char label[256] = {};
  if (!GetVolumeInformationA(DRIVE.c_str(), label, 255, nullptr, nullptr, nullptr, nullptr, 0))
    return "<not ready>";
  return label;
}

int32_t isremovable(const std::string& DRIVE) {
  return yes_no(GetDriveTypeA(DRIVE.c_str()) == DRIVE_REMOVABLE);
}

int32_t hasmedia(const std::string& DRIVE) {
  NoCriticalErrorBox quiet;
  return GetVolumeInformationA(DRIVE.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)
             ? 1
             : 0;
}

}  // namespace pk
