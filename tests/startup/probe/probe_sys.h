// What the start-up probe asks of the system (probe_posix.cpp,
// probe_win32.cpp): whether the crash handler is in place, the libraries
// the process has loaded, and faults that need the system's help.
#pragma once

#include <string>

// Crashes on purpose are not seen by the sanitizers, which would stop the
// program before the fault.
#define NO_SANITIZE __attribute__((noinline, no_sanitize("address", "undefined")))

// True when a crash handler other than the system's default is installed.
bool crash_handler_installed();

// True when the process has loaded a library whose file name ends in `name`.
bool library_loaded(const char* name);

// A function of a library the process has loaded already (file name ending
// in `lib`); null when there is no such library or function.
void* loaded_symbol(const char* lib, const char* name);

// A bus error: a touched mapping of an empty file on POSIX, an in-page
// error raised on Windows.
void crash_with_bus_error();

// An arithmetic fault where no division instruction can make one.
void raise_arithmetic_fault();

// Makes standard output write its bytes as they are (no CR before LF on
// Windows), also before the start-up sequence does so.
void binary_stdout();
