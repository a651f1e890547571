// The console reporting sink and its entry points.
#include "pelikram/base/debug.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pk {

FnCleanup CLEANUP_FUNCTION = nullptr;
const char* APP_NAME = nullptr;
const char* APP_LOG_FILENAME = nullptr;
const char* APP_ARCHIVE_FILENAME = nullptr;

namespace {

constexpr int kZone = 14;

FnDebugHook g_debug_hook = debugc;

std::vector<std::string>& silenced() {
  static auto* list = new std::vector<std::string>;  // lives for the whole process
  return *list;
}

// Prints `prefix` and pads with spaces to the next print zone; returns the
// new column.
int print_zoned(int column, const char* prefix) {
  size_t n = strlen(prefix);
  fwrite(prefix, 1, n, stdout);
  column += static_cast<int>(n);
  int pad = kZone - column % kZone;
  static const char spaces[] = "              ";
  fwrite(spaces, 1, static_cast<size_t>(pad), stdout);
  return column + pad;
}

void print_line(const char* text) {
  fputs(text, stdout);
  fputc('\n', stdout);
}

}  // namespace

void debugc(ErrorLevel errorlevel, const char* msg) {
  DEBUGC_INTERNAL(__builtin_return_address(0), errorlevel, msg);
}

namespace {

// The text of a report: "On line %d in %s: " when there is a file, then the
// message, cut to at most 254 characters.
void format_report(char (&buf)[256], const char* srcfile, int linenum, const char* msg,
                   va_list ap) {
  int used = 0;
  if (srcfile) {
    used = snprintf(buf, sizeof buf, "On line %d in %s: ", linenum, srcfile);
    if (used < 0) used = 0;
    if (used > 254) used = 254;
  }
  vsnprintf(buf + used, static_cast<size_t>(255 - used), msg, ap);
  buf[254] = 0;
}

// Delivers a report. A fatal one ends the process here should the hook (a
// host's) return: the code that made it must never go on.
void deliver(ErrorLevel errorlevel, const char* text) {
  g_debug_hook(errorlevel, text);
  if (errorlevel >= errFatalError) FATAL_ERROR_SHUTDOWN();
}

}  // namespace

void _throw_error(ErrorLevel errorlevel, const char* srcfile, int linenum, const char* msg, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, msg);
  format_report(buf, srcfile, linenum, msg, ap);
  va_end(ap);
  deliver(errorlevel, buf);
}

void throw_fatal_error(ErrorLevel errorlevel, const char* srcfile, int linenum, const char* msg,
                       ...) {
  char buf[256];
  va_list ap;
  va_start(ap, msg);
  format_report(buf, srcfile, linenum, msg, ap);
  va_end(ap);
  deliver(errorlevel >= errFatalError ? errorlevel : errFatalError, buf);
  FATAL_ERROR_SHUTDOWN();  // not reached: deliver ends the process
}

void set_debug_hook(FnDebugHook new_debug_hook) {
  g_debug_hook = new_debug_hook ? new_debug_hook : debugc;
}

FnDebugHook get_debug_hook() { return g_debug_hook; }

void showerror(const char* msg, bool isfatal, bool isbug) {
  SHOWERROR_INTERNAL(__builtin_return_address(0), msg, isfatal, isbug);
}

void showbug(const char* msg) { SHOWERROR_INTERNAL(__builtin_return_address(0), msg, false, true); }

const char* get_sys_err_string() { return strerror(errno); }

void DEBUG(const std::string& MSG) { print_line(MSG.c_str()); }
void DEBUGINFO(const std::string& MSG) { print_line(MSG.c_str()); }
void EARLY_DEBUGINFO(const std::string&) {}

void PRINT_STDERR(const std::string& MSG) { fprintf(stderr, "%s\n", MSG.c_str()); }

void VISIBLE_DEBUG(const std::string& MSG) { debugc(errShowDebug, MSG.c_str()); }
void DEBUGERROR(const std::string& MSG) { debugc(errError, MSG.c_str()); }

void FATALBUG(const std::string& MSG) {
  debugc(errFatalBug, MSG.c_str());
  FATAL_ERROR_SHUTDOWN();  // not reached: the sink ends the process
}

void ONETIME_DEBUG(ErrorLevel ERRORLEVEL, const std::string& MSG) {
  for (const std::string& s : silenced())
    if (s == MSG) return;
  DEBUGC_INTERNAL(nullptr, ERRORLEVEL, MSG.c_str());
  silenced().push_back(MSG);
}

void FATALERROR(const std::string& MSG) {
  if (!MSG.empty()) {
    fputs("ERROR: ", stdout);
    print_line(MSG.c_str());
  }
  FATAL_ERROR_SHUTDOWN();
}

void FATAL_ERROR_SHUTDOWN() {
  // Only the first fatal path runs the clean-up and exit(). A fatal report
  // made by the clean-up itself, or by another thread meanwhile, ends the
  // process at once instead of starting the shutdown again.
  static std::atomic<bool> shutting_down{false};
  if (shutting_down.exchange(true)) {
    fflush(nullptr);
    _Exit(1);
  }
  fflush(stdout);  // the report comes before whatever the clean-up prints
  if (CLEANUP_FUNCTION) CLEANUP_FUNCTION();
  fflush(nullptr);
  exit(1);
}

void POST_TERMINATE_SIGNAL() { FATAL_ERROR_SHUTDOWN(); }

void REPORTERR(const std::string& MSG, ErrorLevel, const char* CONTEXT, const char*) {
  if (CONTEXT) {
    fputs(CONTEXT, stdout);
    fputs(": ", stdout);
  }
  print_line(MSG.c_str());
}

void DEBUGC_INTERNAL(const void*, ErrorLevel ERRORLEVEL, const char* S) {
  if (!S) S = "";
  if (ERRORLEVEL >= errFatalError) FATALERROR(S);
  int column = 0;
  if (ERRORLEVEL == errBug || ERRORLEVEL == errShowBug || ERRORLEVEL == errFatalBug)
    column = print_zoned(column, "(BUG) ");
  if (ERRORLEVEL >= errError) print_zoned(column, "ERROR: ");
  print_line(S);
}

void SHOWERROR_INTERNAL(const void*, const char* MSG, bool ISFATAL, bool ISBUG) {
  if (!MSG) MSG = "";
  if (ISFATAL) FATALERROR(MSG);
  if (ISBUG) fputs("(BUG) ERROR: ", stdout);
  print_line(MSG);
}

void external_log(const char*) {}

const std::string* silenced_messages(size_t* count) {
  *count = silenced().size();
  return silenced().data();
}

}  // namespace pk
