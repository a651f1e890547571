// /bin/sh command lines and directory renames on POSIX.
#include "pelikram/os/shell.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "pelikram/os/fs_internal.h"
#include "pelikram/os/process.h"

namespace pk {

// Builds the text of a /bin/sh call and renames directories through the call table os_fs_calls;
// the functions share no state.
std::string os_shell_program() { return "/bin/sh"; }

std::string os_shell_args(const std::string& CMD) { return "-c " + quote_command_word(CMD); }

std::string os_shell_quote(const std::string& WORD) {
  std::string out = "'";
  for (char c : WORD) {
    // Nothing can be escaped inside single quotes, so the quote closes the string, adds an escaped
    // one and reopens it: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

MoveResult os_move_directory(const std::string& SOURCE, const std::string& DESTINATION,
                             std::string* ERROR_TEXT) {
  const int err = os_fs_calls.rename(SOURCE.c_str(), DESTINATION.c_str());
  if (!err) return MoveResult::MOVED;
  // The table's rename returns the error code itself, so errno is not consulted.
  if (err == EXDEV) return MoveResult::OTHER_FILE_SYSTEM;
  if (ERROR_TEXT) *ERROR_TEXT = strerror(err);
  return MoveResult::FAILED;
}

}  // namespace pk
