// Seams of the start-up sequence for its tests (not installed).
//
// Thread safety: set them before LOWLEVEL_INIT runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pk {

// Called with each step's name ("PROGRAM_START_TIMER", "external_log",
// "init_crt", "os_init", "cpu_check", "hook_fb_End", "EXENAME",
// "setup_exception_handler", "INIT_INTERN_STRING",
// "disable_extended_precision", "RESEED_PRNG") just before the step runs.
using FnStartupObserver = void (*)(const char* step);
extern FnStartupObserver startup_observer;

// Answers the processor's feature flags (CPUID leaf 1, EDX) and true, or
// false where the processor has none to ask. Replaced by tests to play an
// old processor.
using FnCpuFeatures = bool (*)(uint32_t* edx);
extern FnCpuFeatures cpu_features_probe;

// The program's arguments as the system handed them over, argument 0
// first (commandline_posix.cpp, commandline_win32.cpp, commandline_web.cpp);
// empty when there are none to be had.
std::vector<std::string> os_program_args();

// The system's part of the crash report's build description (the system,
// the processor, the word size), as the report-sending library gets it:
// "Linux x86_64 64-bit" on Linux; on Windows it ends in "Win32 32-bit" or
// "Win32 64-bit". From crash_handling_posix.cpp / crash_handling_win32.cpp.
std::string build_target_text();

}  // namespace pk
