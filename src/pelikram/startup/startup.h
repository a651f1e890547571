// Process start-up: everything a program of the engine does before its own
// work, in one call at the top of main.
//
// LOWLEVEL_INIT, in this order: records PROGRAM_START_TIMER; takes the C
// library's locale from the environment (init_crt); starts the
// operating-system layer (os_init); refuses a processor without SSE2 (x86
// only); installs the interception of run-time errors (hook_fb_End);
// records EXENAME from the program's first argument; installs the crash
// handler (setup_exception_handler); prepares interned strings; sets the
// x87 unit to double precision (disable_extended_precision); seeds the
// random generator from the clock.
//
// Thread safety: LOWLEVEL_INIT runs once, on the main thread, before any
// other thread exists.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// The product's web address, named in the message that refuses old
// processors. A setting; the default is a placeholder of this build.
extern std::string PRODUCT_WEBSITE;

// The start-up sequence above. Ends the process with exit code 1 (after
// the message on standard error) when the processor lacks SSE2.
void LOWLEVEL_INIT();

// Sets the C library's locale from the environment (LC_ALL, LANG, ...) for
// character classes, case conversion, collation and times; reports
// "setlocale failed" at errError when the environment names a locale that
// does not exist, and goes on. Numbers and system messages stay in the "C"
// locale (LC_NUMERIC, LC_MESSAGES), so that files and console output read
// the same on every machine: a decimal point, never a comma.
void init_crt();

// Sets the x87 floating-point unit's precision control to 53 bits (double),
// so that intermediate results round as doubles. Nothing to do where the
// processor has no x87 unit.
void disable_extended_precision();

// The x87 precision control field (0 single, 2 double, 3 extended), or -1
// where there is no x87 unit.
int x87_precision_control();

// YES when the processor's feature flags (CPUID leaf 1, EDX) have both SSE
// (bit 25) and SSE2 (bit 26).
int32_t cpu_features_have_sse2(uint32_t edx);
// The message that refuses a processor without SSE2.
std::string sse2_refusal_message();

}  // namespace pk
