// Run-time errors, the end hook and the pending abort message.
#include "pelikram/runtime/rt_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace pk {

namespace {

// Turns a run-time error into a message and ends the process. rt_raise records the details, gives
// an installed handler its chance, then makes the message pending and calls rt_end, which runs the
// end hook and prints whatever the hook left. The state is process-wide and has no lock. This
// table is indexed by error number, so its order must match RtError.
const char* const kErrorNames[RTERR_MAX + 1] = {
    "",
    "illegal function call",
    "file not found",
    "file I/O error",
    "out of memory",
    "illegal resume",
    "out of bounds array access",
    "null pointer access",
    "no privileges",
    "\"interrupted\" signal",
    "\"illegal instruction\" signal",
    "\"floating point error\" signal",
    "\"segmentation violation\" signal",
    "\"termination request\" signal",
    "\"abnormal termination\" signal",
    "\"quit request\" signal",
    "return without gosub",
    "end of file",
};

// Shared with the abort message, as the error path expects one buffer.
char g_message_buf[1024];

RtEndHook g_end_hook = nullptr;
// Kept apart from the text, so that even an empty message can be pending.
bool g_has_abort = false;
std::string g_abort_message;
RtErrorInfo g_last_error;
RtErrorHandler g_error_handler = nullptr;

// Appends a formatted piece to the buffer, never overrunning it.
void append(size_t& used, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append(size_t& used, const char* fmt, ...) {
  if (used >= sizeof g_message_buf - 1) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(g_message_buf + used, sizeof g_message_buf - used, fmt, ap);
  va_end(ap);
  if (n > 0) used += static_cast<size_t>(n);
  // vsnprintf returns the length it wanted, not what it wrote. With used at 1000, a 50-character
  // piece writes 23 characters and a terminator, and used is cut from 1050 to 1023.
  if (used > sizeof g_message_buf - 1) used = sizeof g_message_buf - 1;
}

// The file name without its directory, as module names are shown.
const char* module_name(const char* path) {
  // The result points into path, so it lives as long as path does.
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

}  // namespace

const char* rt_error_name(int err_num) {
  if (err_num < 0 || err_num > RTERR_MAX) return nullptr;
  return kErrorNames[err_num];
}

const char* format_FB_error_message(int err_num, int line_num, const char* mod_name,
                                    const char* fun_name) {
  size_t used = 0;
  g_message_buf[0] = 0;
  append(used, "Aborting due to runtime error %d", err_num);
  if (const char* name = rt_error_name(err_num)) append(used, " (%s)", name);
  if (line_num > 0) append(used, " at line %d", line_num);
  if (mod_name) {
    const char* word = line_num > 0 ? "of" : "in";
    if (fun_name)
      append(used, " %s %s::%s()", word, mod_name, fun_name);
    else
      append(used, " %s %s()", word, mod_name);
  }
  g_message_buf[sizeof g_message_buf - 1] = 0;
  return g_message_buf;
}

RtEndHook rt_get_end_hook() { return g_end_hook; }
void rt_set_end_hook(RtEndHook hook) { g_end_hook = hook; }

bool rt_has_abort_message() { return g_has_abort; }

std::string rt_take_abort_message() {
  std::string msg = std::move(g_abort_message);
  // A moved-from string has unspecified contents, so it is cleared explicitly.
  g_abort_message.clear();
  g_has_abort = false;
  return msg;
}

void rt_set_abort_message(const std::string& msg) {
  g_abort_message = msg;
  g_has_abort = true;
}

void rt_end(int code) {
  // The hook runs while the message is still pending, so it can take it and report it in its own
  // way.
  if (RtEndHook hook = g_end_hook) hook();
  // Nothing pending means the hook let a normal end go on; a pending message
  // that no hook took is still shown, so no error goes unseen.
  if (g_has_abort) {
    std::string msg = rt_take_abort_message();
    fputs(msg.c_str(), stderr);
  }
  fflush(nullptr);
  exit(code);
}

RtErrorInfo rt_last_error() { return g_last_error; }
void rt_set_error_handler(RtErrorHandler handler) { g_error_handler = handler; }
RtErrorHandler rt_get_error_handler() { return g_error_handler; }

void rt_raise(int err_num, SourceLoc loc) {
  // Filled before the handler runs, because the handler gets no arguments and reads these through
  // rt_last_error.
  g_last_error.err_num = err_num;
  g_last_error.line_num = static_cast<int>(loc.line());
  g_last_error.mod_name = module_name(loc.file_name());
  g_last_error.fun_name = loc.function_name();  // the bare name
  if (RtErrorHandler handler = g_error_handler) handler();
  std::string msg = "\n";
  // The text is copied out of the shared buffer here, so later formatting cannot change the
  // pending message.
  msg += format_FB_error_message(err_num, g_last_error.line_num, g_last_error.mod_name,
                                 g_last_error.fun_name);
  msg += "\n\n";
  rt_set_abort_message(msg);
  rt_end(1);
}

double rt_timer() {
  timespec ts;
  // The monotonic clock ignores changes to the wall clock, so differences between two calls are
  // usable as durations.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace pk
