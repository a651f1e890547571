// Run-time library loading over LoadLibraryA/GetProcAddress.
#include <windows.h>

#include <cstdio>
#include <string>

#include "pelikram/base/debug.h"
#include "pelikram/os/libload.h"

namespace pk {

namespace {
// A plain buffer, not a string: mingw-w64's threads library may free a
// thread's storage before it runs the destructors of what lives there.
thread_local char t_last_error[512] = "no error";

void set_error(const std::string& text) {
  snprintf(t_last_error, sizeof t_last_error, "%s", text.c_str());
}

void note_error() { set_error(win_error_str(-1)); }
}  // namespace

void* os_load_library(const std::string& path) {
  HMODULE lib = LoadLibraryA(path.c_str());
  if (!lib) note_error();
  return reinterpret_cast<void*>(lib);
}

void* os_library_symbol(void* lib, const char* name) {
  if (!lib || !name) {
    set_error("no library");
    return nullptr;
  }
  FARPROC sym = GetProcAddress(static_cast<HMODULE>(lib), name);
  if (!sym) note_error();
  return reinterpret_cast<void*>(sym);
}

void os_free_library(void* lib) {
  if (lib && !FreeLibrary(static_cast<HMODULE>(lib))) note_error();
}

std::string os_library_error() { return t_last_error; }

}  // namespace pk
