// A stand-in for the backtrace library on Windows (exchndl.dll): loading it
// puts its own unhandled-exception filter over the one installed before,
// which it calls after writing its report, as the real library does. The
// report is one line, "fake exchndl report: exception 0x<code>", appended
// to the file named through ExcHndlSetLogFileNameA. Every call of the
// crash handling is also logged to $FAKE_EXCHNDL_LOG.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "pelikram/startup/crashrpt_records.h"

#define EXPORT extern "C" __declspec(dllexport)

namespace {

char g_report[MAX_PATH + 1] = "";
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;

void log(const char* fmt, ...) {
  const char* path = getenv("FAKE_EXCHNDL_LOG");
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

LONG WINAPI report_and_pass_on(EXCEPTION_POINTERS* ep) {
  if (g_report[0]) {
    if (FILE* f = fopen(g_report, "ab")) {
      fprintf(f, "fake exchndl report: exception 0x%08lx\n",
              static_cast<unsigned long>(ep->ExceptionRecord->ExceptionCode));
      fclose(f);
    }
  }
  return g_previous ? g_previous(ep) : EXCEPTION_CONTINUE_SEARCH;
}

__attribute__((constructor)) void loaded() {
  log("exchndl loaded");
  g_previous = SetUnhandledExceptionFilter(report_and_pass_on);
}

}  // namespace

EXPORT void PK_CR_CALL ExcHndlSetLogFileNameA(const char* path) {
  log("ExcHndlSetLogFileNameA %s", path ? path : "(null)");
  snprintf(g_report, sizeof g_report, "%s", path ? path : "");
}
