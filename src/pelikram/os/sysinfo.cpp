// Start-up and identification on POSIX systems.
#include "pelikram/os/sysinfo.h"

#include <dlfcn.h>
#include <langinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/os/sysinfo_internal.h"
#include "pelikram/os/threads.h"

namespace pk {

FnGetProcessMemoryInfo GETPROCESSMEMORYINFO = nullptr;
FnGetProcessImageFileName GETPROCESSIMAGEFILENAMEA = nullptr;
FnGetSpecialFolderPath SHGETSPECIALFOLDERPATHA = nullptr;

int (*os_uname_call)(struct utsname* buf) = ::uname;

namespace {

constexpr int32_t kNotAsked = -2;
std::atomic<int32_t> g_cached{kNotAsked};

}  // namespace

void reset_windows_9x_cache() { g_cached = kNotAsked; }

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

void os_init() {
  os_record_main_thread();
  // The process file system stands in for the process-status library: the
  // queries that read it exist only when it is mounted.
  GETPROCESSMEMORYINFO = access("/proc/self/status", R_OK) == 0 ? read_process_memory_counters : nullptr;
  char exe[16];
  GETPROCESSIMAGEFILENAMEA =
      readlink("/proc/self/exe", exe, sizeof exe) > 0 ? read_process_image_name : nullptr;
  SHGETSPECIALFOLDERPATHA = read_special_folder;
}

int32_t is_windows_9x() {
  int32_t cached = g_cached.load();
  if (cached == kNotAsked) {
    // The system is asked once, as it would be for its platform id; none
    // that answers here is Windows 9x, and one that does not answer counts
    // as not 9x either.
    struct utsname u;
    (void)os_uname_call(&u);
    cached = NO;
    g_cached = cached;
  }
  return cached;
}

const char* get_wine_version() { return nullptr; }

std::string get_windows_version() {
  struct utsname u;
  std::string text;
  if (os_uname_call(&u) == 0) text = std::string(u.sysname) + " " + u.release + " " + u.machine;
  if (const char* wine = get_wine_version()) text += std::string(" Wine ") + wine;
  return text;
}

std::string get_windows_runtime_info() {
  return get_windows_version() + ", ANSI codepage: " + nl_langinfo(CODESET);
}

std::string windows_version_text(uint32_t PLATFORM, uint32_t MAJOR, uint32_t MINOR,
                                 uint32_t BUILD, const std::string& SERVICE_PACK) {
  std::string text = "Windows " + std::to_string(MAJOR) + "." + std::to_string(MINOR) + "." +
                     std::to_string(BUILD);
  const uint64_t code = uint64_t{PLATFORM} * 10000 + uint64_t{MAJOR} * 100 + MINOR;
  struct Name {
    uint64_t from, to;
    const char* name;
  };
  static const Name names[] = {
      {10400, 10400, " (95)"},
      {10410, 10410, " (98)"},
      {10490, 10490, " (ME)"},
      {20000, 20499, " (NT)"},
      {20500, 20500, " (2000)"},
      {20501, 20501, " (XP)"},
      {20502, 20502, " (XP x64/Server 2003)"},
      {20600, 20600, " (Vista/Server 2008)"},
      {20601, 20601, " (7/Server 2008 R2)"},
      {20602, 20602, " (8/Server 2012 or later)"},
  };
  for (const Name& n : names) {
    if (code >= n.from && code <= n.to) {
      text += n.name;
      break;
    }
  }
  // The service-pack field holds at most 128 characters.
  return text + " " + SERVICE_PACK.substr(0, SERVICE_PACK.find('\0')).substr(0, 128);
}

void* dylib_noload(const char* LIBNAME) {
  if (!LIBNAME) return nullptr;
  return dlopen(LIBNAME, RTLD_LAZY | RTLD_NOLOAD);
}

}  // namespace pk
