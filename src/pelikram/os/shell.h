// The command interpreter of this platform (/bin/sh) and the quoting that
// gets a command or a name to it unchanged; moving directories.
//
// Thread safety: pure functions, and one system call per os_move_directory.
#pragma once

#include <string>

namespace pk {

// The program that runs shell commands.
inline constexpr const char* OS_SHELL_PROGRAM = "/bin/sh";

// The argument string for open_process (which splits it by the Windows
// command-line rules) that makes OS_SHELL_PROGRAM run CMD: "-c" and CMD as
// one word, quoted so that the splitting gives CMD back byte for byte.
std::string os_shell_args(const std::string& CMD);

// WORD as one word for the shell, taken literally: in single quotes, each
// single quote inside written as '\''. No name quoted this way can run a
// command, whatever it holds ($, `, ", \, ;, spaces, line feeds).
std::string os_shell_quote(const std::string& WORD);

// Results of os_move_directory.
enum class MoveResult { MOVED, OTHER_FILE_SYSTEM, FAILED };
// Renames the directory SOURCE to DESTINATION (which must not exist) within
// one file system. OTHER_FILE_SYSTEM when they lie on different file
// systems (the caller copies instead); FAILED with the system's reason in
// *ERROR otherwise.
MoveResult os_move_directory(const std::string& SOURCE, const std::string& DESTINATION,
                             std::string* ERROR);

}  // namespace pk
