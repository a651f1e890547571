// Find and replace, and newline normalisation.
//
// Replacement resumes after the inserted text, so what was put in is never
// searched again: replacing "a" by "aa" in "aaa" makes three replacements.
//
// Thread safety: pure functions of their arguments (a replacement callback
// runs on the caller's thread); any thread.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// Gives the replacement for one match, seen in its stored case.
using ReplaceFunc = std::string (*)(const std::string& ORIGINAL, void* ARG);

// Replaces up to MAXTIMES (< 0: no limit) occurrences of REPLACEWHAT in
// BUFFER by what REPLACEFUNC returns for each; returns the number made. An
// empty REPLACEWHAT is never found.
int32_t REPLACESTR(std::string& BUFFER, const std::string& REPLACEWHAT, ReplaceFunc REPLACEFUNC,
                   void* ARG, int32_t MAXTIMES = -1, int32_t CASEINSENSITIVE = 0);
// The same with a fixed replacement text.
int32_t REPLACESTR(std::string& BUFFER, const std::string& REPLACEWHAT,
                   const std::string& WITHWHAT, int32_t MAXTIMES = -1,
                   int32_t CASEINSENSITIVE = 0);

// The callback of the fixed-text form: the string ARG points to.
std::string _GET_REPLACEMENT(const std::string& ORIGINAL, void* ARG);

// Every CR LF and every lone LF becomes NEWLINE; lone CRs stay.
std::string NORMALIZE_NEWLINES(const std::string& BUFFER, const std::string& NEWLINE);

}  // namespace pk
