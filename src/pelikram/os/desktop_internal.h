// The parser under the special-folder query, for tests. Not installed.
#pragma once

#include <string>

namespace pk {

// The folder of entry NAME (such as "XDG_DOCUMENTS_DIR") in the text of a
// user-dirs.dirs file, with "$HOME" at its start replaced by HOME. False
// when the entry is missing or not a quoted absolute or "$HOME" path.
bool parse_user_dirs(const std::string& text, const std::string& NAME, const std::string& HOME,
                     std::string* path);

}  // namespace pk
