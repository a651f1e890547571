// The tools' version line, the song tools' ignored-argument note and the
// command lines of qmu2wav and qmuinfo.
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

void SAY_IGNORED_ARGUMENTS(const char* tool, const std::vector<std::string>& extra, FILE* to) {
  if (extra.empty()) return;
  std::string line = std::string(tool) + ": ignored the extra argument" + (extra.size() > 1 ? "s" : "");
  for (const std::string& a : extra) line += " '" + a + "'";
  fputs((line + "\n").c_str(), to);
}

void SAY_IGNORED_ARGUMENTS(const char* tool, int argc, char** argv, int first, FILE* to) {
  std::vector<std::string> extra;
  // A `first` at or past argc leaves the list empty, and nothing is printed.
  for (int i = first; i < argc; ++i) extra.emplace_back(argv[i]);
  SAY_IGNORED_ARGUMENTS(tool, extra, to);
}

ToolArguments SPLIT_TOOL_ARGUMENTS(int argc, char** argv, const std::set<std::string>& with_value) {
  ToolArguments a;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    // The size test makes "-" and an empty word operands. With --rate in with_value, `--rate chip
    // a.qmu -- -b.wav` gives one option and the operands a.qmu and -b.wav.
    if (options_end || w.size() < 2 || w[0] != '-') {
      a.operands.push_back(w);
    } else if (w == "--") {
      options_end = true;
    } else if (with_value.count(w)) {
      // Only the last word can lack its value, so stopping loses nothing, and the options before
      // it stay usable: qmu2wav still answers an earlier --help.
      if (i + 1 >= argc) {
        if (a.problem.empty()) a.problem = w + " needs a value";
        break;
      }
      // The next word is taken whatever it looks like, even "--" or another option's name; ++i
      // keeps it from being read again.
      a.options.push_back({w, argv[++i]});
    } else {
      a.options.push_back({w, ""});
    }
  }
  return a;
}

}  // namespace pk
