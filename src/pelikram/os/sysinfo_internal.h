// Injection points of the system identification, for tests. Not installed.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// What the system says about itself: on Windows its platform id, version
// numbers and service pack; on POSIX its uname text ("Linux 6.1.0 x86_64").
struct OsVersion {
  uint32_t platform = 0, major = 0, minor = 0, build = 0;
  std::string service_pack;
  std::string text;
};

// Asks the system: true with *out filled, false when it does not answer.
bool os_system_version(OsVersion* out);

// The query behind is_windows_9x and get_windows_version (os_system_version
// unless a test replaces it).
extern bool (*os_version_call)(OsVersion* out);

// Forgets the cached answer of is_windows_9x.
void reset_windows_9x_cache();

}  // namespace pk
