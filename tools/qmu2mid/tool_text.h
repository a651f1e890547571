// What the song tools (qmu2mid, qmu2wav, qmuinfo) say about themselves:
// the version line and the note about arguments they do not use.
//
// Thread safety: call from the main thread (they print).
#pragma once

#include <string>

namespace pk {

// "<tool> <version> (<the library's build>)".
std::string SONG_TOOL_VERSION(const char* tool);

// Prints one line naming the arguments argv[first..argc-1], which the tool
// ignores; nothing when there are none.
void SAY_IGNORED_ARGUMENTS(const char* tool, int argc, char** argv, int first);

}  // namespace pk
