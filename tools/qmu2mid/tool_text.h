// What the tools say about themselves: the version line (all five tools)
// and the note about arguments the song tools (qmu2mid, qmu2wav, qmuinfo)
// do not use.
//
// Thread safety: call from the main thread (they print).
#pragma once

#include <string>

namespace pk {

// "<tool> <release version> (commit <abbreviated hash>, <the library's
// build>)"; without the commit part when the build did not know it (a
// source tree that is neither a git checkout nor a `git archive`).
std::string TOOL_VERSION(const char* tool);

// Prints one line naming the arguments argv[first..argc-1], which the tool
// ignores; nothing when there are none.
void SAY_IGNORED_ARGUMENTS(const char* tool, int argc, char** argv, int first);

}  // namespace pk
