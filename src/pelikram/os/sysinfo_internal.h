// Injection points of the system identification, for tests. Not installed:
// it names platform types.
#pragma once

#include <sys/utsname.h>

namespace pk {

// The uname call behind is_windows_9x and get_windows_version.
extern int (*os_uname_call)(struct utsname* buf);

// Forgets the cached answer of is_windows_9x.
void reset_windows_9x_cache();

}  // namespace pk
