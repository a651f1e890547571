// The one reporting channel: error levels, the debug hook and the console sink.
//
// Every layer reports through here. Lower layers call the printf-style
// _throw_error (usually through the PK_ERR macro, which adds the source file
// and line), higher layers the named operations. All of them end in the
// console sink: one line on standard output per report, with "ERROR: " and
// "(BUG) " prefixes padded to 14-column print zones. Reports at
// errFatalError or above end the process with exit code 1.
#pragma once

#include <string>

namespace pk {

enum ErrorLevel : int {
  errInfo = 1,
  errShowInfo = 2,
  errDebug = 3,
  errShowDebug = 4,
  errError = 5,
  errBug = 6,
  errShowError = 7,
  errShowBug = 8,
  errFatalError = 9,
  errFatalBug = 10,
  errDie = 11,
};

using FnDebugHook = void (*)(ErrorLevel errorlevel, const char* msg);
using FnCleanup = void (*)();

// Process-wide settings a host application may set.
extern FnCleanup CLEANUP_FUNCTION;
extern const char* APP_NAME;
extern const char* APP_LOG_FILENAME;
extern const char* APP_ARCHIVE_FILENAME;

// Low-level entry points.
void debugc(ErrorLevel errorlevel, const char* msg);
void _throw_error(ErrorLevel errorlevel, const char* srcfile, int linenum, const char* msg, ...)
    __attribute__((format(printf, 4, 5)));
[[noreturn]] void throw_fatal_error(ErrorLevel errorlevel, const char* srcfile, int linenum,
                                    const char* msg, ...) __attribute__((format(printf, 4, 5)));
void set_debug_hook(FnDebugHook new_debug_hook);
FnDebugHook get_debug_hook();
void showerror(const char* msg, bool isfatal = false, bool isbug = false);
void showbug(const char* msg);
const char* get_sys_err_string();
const char* win_error_str(int errcode = -1);

// Library operations.
void DEBUG(const std::string& MSG);
void DEBUGINFO(const std::string& MSG);
void EARLY_DEBUGINFO(const std::string& MSG);
void PRINT_STDERR(const std::string& MSG);
void VISIBLE_DEBUG(const std::string& MSG);
void DEBUGERROR(const std::string& MSG);
[[noreturn]] void FATALBUG(const std::string& MSG);
void ONETIME_DEBUG(ErrorLevel ERRORLEVEL, const std::string& MSG);
[[noreturn]] void FATALERROR(const std::string& MSG);
[[noreturn]] void FATAL_ERROR_SHUTDOWN();
[[noreturn]] void POST_TERMINATE_SIGNAL();
void REPORTERR(const std::string& MSG, ErrorLevel ERRLVL, const char* CONTEXT,
               const char* CONTEXT_SLICE = nullptr);

// Sink operations. CALLSITE identifies where a report came from (unused by
// the console sink).
void DEBUGC_INTERNAL(const void* CALLSITE, ErrorLevel ERRORLEVEL, const char* S);
void SHOWERROR_INTERNAL(const void* CALLSITE, const char* MSG, bool ISFATAL, bool ISBUG);

// Operating-system helpers.
void external_log(const char* MSG_);
void error_message_box(const char* MSG_);

// The texts already reported through ONETIME_DEBUG.
const std::string* silenced_messages(size_t* count);

}  // namespace pk

// Reports a printf-style message with this source file and line.
#define PK_ERR(level, ...) ::pk::_throw_error((level), __FILE__, __LINE__, __VA_ARGS__)
// Reports without the "On line" prefix.
#define PK_REPORT(level, ...) ::pk::_throw_error((level), nullptr, 0, __VA_ARGS__)
// The same for fatal reports (errFatalError and above): the compiler knows
// that they do not return, so no guard is needed after them.
#define PK_FATAL(level, ...) ::pk::throw_fatal_error((level), __FILE__, __LINE__, __VA_ARGS__)
#define PK_FATAL_REPORT(level, ...) ::pk::throw_fatal_error((level), nullptr, 0, __VA_ARGS__)
