// Start-up and identification on Windows: the optional system functions
// are looked up by name, Wine is recognised through ntdll's
// wine_get_version.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/desktop_internal.h"
#include "pelikram/os/libload.h"
#include "pelikram/os/memory_internal.h"
#include "pelikram/os/sysinfo.h"
#include "pelikram/os/sysinfo_internal.h"
#include "pelikram/os/threads.h"

namespace pk {

namespace {

using FnImageFileName = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD);
// Filled by os_init and read by read_process_image_name. It stays null when psapi.dll or its
// export cannot be found.
FnImageFileName g_image_file_name = nullptr;

}  // namespace

uint32_t read_process_image_name(int32_t PID, char* BUF, uint32_t SIZE) {
  // A missing lookup is reported like a bad argument, which also keeps the null function pointer
  // from being called.
  if (!BUF || SIZE == 0 || PID <= 0 || !g_image_file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(PID));
  if (!h) return 0;
  DWORD n = g_image_file_name(h, BUF, SIZE);
  // CloseHandle may overwrite the thread's last error, so the query's own error is saved first and
  // put back for the caller.
  DWORD err = GetLastError();
  CloseHandle(h);
  SetLastError(err);
  return n;
}

void os_init() {
  os_record_main_thread();
  // This module reference is kept, so psapi.dll stays mapped and the function pointer taken from
  // it stays valid.
  HMODULE psapi = LoadLibraryA("psapi.dll");
  if (psapi) {
    g_image_file_name = reinterpret_cast<FnImageFileName>(
        os_library_symbol(reinterpret_cast<void*>(psapi), "GetProcessImageFileNameA"));
  }
  GETPROCESSMEMORYINFO = os_lookup_memory_query() ? read_process_memory_counters : nullptr;
  // Must follow the lookup above: a null pointer here marks the query as unavailable.
  GETPROCESSIMAGEFILENAMEA = g_image_file_name ? read_process_image_name : nullptr;
  SHGETSPECIALFOLDERPATHA = os_lookup_special_folder_query() ? read_special_folder : nullptr;
  os_plain_standard_streams();
}

// In text mode the C library turns each \n into \r\n on output; binary mode passes the bytes
// through unchanged.
void os_plain_standard_streams() {
  // Reports and converted text are written with the line ends the library
  // means.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A redirected stderr is buffered by the Windows C library; unbuffered,
  // as on POSIX, its lines keep their order with those of stdout.
  setvbuf(stderr, nullptr, _IONBF, 0);
}

bool os_system_version(OsVersion* out) {
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof info);
  static_assert(sizeof info == 148, "the version record of the system");
  // GetVersionExA recognises the record's layout by this size, so it must be set after the memset
  // and before the call.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&info)) return false;
#pragma GCC diagnostic pop
  out->platform = info.dwPlatformId;
  out->major = info.dwMajorVersion;
  out->minor = info.dwMinorVersion;
  out->build = info.dwBuildNumber;
  // strnlen stops at the end of the field, so a text that fills it without a terminator is not
  // read past.
  out->service_pack.assign(info.szCSDVersion, strnlen(info.szCSDVersion, sizeof info.szCSDVersion));
  // The POSIX side describes the system in text alone; here the numbers do, and text is left
  // empty.
  out->text.clear();
  return true;
}

// Only Wine's ntdll exports this function, so on Windows itself the lookup finds nothing and the
// result is null.
const char* get_wine_version() {
  using FnWineVersion = const char*(CDECL*)();
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (!ntdll) return nullptr;
  auto fn = reinterpret_cast<FnWineVersion>(
      os_library_symbol(reinterpret_cast<void*>(ntdll), "wine_get_version"));
  return fn ? fn() : nullptr;
}

std::string get_windows_runtime_info() {
  return get_windows_version() + ", ANSI codepage: " + std::to_string(GetACP());
}

void* dylib_noload(const char* LIBNAME) {
  if (!LIBNAME) return nullptr;
  HMODULE loaded = GetModuleHandleA(LIBNAME);
  if (!loaded) return nullptr;
  // LoadLibraryA adds a reference, which GetModuleHandleA does not, so the module cannot be
  // unloaded while the caller holds the returned handle.
  HMODULE again = LoadLibraryA(LIBNAME);
  if (again == loaded) return reinterpret_cast<void*>(again);
  DEBUG(std::string("GetModuleHandle and LoadLibrary disagree on ") + LIBNAME);
  if (again) FreeLibrary(again);
  return nullptr;
}

}  // namespace pk
