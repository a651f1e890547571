// The tools' version line and the song tools' ignored-argument note.
#include "qmu2mid/tool_text.h"

#include <cstdio>

#include "pelikram/base/build_info.h"

#ifndef PK_PROJECT_VERSION
#define PK_PROJECT_VERSION "unknown"
#endif
#ifndef PK_PROJECT_COMMIT
#define PK_PROJECT_COMMIT ""
#endif

namespace pk {

std::string TOOL_VERSION(const char* tool) {
  const std::string commit = PK_PROJECT_COMMIT;
  return std::string(tool) + " " + PK_PROJECT_VERSION + " (" +
         (commit.empty() ? "" : "commit " + commit + ", ") + SHORT_VERSION + ")";
}

void SAY_IGNORED_ARGUMENTS(const char* tool, int argc, char** argv, int first) {
  if (argc <= first) return;
  std::string line = std::string(tool) + ": ignored the extra argument" + (argc - first > 1 ? "s" : "");
  for (int i = first; i < argc; ++i) line += std::string(" '") + argv[i] + "'";
  puts(line.c_str());
}

}  // namespace pk
