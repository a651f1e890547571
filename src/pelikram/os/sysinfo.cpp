// System identification shared by both systems; the start-up and the
// queries are the system's (sysinfo_posix.cpp, sysinfo_win32.cpp).
#include "pelikram/os/sysinfo.h"

#include <atomic>

#include "pelikram/base/boolean.h"
#include "pelikram/os/sysinfo_internal.h"

namespace pk {

FnGetProcessMemoryInfo GETPROCESSMEMORYINFO = nullptr;
FnGetProcessImageFileName GETPROCESSIMAGEFILENAMEA = nullptr;
FnGetSpecialFolderPath SHGETSPECIALFOLDERPATHA = nullptr;

bool (*os_version_call)(OsVersion* out) = os_system_version;

namespace {

constexpr int32_t kNotAsked = -2;
std::atomic<int32_t> g_cached{kNotAsked};

}  // namespace

void reset_windows_9x_cache() { g_cached = kNotAsked; }

int32_t is_windows_9x() {
  int32_t cached = g_cached.load();
  if (cached == kNotAsked) {
    // The system is asked once for its platform id: 0 (Win32s) and 1
    // (Windows 9x) count. A POSIX system, which answers with its uname
    // text, never does, and one that does not answer counts as not 9x
    // either.
    OsVersion v;
    cached =
        os_version_call(&v) && (v.platform == 0 || v.platform == 1) && v.text.empty() ? YES : NO;
    g_cached = cached;
  }
  return cached;
}

std::string get_windows_version() {
  OsVersion v;
  std::string text;
  if (os_version_call(&v)) {
    text = v.text.empty()
               ? windows_version_text(v.platform, v.major, v.minor, v.build, v.service_pack)
               : v.text;
  }
  if (const char* wine = get_wine_version()) text += std::string(" Wine ") + wine;
  return text;
}

std::string windows_version_text(uint32_t PLATFORM, uint32_t MAJOR, uint32_t MINOR, uint32_t BUILD,
                                 const std::string& SERVICE_PACK) {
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

}  // namespace pk
