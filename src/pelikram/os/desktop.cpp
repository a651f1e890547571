// The documents folder and the parser of the XDG user directories; the
// special-folder query and the screen size are the system's
// (desktop_posix.cpp, desktop_win32.cpp).
#include "pelikram/os/desktop.h"

#include <cstdlib>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/desktop_internal.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/sysinfo.h"
#include "pelikram/text/split.h"

namespace pk {

std::string desktop_env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

namespace {

// The quoted value after NAME= on one line, shell escapes undone.
bool quoted_value(const std::string& line, size_t at, std::string* value) {
  if (at >= line.size() || line[at] != '"') return false;
  value->clear();
  for (size_t i = at + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return true;
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    *value += c;
  }
  return false;  // no closing quote
}

bool folder_exists(const std::string& path) { return get_file_type(path) == fileTypeDirectory; }

}  // namespace

// "$HOME" or "$HOME/..." under HOME, an absolute path as it is; false for
// anything else. Trailing slashes go.
bool expand_user_folder(std::string value, const std::string& HOME, std::string* path) {
  if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
    if (HOME.empty()) return false;
    value = HOME + value.substr(5);
  } else if (value.empty() || value[0] != '/') {
    return false;
  }
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  *path = value;
  return true;
}

bool parse_user_dirs(const std::string& text, const std::string& NAME, const std::string& HOME,
                     std::string* path) {
  bool found = false;
  RArray<std::string> lines;
  SPLIT(text, lines);
  for (int32_t i = 0; i <= lines.ub(); ++i) {
    const std::string& line = lines[i];
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] == '#') continue;
    if (line.compare(at, NAME.size(), NAME) != 0 || line.compare(at + NAME.size(), 1, "=") != 0)
      continue;
    std::string value, folder;
    // A later entry overrides an earlier one, as when the shell reads it.
    if (quoted_value(line, at + NAME.size() + 1, &value) &&
        expand_user_folder(value, HOME, &folder)) {
      *path = folder;
      found = true;
    }
  }
  return found;
}

std::string os_get_documents_dir() {
  std::string path;
  if (SHGETSPECIALFOLDERPATHA) {
    if (SHGETSPECIALFOLDERPATHA(FOLDER_PERSONAL, path)) {
      if (folder_exists(path)) return path;
      DEBUG("CSIDL_PERSONAL directory doesn't exist: " + path);
    }
    if (SHGETSPECIALFOLDERPATHA(FOLDER_DESKTOP, path)) {
      if (folder_exists(path)) return path;
      DEBUG("CSIDL_DESKTOPDIRECTORY doesn't exist: " + path);
    }
  }
  for (const std::string& folder : documents_fallbacks())
    if (folder_exists(folder)) return folder;
  return documents_last_resort();
}

}  // namespace pk
