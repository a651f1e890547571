// Crash handling and bug reports.
//
// setup_exception_handler (run by LOWLEVEL_INIT) installs the process's
// fault handler (pelikram/os/crash.h), whose filter exceptFilterMessageBox
// shows the crash message titled "PELIKRAM Error" (on standard error; on
// Windows in a message box when the process has no standard error, see
// os_show_crash_message) and ends the process with exit code 1. It then
// loads one of two optional crash libraries, shared libraries looked up at
// run time (CRASHRPT_LIB_NAME and EXCHNDL_LIB_NAME: ".so" files here,
// "CrashRpt1403.dll" and "exchndl.dll" in the Windows build):
//
//  - the report-sending library "CrashRpt1403.so", looked for in
//    <executable directory>/support/ and then at the path named by the
//    first line of the location file (crashrpt_location_file()); used
//    through its entry points "crInstallA", "crAddFile2A", "crAddPropertyA",
//    "crAddScreenshot2", "crGetLastErrorMsgA", "crSetCrashCallbackA" and
//    "crGenerateErrorReport" with the records of crashrpt_records.h;
//  - otherwise the backtrace library "exchndl.so" from the executable's
//    directory (the project builds one for ELF systems: tools/backtrace;
//    on Windows it is Dr. Mingw's, not shipped here), which writes a
//    report with a symbolised backtrace to CRASH_REPORT_FILE and passes the
//    crash on to the filter here. Its entry point "ExcHndlSetLogFileNameA"
//    is required; "ExcHndlSetBuildInfoA" and "ExcHndlSetRecentFilesCallback"
//    are used when present.
//
// Nothing here stops the process except a crash: every missing file,
// library or entry point is noted (EARLY_DEBUGINFO, which this build
// discards) or reported, and leaves the message-only handler in place.
//
// The crash message is prepared in advance, whenever what it says changes
// (the loaded library, the report file), so that the filter only writes it.
//
// Thread safety: setup_exception_handler, update_crash_report_file and the
// log-file calls are for the main thread (start-up, and when a host opens
// or closes its log). The filter and crashrpt_callback run on a crashing
// thread and read only prepared data and the recent-files list.
// save_backtrace changes the two filter flags without locking.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/os/crash.h"
#include "pelikram/startup/crashrpt_records.h"

