// Run-time library loading over dlopen/dlsym.
#include <dlfcn.h>

#include "pelikram/os/libload.h"

namespace pk {

namespace {
// Each thread has its own copy, so a failure on one thread never replaces the text another is
// about to read.
thread_local std::string t_last_error = "no error";

void note_error(const char* fallback) {
  // dlerror returns null when no error is pending, and a std::string must not be assigned from
  // null.
  const char* e = dlerror();
  t_last_error = e ? e : fallback;
}
}  // namespace

void* os_load_library(const std::string& path) {
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) note_error("cannot load the library");
  return lib;
}

void* os_library_symbol(void* lib, const char* name) {
  if (!lib || !name) {
    t_last_error = "no library";
    return nullptr;
  }
  // Drops any older pending error, so that note_error cannot report it for this lookup.
  dlerror();
  void* sym = dlsym(lib, name);
  if (!sym) note_error("symbol not found");
  return sym;
}

void os_free_library(void* lib) {
  if (lib && dlclose(lib) != 0) note_error("cannot unload the library");
}

std::string os_library_error() { return t_last_error; }

}  // namespace pk
