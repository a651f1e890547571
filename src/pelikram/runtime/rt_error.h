// Run-time errors and the end of the process.
//
// Code under the library never recovers from a run-time error (a failed read
// or write, an index out of range, a null pointer): it is raised here with its
// number and source location and ends the process through the one replaceable
// end hook, which the start-up code points at its reporting path. A normal
// end passes through the same hook, so the hook sees every exit.
//
// Thread safety: the end hook and the error handler are process-wide: set
// them from the main thread before other threads start. A run-time error
// raised on any thread ends the whole process. The abort message and
// format_FB_error_message's buffer are shared: only the ending path uses
// them.
#pragma once

#include <string>

namespace pk {

// Where a run-time error was raised. Like SourceLoc, which
// clang 14 with libstdc++ cannot build; the builtins work in both compilers.
class SourceLoc {
 public:
  static constexpr SourceLoc current(const char* file = __builtin_FILE(),
                                     int line = __builtin_LINE(),
                                     const char* func = __builtin_FUNCTION()) {
    return SourceLoc(file, line, func);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr int line() const { return line_; }
  constexpr const char* function_name() const { return func_; }

 private:
  constexpr SourceLoc(const char* file, int line, const char* func)
      : file_(file), line_(line), func_(func) {}
  const char* file_;
  int line_;
  const char* func_;
};

// Run-time error numbers; also the error codes of the file layer.
enum RtError : int {
  RTERR_OK = 0,
  RTERR_ILLEGAL_CALL = 1,
  RTERR_FILE_NOT_FOUND = 2,
  RTERR_FILE_IO = 3,
  RTERR_OUT_OF_MEMORY = 4,
  RTERR_ILLEGAL_RESUME = 5,
  RTERR_OUT_OF_BOUNDS = 6,
  RTERR_NULL_PTR = 7,
  RTERR_NO_PRIVILEGES = 8,
  RTERR_SIGINT = 9,
  RTERR_SIGILL = 10,
  RTERR_SIGFPE = 11,
  RTERR_SIGSEGV = 12,
  RTERR_SIGTERM = 13,
  RTERR_SIGABRT = 14,
  RTERR_SIGQUIT = 15,
  RTERR_RETURN_WITHOUT_GOSUB = 16,
  RTERR_END_OF_FILE = 17,
  RTERR_MAX = 17,
};

// The name of an error number as used in abort messages, or null for numbers
// outside 0..17 (0 has the empty name).
const char* rt_error_name(int err_num);

// "Aborting due to runtime error N (name) at line L of M::F()" in a shared
// 1024-byte buffer; mod_name and fun_name may be null.
const char* format_FB_error_message(int err_num, int line_num, const char* mod_name,
                                    const char* fun_name);

// The end hook: called once by rt_end just before the process exits. Null
// (the default) means none.
using RtEndHook = void (*)();
RtEndHook rt_get_end_hook();
void rt_set_end_hook(RtEndHook hook);

// The pending abort message: set by a run-time error that is ending the
// process. rt_take_abort_message returns it and clears it.
bool rt_has_abort_message();
std::string rt_take_abort_message();
void rt_set_abort_message(const std::string& msg);

// Ends the process: calls the end hook (if any), flushes the C streams and
// exits with `code`.
[[noreturn]] void rt_end(int code);

// Details of the last raised error, read by an installed error handler (a
// copy; the names point to static text).
struct RtErrorInfo {
  int err_num = 0;
  int line_num = 0;
  const char* mod_name = nullptr;
  const char* fun_name = nullptr;
};
RtErrorInfo rt_last_error();

// An error handler replaces the abort path while it is installed; it is
// given nothing and reads rt_last_error(). If it returns, the abort path runs.
using RtErrorHandler = void (*)();
void rt_set_error_handler(RtErrorHandler handler);
RtErrorHandler rt_get_error_handler();

// Raises a run-time error: with a handler installed the handler runs;
// otherwise the abort message is made pending and the process ends with 1.
[[noreturn]] void rt_raise(int err_num,
                           SourceLoc loc = SourceLoc::current());

// Raises RTERR_NULL_PTR when p is null; returns p.
template <class T>
T* rt_check_ptr(T* p, SourceLoc loc = SourceLoc::current()) {
  if (!p) rt_raise(RTERR_NULL_PTR, loc);
  return p;
}

// The monotonic clock, in seconds (never goes back; its zero is arbitrary).
double rt_timer();

}  // namespace pk
