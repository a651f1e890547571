// The parser under the special-folder query, for tests. Not installed.
#pragma once

#include <string>
#include <vector>

namespace pk {

// The folder of entry NAME (such as "XDG_DOCUMENTS_DIR") in the text of a
// user-dirs.dirs file, with "$HOME" at its start replaced by HOME. False
// when the entry is missing or not a quoted absolute or "$HOME" path.
bool parse_user_dirs(const std::string& text, const std::string& NAME, const std::string& HOME,
                     std::string* path);


// "$HOME" or "$HOME/..." under HOME, an absolute path as it is, into *path
// without trailing slashes; false for anything else.
bool expand_user_folder(std::string value, const std::string& HOME, std::string* path);

// The environment variable `name`, "" when unset.
std::string desktop_env(const char* name);

// The folders os_get_documents_dir tries after the special folders, in
// order, and what it answers when none exists. POSIX: $HOME/Documents,
// $HOME; "/". Windows: %USERPROFILE%\Documents, %USERPROFILE%\My Documents,
// C:\My Documents, %windir%\Desktop; "C:\".
std::vector<std::string> documents_fallbacks();
std::string documents_last_resort();

// Windows: looks shell32's SHGetSpecialFolderPathA up for
// read_special_folder; false when the system has none. Called by os_init.
bool os_lookup_special_folder_query();

}  // namespace pk
