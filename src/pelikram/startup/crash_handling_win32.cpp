// The Windows side of the crash handling: the CrashRpt location file under
// the user's application-data folder (%APPDATA%), and the build's system.
#include <cstdlib>
#include <string>

#include "pelikram/os/fs.h"
#include "pelikram/startup/crash_handling.h"
#include "pelikram/startup/startup_internal.h"

namespace pk {

std::string crashrpt_location_file() {
  const char* appdata = getenv("APPDATA");
  // Without a full path the file would land where the current drive or
  // folder says: for an unset one at the drive's root, where any user
  // makes folders.
  if (!os_is_full_path(appdata)) return "";
  return std::string(appdata) + "\\PELIKRAM\\crashrpt_loc_api" + "1" + ".txt";
}

std::string build_target_text() {
  std::string d;
#if defined(__x86_64__)
  d = "x86_64";
#elif defined(__i386__)
  d = "x86";
#elif defined(__aarch64__)
  d = "arm64";
#endif
  return d + (sizeof(void*) == 8 ? " Win32 64-bit" : " Win32 32-bit");
}

}  // namespace pk
