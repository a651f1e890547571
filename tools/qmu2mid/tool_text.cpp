// The song tools' version line and ignored-argument note.
#include "qmu2mid/tool_text.h"

#include <cstdio>

#include "pelikram/base/build_info.h"

#ifndef PK_PROJECT_VERSION
// Lets the file compile when the build defines no version; the line then reads, say, "qmuinfo
// unknown (...)".
#define PK_PROJECT_VERSION "unknown"
#endif

namespace pk {

std::string SONG_TOOL_VERSION(const char* tool) {
  return std::string(tool) + " " + PK_PROJECT_VERSION + " (" + SHORT_VERSION + ")";
}

void SAY_IGNORED_ARGUMENTS(const char* tool, int argc, char** argv, int first) {
  // `first` may lie past argc: for "qmu2wav a.qmu" it is 3 with argc 2.
  if (argc <= first) return;
  std::string line = std::string(tool) + ": ignored the extra argument" + (argc - first > 1 ? "s" : "");
  for (int i = first; i < argc; ++i) line += std::string(" '") + argv[i] + "'";
  puts(line.c_str());
}

}  // namespace pk
