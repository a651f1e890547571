// Start-up and identification on POSIX systems.
#include <dlfcn.h>
#include <langinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pelikram/os/sysinfo.h"
#include "pelikram/os/sysinfo_internal.h"
#include "pelikram/os/threads.h"

namespace pk {

uint32_t read_process_image_name(int32_t PID, char* BUF, uint32_t SIZE) {
  if (!BUF || SIZE == 0 || PID <= 0) {
    errno = EINVAL;
    return 0;
  }
  std::string link = "/proc/" + std::to_string(PID) + "/exe";
  char path[4096];
  ssize_t n = readlink(link.c_str(), path, sizeof path);
  if (n < 0) return 0;
  if (static_cast<size_t>(n) >= sizeof path) {
    errno = ENAMETOOLONG;
    return 0;
  }
  size_t len = std::min(static_cast<size_t>(n), static_cast<size_t>(SIZE) - 1);
  memcpy(BUF, path, len);
  BUF[len] = 0;
  return static_cast<uint32_t>(len);
}

void os_plain_standard_streams() {
  // POSIX streams carry bytes as given, and stderr starts unbuffered.
}

void os_init() {
  os_record_main_thread();
  // The process file system stands in for the process-status library: the
  // queries that read it exist only when it is mounted.
  GETPROCESSMEMORYINFO =
      access("/proc/self/status", R_OK) == 0 ? read_process_memory_counters : nullptr;
  char exe[16];
  GETPROCESSIMAGEFILENAMEA =
      readlink("/proc/self/exe", exe, sizeof exe) > 0 ? read_process_image_name : nullptr;
  SHGETSPECIALFOLDERPATHA = read_special_folder;
}

const char* get_wine_version() { return nullptr; }

bool os_system_version(OsVersion* out) {
  struct utsname u;
  if (uname(&u) != 0) return false;
  out->text = std::string(u.sysname) + " " + u.release + " " + u.machine;
  return true;
}

std::string get_windows_runtime_info() {
  return get_windows_version() + ", ANSI codepage: " + nl_langinfo(CODESET);
}

void* dylib_noload(const char* LIBNAME) {
  if (!LIBNAME) return nullptr;
  return dlopen(LIBNAME, RTLD_LAZY | RTLD_NOLOAD);
}

}  // namespace pk
