// The command interpreter of this platform (/bin/sh; cmd.exe on Windows)
// and the quoting that gets a command or a name to it unchanged; moving
// directories.
//
// Thread safety: pure functions (os_shell_program reads the environment),
// and one system call per os_move_directory.
#pragma once

#include <string>

namespace pk {

// The program that runs shell commands, by its full path: "/bin/sh"; on
// Windows %ComSpec% when that is an absolute path, else cmd.exe in the
// system folder. Never a bare name, which Windows would look up in the
// program's folder and the current one first, where others may plant one.
// "" (a program that fails to start) when the system folder is unknown.
std::string os_shell_program();

// The argument string for open_process that makes os_shell_program() run
// CMD. POSIX: "-c" and CMD as one word, quoted so that the Windows
// command-line splitting gives CMD back byte for byte. Windows: "/C " and
// CMD in double quotes, which cmd.exe takes off again.
std::string os_shell_args(const std::string& CMD);

// WORD as one word for the shell, taken literally. POSIX: in single
// quotes, each single quote inside written as '\''; no name quoted this way
// can run a command, whatever it holds ($, `, ", \, ;, spaces, line feeds).
// Windows: in double quotes, with any double quote in WORD left out (no
// file name has one), so that nothing in it can run a command (%NAME% is
// still expanded).
std::string os_shell_quote(const std::string& WORD);

// Results of os_move_directory.
enum class MoveResult { MOVED, OTHER_FILE_SYSTEM, FAILED };
// Renames the directory SOURCE to DESTINATION (which must not exist) within
// one file system. OTHER_FILE_SYSTEM when they lie on different file
// systems (the caller copies instead); FAILED with the system's reason in
// *ERROR_TEXT otherwise.
MoveResult os_move_directory(const std::string& SOURCE, const std::string& DESTINATION,
                             std::string* ERROR_TEXT);

}  // namespace pk
