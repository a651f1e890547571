// What every tool's --version prints, for the tools' tests.
//
// Thread safety: a pure function.
#pragma once

#include <regex>
#include <string>

namespace pk_test {

// True when `out` is the one line "<tool> <release version> (...)\n", the
// release version being this build's (PK_PROJECT_VERSION) and the
// parenthesis naming the commit, when there is one, and the library's build.
inline bool is_version_line(const std::string& tool, const std::string& out) {
  std::string version = PK_PROJECT_VERSION;
  std::string dots = std::regex_replace(version, std::regex("\\."), "\\.");
  const std::regex line(tool + " " + dots + " \\((commit [0-9a-f]{12}, )?PELIKRAM [^\\n]+\\)\\r?\\n");
  return std::regex_match(out, line);
}

}  // namespace pk_test
