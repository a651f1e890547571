// /bin/sh command lines and directory renames.
#include "pelikram/os/shell.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "pelikram/os/fs_internal.h"

namespace pk {

std::string os_shell_args(const std::string& CMD) {
  // The inverse of the Windows splitting: inside double quotes, backslashes
  // count only before a double quote, where they are doubled and the quote
  // gets one more; backslashes before the closing quote are doubled too.
  std::string word = "\"";
  size_t backslashes = 0;
  for (char c : CMD) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      word.append(2 * backslashes + 1, '\\');
    } else {
      word.append(backslashes, '\\');
    }
    backslashes = 0;
    word += c;
  }
  word.append(2 * backslashes, '\\');
  word += '"';
  return "-c " + word;
}

std::string os_shell_quote(const std::string& WORD) {
  std::string out = "'";
  for (char c : WORD) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

MoveResult os_move_directory(const std::string& SOURCE, const std::string& DESTINATION,
                             std::string* ERROR) {
  if (os_fs_calls.rename(SOURCE.c_str(), DESTINATION.c_str()) == 0) return MoveResult::MOVED;
  if (errno == EXDEV) return MoveResult::OTHER_FILE_SYSTEM;
  if (ERROR) *ERROR = strerror(errno);
  return MoveResult::FAILED;
}

}  // namespace pk
