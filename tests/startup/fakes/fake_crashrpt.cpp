// A stand-in for the report-sending crash library, built in three variants
// (complete; without "crAddScreenshot2"; one whose install fails). Every
// call is appended as one line to the file named by $FAKE_CRASHRPT_LOG, so
// the tests can check what the crash handling asked for, in order.
// "fake_crashrpt_simulate_crash" plays the library's side of a crash: it
// calls the registered crash callback.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelikram/startup/crashrpt_records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

pk::CrashCallbackFn g_callback = nullptr;

void log(const char* fmt, ...) {
  const char* path = getenv("FAKE_CRASHRPT_LOG");
  if (!path) return;
  FILE* f = fopen(path, "ab");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

const char* s(const char* text) { return text ? text : "(null)"; }

__attribute__((constructor)) void loaded() { log("loaded"); }
__attribute__((destructor)) void unloaded() { log("unloaded"); }

}  // namespace

EXPORT int PK_CR_CALL crInstallA(pk::CR_INSTALL_INFOA* i) {
  log("crInstallA cb=%u native=%d app=%s version=%s email=%s subject=%s url=%s "
      "priorities=%u,%u,%u,%u,%u flags=0x%08X dump=%u restart=[%s] reserved=%d",
      i->cb, i->cb == sizeof(*i), s(i->pszAppName), s(i->pszAppVersion), s(i->pszEmailTo),
      s(i->pszEmailSubject), s(i->pszUrl), i->uPriorities[0], i->uPriorities[1], i->uPriorities[2],
      i->uPriorities[3], i->uPriorities[4], i->dwFlags, i->uMiniDumpType, s(i->pszRestartCmdLine),
      i->reserved_after_url[0] || i->reserved_after_url[1] || i->reserved_after_flags[0] ||
          i->reserved_after_flags[1] || i->reserved_after_dump_type || i->reserved_tail[0] ||
          i->reserved_tail[6]);
#ifdef FAKE_INSTALL_FAILS
  return 1;
#else
  return 0;
#endif
}

EXPORT int PK_CR_CALL crAddFile2A(const char* file, const char* dest, const char* desc, uint32_t flags) {
  log("crAddFile2A file=%s dest=%s desc=%s flags=%u", s(file), s(dest), s(desc), flags);
  return 0;
}

EXPORT int PK_CR_CALL crAddPropertyA(const char* name, const char* value) {
  log("crAddPropertyA %s=%s", s(name), s(value));
  return 0;
}

#ifndef FAKE_NO_SCREENSHOT
EXPORT int PK_CR_CALL crAddScreenshot2(uint32_t flags, int quality) {
  log("crAddScreenshot2 flags=0x%x quality=%d", flags, quality);
  return 0;
}
#endif

EXPORT int PK_CR_CALL crGetLastErrorMsgA(char* buf, uint32_t size) {
  log("crGetLastErrorMsgA size=%u", size);
  snprintf(buf, size, "the fake library says no");
  return static_cast<int>(strlen(buf));
}

EXPORT int PK_CR_CALL crSetCrashCallbackA(pk::CrashCallbackFn fn, void* param) {
  char shown[32] = "(nil)";  // as glibc prints a null pointer, on every system
  if (param) snprintf(shown, sizeof shown, "%p", param);
  log("crSetCrashCallbackA callback=%d param=%s", fn != nullptr, shown);
  g_callback = fn;
  return 0;
}

EXPORT int PK_CR_CALL crGenerateErrorReport(pk::CR_EXCEPTION_INFO* ei) {
  log("crGenerateErrorReport cb=%u native=%d exctype=%d manual=%d", ei->cb, ei->cb == sizeof(*ei),
      ei->exctype, ei->bManual);
  return getenv("FAKE_REPORT_FAILS") ? 1 : 0;
}

EXPORT int fake_crashrpt_simulate_crash() {
  log("crash");
  return g_callback ? g_callback(nullptr) : -1;
}
