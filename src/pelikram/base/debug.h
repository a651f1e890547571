// The one reporting channel: error levels, the debug hook and the console sink.
//
// Every layer reports through here. Lower layers call the printf-style
// _throw_error (usually through the PK_ERR macro, which adds the source file
// and line), higher layers the named operations. All of them end in the
// console sink: one line on standard output per report, with "ERROR: " and
// "(BUG) " prefixes padded to 14-column print zones. Reports at
// errFatalError or above end the process with exit code 1, even when a host
// hook returns from them. No report can fail: long texts are cut and
// console writes are not checked.
//
// Thread safety: reports may be made from any thread (the console sink
// takes no lock, so lines of two threads may interleave). The hook, the
// clean-up function and the APP_* names are process-wide: set them from the
// main thread before other threads report. ONETIME_DEBUG and
// silenced_messages belong to the main thread; win_error_str answers a
// shared buffer.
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
// Reports msg at errorlevel straight to the console sink (not the hook).
void debugc(ErrorLevel errorlevel, const char* msg);
// Formats msg (printf) after "On line %d in %s: " when srcfile is given,
// cuts the text to 254 characters and delivers it to the hook. Returns,
// except at errFatalError and above: then the process ends after the hook.
void _throw_error(ErrorLevel errorlevel, const char* srcfile, int linenum, const char* msg, ...)
    __attribute__((format(printf, 4, 5)));
// The same for fatal reports, declared not to return (a level below
// errFatalError is raised to it). Used through PK_FATAL.
[[noreturn]] void throw_fatal_error(ErrorLevel errorlevel, const char* srcfile, int linenum,
                                    const char* msg, ...) __attribute__((format(printf, 4, 5)));
// Replaces the hook that _throw_error delivers to; null restores debugc.
void set_debug_hook(FnDebugHook new_debug_hook);
FnDebugHook get_debug_hook();
// Shows msg: a fatal one ends the process, a bug gets "(BUG) ERROR: ".
void showerror(const char* msg, bool isfatal = false, bool isbug = false);
void showbug(const char* msg);
// The C library's text for errno, in its own buffer.
const char* get_sys_err_string();
// The system's text for an error code (-1: errno; on Windows a system error
// code, -1 the thread's last error) in a shared 256-byte
// buffer that the next call overwrites; "error 0x...; FormatMessage
// failed: ..." when there is none.
const char* win_error_str(int errcode = -1);

// Library operations.
// MSG as one line on standard output.
void DEBUG(const std::string& MSG);
void DEBUGINFO(const std::string& MSG);
// Discarded: notes made during start-up.
void EARLY_DEBUGINFO(const std::string& MSG);
// MSG and a line feed on standard error.
void PRINT_STDERR(const std::string& MSG);
// debugc at errShowDebug and errError.
void VISIBLE_DEBUG(const std::string& MSG);
void DEBUGERROR(const std::string& MSG);
// "ERROR: " + MSG, then the fatal shutdown: never returns.
[[noreturn]] void FATALBUG(const std::string& MSG);
// Reports MSG at ERRORLEVEL the first time this exact text comes, never
// again afterwards.
void ONETIME_DEBUG(ErrorLevel ERRORLEVEL, const std::string& MSG);
// "ERROR: " + MSG (nothing for an empty MSG), then the fatal shutdown.
[[noreturn]] void FATALERROR(const std::string& MSG);
// Calls CLEANUP_FUNCTION when set, then ends the process with exit code 1.
// A second fatal report meanwhile (from the clean-up or another thread)
// ends the process at once.
[[noreturn]] void FATAL_ERROR_SHUTDOWN();
[[noreturn]] void POST_TERMINATE_SIGNAL();
// CONTEXT + ": " + MSG as one line (MSG alone without a context).
void REPORTERR(const std::string& MSG, ErrorLevel ERRLVL, const char* CONTEXT,
               const char* CONTEXT_SLICE = nullptr);

// Sink operations. CALLSITE identifies where a report came from (unused by
// the console sink).
// The console sink: fatal levels through FATALERROR, else the prefixes of
// the level and S as one line.
void DEBUGC_INTERNAL(const void* CALLSITE, ErrorLevel ERRORLEVEL, const char* S);
void SHOWERROR_INTERNAL(const void* CALLSITE, const char* MSG, bool ISFATAL, bool ISBUG);

// Operating-system helpers.
// Hands MSG_ to an outside log: none exists here, so nothing happens.
void external_log(const char* MSG_);
// "PELIKRAM Error" and MSG_ on standard error, in place of a message box;
// on Windows a modal message box when the process has no standard error.
void error_message_box(const char* MSG_);

// The texts already reported through ONETIME_DEBUG (owned by the module,
// valid until the next ONETIME_DEBUG); *count gets their number.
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
