// What the tools say about themselves: the version line (all five tools)
// and the note about arguments the song tools (qmu2mid, qmu2wav, qmuinfo)
// do not use; and the command line of qmu2wav and qmuinfo, whose options
// may stand anywhere.
//
// Thread safety: call from the main thread (they print).
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace pk {

// "<tool> <release version> (commit <abbreviated hash>, <the library's
// build>)"; without the commit part when the build did not know it (a
// source tree that is neither a git checkout nor a `git archive`).
std::string TOOL_VERSION(const char* tool);

// Prints one line on `to` naming the arguments argv[first..argc-1], which
// the tool ignores; nothing when there are none.
void SAY_IGNORED_ARGUMENTS(const char* tool, int argc, char** argv, int first, FILE* to = stdout);
// The same for the words of `extra`.
void SAY_IGNORED_ARGUMENTS(const char* tool, const std::vector<std::string>& extra, FILE* to = stdout);

// A command line split into options and operands, as users of such tools
// expect: an option ("-" and more) may stand anywhere before a "--", after
// which every word is an operand; "-" alone is an operand.
struct ToolArguments {
  struct Option {
    std::string name, value;  // value: the next word, for options that take one
  };
  std::vector<Option> options;  // in the order given
  std::vector<std::string> operands;
  std::string problem;  // "" or what is wrong: an option's value is missing
};
// Splits argv[1..argc-1]; the names in `with_value` take the word after
// them as their value.
ToolArguments SPLIT_TOOL_ARGUMENTS(int argc, char** argv, const std::set<std::string>& with_value);

}  // namespace pk
