// Run-time library loading over LoadLibraryA/GetProcAddress.
#include <windows.h>

#include "pelikram/base/debug.h"
#include "pelikram/os/libload.h"

namespace pk {

namespace {
thread_local std::string t_last_error = "no error";

void note_error() { t_last_error = win_error_str(-1); }
}  // namespace

void* os_load_library(const std::string& path) {
  HMODULE lib = LoadLibraryA(path.c_str());
  if (!lib) note_error();
  return reinterpret_cast<void*>(lib);
}

void* os_library_symbol(void* lib, const char* name) {
  if (!lib || !name) {
    t_last_error = "no library";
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
