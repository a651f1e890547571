// The process's fault handler: an unhandled-exception filter on Windows
// (SetUnhandledExceptionFilter), what stands in for one on POSIX. Segmentation faults, bus errors, illegal instructions, arithmetic
// faults and breakpoints are caught on an alternate stack (so that a stack
// overflow can still be reported) and handed to one filter function, which
// decides whether the process goes on (breakpoints only) or ends.
//
// The filter runs inside a signal handler: it may only do async-signal-safe
// work (os_write_stderr, reading memory it prepared beforehand). The crash
// signals stay blocked while it runs, so a fault inside it ends the process
// at once instead of calling it again. A second thread that crashes while
// the filter runs sleeps until the first one has ended the process (or gone
// on, after a breakpoint).
//
// On Windows the filter runs on the faulting thread's own stack, of which
// os_prepare_thread_for_crashes keeps 64 KiB back (SetThreadStackGuarantee);
// CrashInfo::signal holds the exception code; exceptions that are no
// faults (an uncaught C++ throw, for one) go to the filter that was there
// before.
//
// Thread safety: install and remove from one thread (start-up); the handler
// may run on any thread. Only the installing thread gets an alternate stack;
// other threads can ask for one with os_prepare_thread_for_crashes.
#pragma once

#include <cstddef>

namespace pk {

enum class CrashKind { SEGFAULT, BUS_ERROR, ILLEGAL_INSTRUCTION, ARITHMETIC, BREAKPOINT };

struct CrashInfo {
  CrashKind kind;
  int signal;           // the platform's signal number, for messages
  const void* address;  // the faulting address; null for breakpoints
};

// The filter's answers: go on after the breakpoint, or end the process.
constexpr int CRASH_CONTINUE = -1;
constexpr int CRASH_END = 1;
using CrashFilter = int (*)(const CrashInfo& info);

// Makes `filter` the handler of every crash signal, replacing the previous
// handlers, and gives the calling thread an alternate stack. After the
// filter answers CRASH_END (or CRASH_CONTINUE for anything but a
// breakpoint, which would only fault again) the process ends with exit
// code 1. False when the handler could not be installed.
bool os_install_crash_handler(CrashFilter filter);
// Restores the handlers that were there before os_install_crash_handler.
void os_remove_crash_handler();
// Gives the calling thread an alternate stack for the handler; false when
// none could be made. The stack lives as long as the process.
bool os_prepare_thread_for_crashes();

// Raises a breakpoint in the calling thread (a debugger stops here; without
// one, the crash handler sees a BREAKPOINT).
void os_raise_breakpoint();

// Writes all of `text` to standard error; async-signal-safe.
void os_write_stderr(const char* text, size_t len);

// Shows a crash message prepared as a title line, the text and a line feed
// (zero-terminated): written whole to standard error. On Windows a process
// without standard error gets a modal message box (MessageBoxA, error
// icon) with that title and text instead. Async-signal-safe on POSIX.
void os_show_crash_message(const char* title_line_and_text);

}  // namespace pk
