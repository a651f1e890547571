// Shell commands: running one with a time-out, running one and capturing
// what it prints, and moving a file or directory.
//
// Commands run through the platform's command interpreter (/bin/sh -c; see
// pelikram/os/shell.h) in a process group of their own without a terminal:
// standard input and anything not redirected go to /dev/null. A command
// still running at its time-out is killed together with everything it
// started (its whole process group).
//
// Running the command is the job, so CMD itself is passed as it is; every
// name this module adds to a command line (the capture files) is quoted for
// the shell so that it is read as a name and nothing else.
//
// Thread safety: the functions block the calling thread for up to their
// time-out and keep no state; they may run on several threads at once.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// Runs CMD and waits up to TIMEOUT seconds (rounded to milliseconds; a
// negative TIMEOUT waits without limit). When
// LOG_IT is true CMD is logged first (DEBUGINFO). Answers the shell's exit
// code (128 + the signal for a command ended by a signal), -2 when it was
// still running at the time-out and was killed, -1 when its end could not
// be waited for (SIGCHLD ignored by the host: the exit code is lost), or 0
// when the shell could not be started (both reported by the process layer).
int32_t SAFE_SHELL(const std::string& CMD, double TIMEOUT, int32_t LOG_IT);

// Runs CMD (time-out 5 seconds) with its standard output, and its standard
// error unless STDERR_S comes in as "<ignore>", redirected into capture
// files in a new private temporary directory (GET_TMPDIR), which is removed
// afterwards. STDOUT_S and STDERR_S receive the texts with CR LF turned into
// LF. The redirections are added after CMD, so they apply to CMD as the
// shell reads it: a list of commands ("a; b") is captured whole only when
// grouped ("(a; b)"). Answers SAFE_SHELL's result, plus 4000 when the output file was never
// made, or -4445 (+4000) with STDERR_S "(redirection failed)" when the error
// file was never made. A non-zero answer, or captured error output, is
// logged as "safe_shell(<CMD, unless already logged>)=<answer> stderr:<text>".
int32_t RUN_AND_GET_OUTPUT(const std::string& CMD, std::string& STDOUT_S, std::string& STDERR_S,
                           int32_t LOG_IT);

// Moves the file or directory SRC to DEST, replacing what is at DEST: a
// rename, or across file systems a copy followed by removing SRC. Nothing is
// removed unless SRC exists ("os_shell_move: src file <SRC> does not exist"),
// is not DEST itself ("os_shell_move: src and dest are the same file:
// <SRC>") and neither lies inside the other ("os_shell_move: src and dest
// lie inside one another: <SRC>, <DEST>"); a file replacing a file keeps the
// old DEST until the new one is complete. A failure is shown as "os_shell_move: move failed:
// <reason>". YES when DEST exists afterwards as the same kind of object as SRC, else NO (after
// "os_shell_move: dest file not created: <DEST>").
int32_t OS_SHELL_MOVE(const std::string& SRC, const std::string& DEST);

}  // namespace pk
