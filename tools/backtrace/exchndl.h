// The backtrace library "exchndl.so": a crash reporter for programs built on
// the support library.
//
// Loading the library (dlopen) installs its fault handler for SIGSEGV,
// SIGBUS, SIGILL, SIGFPE and SIGTRAP on top of whatever handler was there.
// When one of those signals arrives it appends a report to the report file
// (the program's identity and build, the signal, the crashing thread's
// backtrace with function, source file and line where debug information
// exists, and the recently opened files), then passes the signal on to the
// handler that was installed before it, exactly as that handler would have
// received it. A breakpoint (SIGTRAP) therefore writes a report and goes on
// when the handler below lets it; the other signals end the process there.
//
// The handler itself makes only async-signal-safe calls: it captures the
// return addresses, writes what it knows, and has the helper program
// "exchndl-symbolize" (installed beside the library) turn the addresses into
// names in a fresh process, so a crash inside malloc or the dynamic loader
// cannot deadlock the report. Without the helper the report lists the raw
// addresses and the process's memory map. A fault inside the handler is not
// handled again: the crash signals stay blocked while it runs, so the kernel
// ends the process instead of looping.
//
// Entry points (C linkage, looked up with dlsym):
//   ExcHndlSetLogFileNameA(path)   the report file; "crash-report.txt" (in
//                                  the working directory) until set. Reports
//                                  are appended, never truncate the file.
//   ExcHndlSetBuildInfoA(text)     one line naming the build, for the report.
//   ExcHndlSetRecentFilesCallback(fn)
//                                  fn(idx, &name, &seconds) answers nonzero
//                                  with the idx-th recently opened file and
//                                  its open time (seconds after start), or 0
//                                  when there is none; asked for idx 0, 1, ...
//                                  until it answers 0 (at most 64). It runs
//                                  inside the fault handler.
// Texts are copied (paths up to 4095 bytes, the build line up to 1023).
//
// Thread safety: the setters are meant for start-up and for the moments a
// host opens or closes its log; they do not lock. The fault handler may run
// on any thread; a second thread that crashes while a report is being
// written skips its own report and goes straight to the handler below.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ExcHndlRecentFilesFn)(int idx, const char** name, double* seconds);

typedef void (*ExcHndlSetLogFileNameAFn)(const char* path);
typedef void (*ExcHndlSetBuildInfoAFn)(const char* text);
typedef void (*ExcHndlSetRecentFilesCallbackFn)(ExcHndlRecentFilesFn fn);

#ifdef __cplusplus
}
#endif
