// Seams of the start-up sequence for its tests (not installed).
//
// Thread safety: set them before LOWLEVEL_INIT runs.
#pragma once

#include <cstdint>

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

}  // namespace pk