namespace pk {

// Library file names of this platform.
#ifdef _WIN32
inline constexpr const char* LIB_SUFFIX = ".dll";
inline constexpr const char* CRASHRPT_LIB_NAME = "CrashRpt1403.dll";
inline constexpr const char* EXCHNDL_LIB_NAME = "exchndl.dll";
#else
inline constexpr const char* LIB_SUFFIX = ".so";
inline constexpr const char* CRASHRPT_LIB_NAME = "CrashRpt1403.so";
inline constexpr const char* EXCHNDL_LIB_NAME = "exchndl.so";
#endif

// State (booleans are YES -1 / NO 0).
extern int32_t LOADED_CRASHRPT;  // CrashRpt was loaded and installed
extern int32_t LOADED_DRMINGW;   // exchndl was loaded and its entry point found
using FnExcHndlSetLogFileName = void(PK_CR_CALL*)(const char* path);
extern FnExcHndlSetLogFileName EXCHNDLSETLOGFILENAMEA;
// The file exchndl writes its report to; "crash-report.txt" unless a log
// file path was given.
extern std::string CRASH_REPORT_FILE;
extern int32_t WANT_EXCEPTION_MESSAGEBOX;  // the filter shows its message (YES)
extern int32_t CONTINUE_AFTER_EXCEPTION;   // the filter lets a breakpoint go on (NO)

// Settings a host application may change before start-up: where crash
// reports are e-mailed and uploaded (the defaults are placeholders of this
// build).
extern std::string CRASH_REPORT_EMAIL;
extern std::string CRASH_REPORT_URL;

// Installs the fault handler and loads a crash library; YES when one was
// loaded.
int32_t setup_exception_handler();
// The fault handler's filter: shows the crash message (unless
// WANT_EXCEPTION_MESSAGEBOX is NO) and answers CRASH_CONTINUE (-1) when
// CONTINUE_AFTER_EXCEPTION is set, else CRASH_END (1), which ends the
// process with exit code 1. Async-signal-safe.
int exceptFilterMessageBox(const CrashInfo& info);
// The crash message exactly as the filter writes it (title line, text, line
// feed); for tests and for hosts that show it themselves.
std::string crash_message_text();

// CrashRpt: looks in support/ beside the executable, then at the location
// file's path; YES when loaded. Skipped (NO) when the memory counters of
// the operating-system layer are unavailable.
int32_t find_and_load_crashrpt();
// Loads and installs CrashRpt from CRASHRPT_DLL when that file exists; YES
// (and LOADED_CRASHRPT) on success.
int32_t try_load_crashrpt_at(const std::string& CRASHRPT_DLL);
// Loads CrashRpt from libpath, looks up its seven entry points, installs it
// with the installation record, attaches the two log files, adds the
// screenshot when asked and the build properties, and registers
// crashrpt_callback; YES. NO after reporting "LoadLibrary(<libpath>) failed:
// <why>" or "Couldn't load <entry point>: <why>" (errInfo; the library is
// unloaded again), or "Installing crashrpt failed: <its text>", "continue..."
// and "..." (errError; the library stays loaded, unused).
int32_t crashrpt_setup(const char* libpath, const char* appname, const char* version,
                       const char* buildstring, const char* buildname, const char* branchstring,
                       const char* logfile1, const char* logfile2, int32_t add_screenshot);
// Called by CrashRpt while it builds a crash report: adds the crash time and
// the recently opened files (attaching those of at most 59999 bytes).
// Answers 1.
int32_t PK_CR_CALL crashrpt_callback(CR_CRASH_CALLBACK_INFOA* pInfo);
// Sends a report without a crash with the property "error" = errmsg; YES on
// success, NO after reporting "crGenerateErrorReport failed: <its text>"
// (errError), or NO at once when no CrashRpt was loaded.
int32_t crashrpt_send_report(const char* errmsg);
// crashrpt_send_report when CrashRpt is loaded, else NO.
int32_t send_bug_report(const std::string& errmsg);

// The location file that remembers where a loadable CrashRpt lies:
// $XDG_CONFIG_HOME (default ~/.config) + "/PELIKRAM/crashrpt_loc_api1.txt";
// on Windows %APPDATA% + "\PELIKRAM\crashrpt_loc_api1.txt". "" when that
// folder is not absolute (a relative or unset XDG_CONFIG_HOME is passed
// over for $HOME, which must then be absolute; %APPDATA% must start with
// a drive and its separator, or be a network path): the location file is
// then neither read nor written.
std::string crashrpt_location_file();

// Sets CRASH_REPORT_FILE to PATH, or "crash-report.txt" when null, and tells
// exchndl when it is loaded.
void update_crash_report_file(const char* PATH);
// For a host that opens and closes a debug log: crash reports are written
// into that log while it is open.
void os_open_logfile(const char* PATH);
void os_close_logfile();

// For 0 <= IDX <= 5 and a used slot of the open-file log: the slot's name
// (a copy, valid until the next call for the same IDX; at most 511 bytes),
// its open time in seconds after PROGRAM_START_TIMER, and YES. Otherwise NO,
// also when another thread is changing the log at that moment: it runs
// inside a crash too, so it never waits (recent_file_snapshot).
int32_t read_recent_files_list(int32_t IDX, const char** FILENAME, double* OPENTIME);

// Writes an exchndl backtrace of the calling thread without ending the
// process; the crash message is shown only when SHOW_MESSAGE. NO when
// exchndl is not loaded.
int32_t save_backtrace(int32_t SHOW_MESSAGE);
// Raises a breakpoint in the calling thread (a debugger stops there;
// without one, the fault handler treats it as a crash).
void interrupt_self();

}  // namespace pk
