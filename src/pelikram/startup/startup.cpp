// The start-up sequence and its processor and C-library settings.
#include "pelikram/startup/startup.h"

#include <clocale>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define PK_HAVE_X87 1
#endif

#include "pelikram/base/boolean.h"
#include "pelikram/base/build_info.h"
#include "pelikram/startup/commandline.h"
#include "pelikram/startup/crash_handling.h"
#include "pelikram/base/debug.h"
#include "pelikram/base/rt_errors.h"
#include "pelikram/startup/startup_internal.h"
#include "pelikram/containers/hashtable.h"
#include "pelikram/files/paths.h"
#include "pelikram/num/random.h"
#include "pelikram/os/sysinfo.h"
#include "pelikram/runtime/rt_error.h"

namespace pk {

// Runs the start-up steps one after another from LOWLEVEL_INIT, announcing each step's name
// through step before doing it. The observer and the processor probe are plain function pointers,
// so both can be swapped before the run, and a null one is simply skipped. The locale and x87
// helpers change settings of the C library and the floating-point unit, and can also be called on
// their own.
std::string PRODUCT_WEBSITE = "https://pelikram.example";

namespace {

bool real_cpu_features(uint32_t* edx) {
#ifdef PK_HAVE_X87
  unsigned a = 0, b = 0, c = 0, d = 0;
  // When leaf 1 is not available the output stays untouched, and the start-up check then lets the
  // program go on.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  *edx = d;
  return true;
#else
  (void)edx;
  return false;
#endif
}

void step(const char* name) {
  if (startup_observer) startup_observer(name);
}

}  // namespace

FnStartupObserver startup_observer = nullptr;
FnCpuFeatures cpu_features_probe = real_cpu_features;

int32_t cpu_features_have_sse2(uint32_t edx) {
  const uint32_t sse = 1u << 25, sse2 = 1u << 26;
  return (edx & sse) && (edx & sse2) ? YES : NO;
}

std::string sse2_refusal_message() {
  return "Your CPU doesn't support SSE2 instructions (Pentium 4+). Go to " + PRODUCT_WEBSITE +
         " and download a 'Win95' build of the PELIKRAM for older computers";
}

void init_crt() {
  // LC_ALL sets every category at once, so it has to come before the narrower calls, which would
  // otherwise be overwritten.
  if (!setlocale(LC_ALL, "")) PK_REPORT(errError, "setlocale failed");
  // Numbers written to files and console, and the system's error texts in
  // messages, must not change with the user's language.
  setlocale(LC_NUMERIC, "C");
#ifdef LC_MESSAGES  // the Windows C library has no such category
  setlocale(LC_MESSAGES, "C");
#endif
}

void disable_extended_precision() {
#ifdef PK_HAVE_X87
  uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  // Clears the two-bit field before setting it, leaving the exception masks and rounding mode
  // alone: 0x037F becomes 0x027F.
  cw = static_cast<uint16_t>((cw & ~0x0300u) | 0x0200u);  // precision control: 53 bits
  __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

int x87_precision_control() {
#ifdef PK_HAVE_X87
  uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  // The field sits in bits 8 and 9, so 0x027F gives 2.
  return (cw >> 8) & 3;
#else
  return -1;
#endif
}

void LOWLEVEL_INIT() {
  step("PROGRAM_START_TIMER");
  PROGRAM_START_TIMER = rt_timer();
  step("external_log");
  external_log("main() started...");
  step("init_crt");
  init_crt();
  step("os_init");
  os_init();
  step("cpu_check");
  uint32_t edx = 0;
  // Refusal needs a definite answer: with no probe, or one that returns false, edx is still 0 but
  // is never examined.
  if (cpu_features_probe && cpu_features_probe(&edx) && !cpu_features_have_sse2(edx)) {
    LOWLEVEL_ERROR(sse2_refusal_message().c_str());
    rt_end(1);
  }
  step("hook_fb_End");
  // The error handler is set up only when hook_fb_End returns zero.
  if (!hook_fb_End()) SETUP_FB_ERROR_HANDLER();
  step("EXENAME");
  const std::vector<std::string>& args = process_args();
  // An empty argument list is replaced by an empty string, since args[0] would not exist.
  EXENAME = TRIMEXTENSION(TRIMPATH(args.empty() ? std::string() : args[0]));
  step("setup_exception_handler");
  setup_exception_handler();
  step("INIT_INTERN_STRING");
  INIT_INTERN_STRING();
  step("disable_extended_precision");
  disable_extended_precision();
  step("RESEED_PRNG");
  RESEED_PRNG(rt_timer() * 1000000000.0);
}

}  // namespace pk
