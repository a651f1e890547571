// Cutting text into pieces: splitting at a separator, picking one piece,
// word wrapping to a width, and mapping wrapped lines back to offsets in the
// unwrapped text.
//
// The separator SEP is one byte. In WORDWRAP it is both the line break that
// may already be in the text and the one inserted. Piece and offset arrays
// have the lower bound 0 and are resized by these operations.
//
// Thread safety: pure functions of their arguments (the arrays passed in
// belong to the caller's thread); any thread.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/runtime/rt_array.h"

namespace pk {

// RET(0..n) = the n+1 pieces of IN around its n separators. Empty pieces
// count: an empty IN gives one empty piece, a trailing SEP a final one.
void SPLIT(const std::string& IN, RArray<std::string>& RET, const std::string& SEP = "\n");

// Piece INDEX of IN (negative: counted from the end, -1 the last), or
// DEFAULT when there is no such piece.
std::string SPLIT_CHUNK(const std::string& IN, int32_t INDEX, const std::string& SEP = ",",
                        const std::string& DEFAULT = "");

// Z with SEP inserted so that no line is longer than WID bytes: breaks go at
// a space (which the break consumes) between WID \ 2 and WID + 1, else
// inside the word. A Z of at most WID bytes comes back unchanged. A WID
// below 1 counts as 1.
std::string WORDWRAP(const std::string& Z, int32_t WID, const std::string& SEP = "\n");

// LINE_STARTS(i) = the 0-based offset in ORIGINAL_TEXT where LINES(i)
// begins, for lines made by WORDWRAP and SPLIT with the same SEP. Returns
// YES when the lines cover the text exactly; otherwise reports
// "split_line_positions buggy or called with bad args" (showbug) and
// returns NO, LINE_STARTS keeping what was filled in.
int32_t SPLIT_LINE_POSITIONS(const std::string& ORIGINAL_TEXT, const RArray<std::string>& LINES,
                             RArray<int32_t>& LINE_STARTS, const std::string& SEP = "\n");

}  // namespace pk
