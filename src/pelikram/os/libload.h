// Loading shared libraries at run time.
//
// Thread safety: all functions may be called from any thread;
// os_library_error reports the calling thread's last failure.
#pragma once

#include <string>

namespace pk {

// Loads the shared library at `path` (all symbols bound at once). Returns a
// handle, released with os_free_library, or null (os_library_error says why).
void* os_load_library(const std::string& path);
// The address of `name` in `lib`, or null when the library lacks it.
void* os_library_symbol(void* lib, const char* name);
// Releases a handle from os_load_library; null is ignored.
void os_free_library(void* lib);
// The text of the calling thread's last failure of the three calls above
// ("no error" before the first failure).
std::string os_library_error();

}  // namespace pk
