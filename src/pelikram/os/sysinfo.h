// Start-up of the operating-system layer and identification of the system
// the process runs on.
//
// The optional system functions are pointers that os_init fills when what
// they read is there (the process file system for the first two); each may
// stay null, and every user checks.
//
// Thread safety: os_init runs once on the main thread during start-up,
// before other threads exist. The queries may run on any thread afterwards;
// is_windows_9x caches its answer for the life of the process.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/os/desktop.h"
#include "pelikram/os/memory.h"

namespace pk {

// Memory counters of this process; YES/NO with errno.
using FnGetProcessMemoryInfo = int32_t (*)(ProcessMemoryCounters* counters);
// The executable of process PID into BUF (SIZE bytes, zero-terminated, cut
// to fit); the length stored, or 0 with errno on failure.
using FnGetProcessImageFileName = uint32_t (*)(int32_t PID, char* BUF, uint32_t SIZE);
// A special folder (FOLDER_PERSONAL, FOLDER_DESKTOP) into PATH; YES/NO.
using FnGetSpecialFolderPath = int32_t (*)(int32_t FOLDER, std::string& PATH);

extern FnGetProcessMemoryInfo GETPROCESSMEMORYINFO;
extern FnGetProcessImageFileName GETPROCESSIMAGEFILENAMEA;
extern FnGetSpecialFolderPath SHGETSPECIALFOLDERPATHA;

// Records MAIN_THREAD_ID and fills the optional functions, then sets up
// the standard streams (os_plain_standard_streams). Reports nothing.
void os_init();

// Makes standard output and error write the bytes they are given, stderr
// unbuffered: on Windows binary mode (a console shows a line feed as a new
// line by itself; a file or pipe gets the same bytes as on POSIX), on POSIX
// already so. For programs that do not call os_init.
void os_plain_standard_streams();

// The image-name query of GETPROCESSIMAGEFILENAMEA, from /proc/<pid>/exe.
uint32_t read_process_image_name(int32_t PID, char* BUF, uint32_t SIZE);

// Always NO on this platform; the system is asked once per process.
int32_t is_windows_9x();

// The version of the Windows emulator the process runs under: never one
// here, so always null.
const char* get_wine_version();

// The system's own description from uname: "<system> <release> <machine>",
// such as "Linux 6.1.0-18-amd64 x86_64"; "" when uname fails.
std::string get_windows_version();

// get_windows_version() + ", ANSI codepage: " + the code set of the locale
// chosen at start-up (such as "UTF-8" or "ANSI_X3.4-1968").
std::string get_windows_runtime_info();

// The version text a Windows system gives for its version record:
// "Windows <major>.<minor>.<build>", the name of the release when the
// combination of platform, major and minor has one (" (7/Server 2008 R2)"),
// then " " and the service-pack text.
std::string windows_version_text(uint32_t PLATFORM, uint32_t MAJOR, uint32_t MINOR,
                                 uint32_t BUILD, const std::string& SERVICE_PACK);

// A handle of the shared library LIBNAME only when it is already loaded in
// the process (the handle holds a reference of its own: release it with
// dlclose); null otherwise. Never loads anything.
void* dylib_noload(const char* LIBNAME);

}  // namespace pk
