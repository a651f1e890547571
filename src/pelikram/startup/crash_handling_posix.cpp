// The POSIX side of the crash handling: where the CrashRpt location file
// lives and how the build's system is named.
#include <cstdlib>

#include "pelikram/os/fs.h"
#include "pelikram/startup/crash_handling.h"
#include "pelikram/startup/startup_internal.h"

namespace pk {

std::string crashrpt_location_file() {
  // A configuration folder that is not absolute is ignored, as the base
  // directory rules say.
  const char* config = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (os_is_full_path(config)) {
    base = config;
  } else {
    const char* home = getenv("HOME");
    // A relative folder would be resolved against whatever the current
    // folder is, which may be one that other users write to.
    if (!os_is_full_path(home)) return "";
    base = std::string(home) + "/.config";
  }
  return base + "/PELIKRAM/crashrpt_loc_api" + "1" + ".txt";
}

std::string build_target_text() {
  std::string d;
#if defined(__linux__)
  d = "Linux";
#else
  d = "POSIX";
#endif
#if defined(__x86_64__)
  d += " x86_64";
#elif defined(__i386__)
  d += " x86";
#elif defined(__aarch64__)
  d += " arm64";
#endif
  return d + (sizeof(void*) == 8 ? " 64-bit" : " 32-bit");
}

}  // namespace pk
