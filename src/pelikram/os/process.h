// Child processes: starting programs (optionally with their standard input
// and output on a fresh pipe channel), polling, waiting for, killing and
// releasing them; the current process id, the executable of another
// process, and opening a document with the desktop's default program.
//
// Programs are started directly, never through a shell. The command line
// is PROGRAM followed by ARGS; ARGS is split into words by the Windows
// command-line rules (split_command_line below) and PROGRAM becomes the
// first word. PROGRAM is looked up on PATH when it names no directory ("/"
// and "\" both separate directories). Every child runs in a process group
// of its own, so kill_process also ends whatever the child started (a
// grandchild started through a shell dies too), and inherits no descriptor
// but its standard input, output and error. Its signal mask is empty and
// every signal has its default action, signals ignored here included, with
// one exception: the C library's spawn leaves its two internal real-time
// signals (32 and 33 with glibc, which are not SIGRTMIN and up) ignored in
// the child, and no call of ours can set them (sigaction refuses them).
//
// On Windows the command line is quote_command_word(PROGRAM), a space and
// ARGS as they are, started with CreateProcessA (which looks PROGRAM up
// itself); every child is put in a job object of its own, and kill_process
// ends the whole job (what the child started through cmd.exe too). Only a
// piped child inherits a handle (its channel); the others share this
// process's console, or none (the "/dev/null" below).
//
// Exit codes: what the program passed to exit; 1 for a process ended by
// kill_process; 128 + the signal number for one ended by another signal
// (POSIX), the exception code for one ended by an exception (Windows,
// where an exit code may also be negative: exit(-1) reads as WAIT_FAILED).
//
// Failures are reported with one line through the reporting layer and
// answered with null, NO or an error text; nothing is fatal. Booleans are
// the library's YES (-1) / NO (0).
//
// Thread safety: one thread at a time per process record. CREATEPROC_OPTS
// is a plain process-wide setting: set it before starting processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/os/channel.h"

namespace pk {

// A started process; its layout is private to the operating-system layer.
struct ProcessInfo;
// A process record, or null. Created by the start operations, released by
// cleanup_process (directly or through wait_for_process).
using ProcessRecord = ProcessInfo*;

// Overrides how open_process starts its child when not 0 (default 0):
//   1 detached: new session, standard streams on /dev/null
//   2 new console, 3 no flags, 4, 5, 6 window show states: standard
//     streams inherited (this platform has no windows to show)
//   7 no window, empty standard handles: standard streams on /dev/null
//   8 detached with empty standard handles: new session, /dev/null
// On Windows these are the creation flags (DETACHED_PROCESS,
// CREATE_NEW_CONSOLE, CREATE_NO_WINDOW) and show states they name, 7 and 8
// with empty standard handles; without options SHOW_OUTPUT NO starts the
// child with CREATE_NO_WINDOW (a console of its own that nobody sees).
// No operation of the library changes it.
extern int32_t CREATEPROC_OPTS;

// ARGS split into words the way Windows programs split their command line:
// words are separated by spaces and tabs outside double quotes; a double
// quote starts or ends a quoted part (its spaces belong to the word) and is
// dropped; inside a quoted part two double quotes give one literal quote;
// 2n backslashes before a double quote give n backslashes (the quote then
// acts as above), 2n+1 give n backslashes and a literal quote; backslashes
// anywhere else are literal. "" alone is an empty word.
std::vector<std::string> split_command_line(const std::string& ARGS);

// WORD quoted so that split_command_line gives it back as one word: in
// double quotes, backslashes before a double quote (or the closing quote)
// doubled and the quote escaped with one more.
std::string quote_command_word(const std::string& WORD);

// Starts PROGRAM with ARGS. With SHOW_OUTPUT NO (and CREATEPROC_OPTS 0) the
// child has no console: its standard streams are /dev/null; with YES it
// shares this process's. WAITABLE has no effect. Null after reporting
// "CreateProcess(<PROGRAM>, <ARGS>) failed: <why>".
ProcessRecord open_process(const std::string& PROGRAM, const std::string& ARGS, int32_t WAITABLE,
                           int32_t SHOW_OUTPUT);
// Starts PROGRAM with ARGS sharing this process's standard streams (a
// shown console window elsewhere). Null on failure, as open_process.
ProcessRecord open_console_process(const std::string& PROGRAM, const std::string& ARGS);
// Starts PROGRAM with ARGS with its standard input and output on a fresh
// pipe channel (standard error on /dev/null); on success IOPIPE holds this
// process's end. A channel still in IOPIPE is reported and closed first.
// Null on failure ("open_piped_process failed." when no channel could be
// made), with IOPIPE null.
ProcessRecord open_piped_process(const std::string& PROGRAM, const std::string& ARGS,
                                 IPCChannel& IOPIPE);

// Waits up to TIMEOUTMS milliseconds (negative: without limit) for the
// process to end: YES if it is still running afterwards, else NO (also for
// null and after reporting a failed wait). When it has ended and EXITCODE
// is given, its exit code is stored there.
int32_t _process_running(ProcessRecord PROCESS, int32_t* EXITCODE, int32_t TIMEOUTMS);
// _process_running without waiting.
int32_t process_running(ProcessRecord PROCESS, int32_t* EXITCODE);
// Results of wait_for_process besides the exit code (which is never
// negative here).
constexpr int32_t WAIT_KILLED = -2;
// Where windows.h came first its WAIT_FAILED macro stands in for this one:
// the same 32 bits.
#ifndef WAIT_FAILED
constexpr int32_t WAIT_FAILED = -1;
#endif
// Waits up to TIMEOUTMS for the process; one still running then is killed.
// Answers its exit code, WAIT_KILLED (-2) when it had to be killed, or
// WAIT_FAILED (-1) after reporting "process_running failed: <why>" when the
// wait itself failed and the exit code is lost (a host that sets SIGCHLD to
// SIG_IGN makes the system reap children at once). 0 for a null record. The
// record is released and the variable set to null.
int32_t wait_for_process(ProcessRecord& PROCESS, int32_t TIMEOUTMS);
// Ends the process and its whole process group, then waits up to 500 ms for
// it; the record stays (release it with cleanup_process).
void kill_process(ProcessRecord PROCESS);
// Releases the record and sets the variable to null. The process is reaped
// now when it has ended, else as soon as it ends (it is not stopped), so no
// zombie is left either way.
void cleanup_process(ProcessRecord& PROCESS);

// The id of this process.
int32_t get_process_id();
// The absolute path of the executable of process PID (Windows: the device
// path GetProcessImageFileNameA gives, "<unknown>" before os_init looked
// it up): "" when there is no such process or it has ended, "<unknown>" (after a report) when it
// cannot be read, such as for another user's process.
std::string get_process_name(int32_t PID);
// Opens FILENAME (a file or a URL) with the desktop's default program
// (Windows: ShellExecuteExA with the default verb, "" or the system's
// error text) through xdg-open: "" on success, else a text saying what went wrong
// (also when its end could not be waited for). A
// name starting with "-" is passed as "./<name>" so that it is never read as
// an option.
std::string os_open_document(const std::string& FILENAME);

}  // namespace pk
