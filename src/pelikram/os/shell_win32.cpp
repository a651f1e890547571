// cmd.exe command lines and directory renames on Windows.
#include <windows.h>

#include <cstdlib>

#include "pelikram/base/debug.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/shell.h"

namespace pk {

std::string os_shell_program() {
  const char* comspec = getenv("ComSpec");
  if (os_is_full_path(comspec)) return comspec;
  char dir[MAX_PATH];
  const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  // Without the system folder no shell is started (an empty program name
  // fails to start), rather than one found by search.
  if (n == 0 || n >= MAX_PATH) return "";
  return std::string(dir, n) + "\\cmd.exe";
}

std::string os_shell_args(const std::string& CMD) {
  // cmd.exe takes off the first and the last double quote of what follows
  // /C and runs the rest as it is.
  return "/C \"" + CMD + "\"";
}

std::string os_shell_quote(const std::string& WORD) {
  // Inside double quotes cmd.exe runs nothing (& | < > ^ are plain); only
  // a double quote could end them, and no Windows file name has one.
  std::string out = "\"";
  for (char c : WORD)
    if (c != '"') out += c;
  return out + "\"";
}

MoveResult os_move_directory(const std::string& SOURCE, const std::string& DESTINATION,
                             std::string* ERROR_TEXT) {
  if (MoveFileExA(SOURCE.c_str(), DESTINATION.c_str(), 0)) return MoveResult::MOVED;
  DWORD err = GetLastError();
  if (err == ERROR_NOT_SAME_DEVICE) return MoveResult::OTHER_FILE_SYSTEM;
  if (ERROR_TEXT) *ERROR_TEXT = win_error_str(static_cast<int>(err));
  return MoveResult::FAILED;
}

}  // namespace pk
