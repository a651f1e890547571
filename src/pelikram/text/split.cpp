// Cutting text into pieces and word wrapping.
#include "pelikram/text/split.h"

#include <algorithm>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"

namespace pk {

namespace {

// The byte at which a line may already be broken; -1 when SEP is not one
// byte and so never matches a single byte.
int separator_byte(const std::string& SEP) {
  return SEP.size() == 1 ? static_cast<unsigned char>(SEP[0]) : -1;
}

// 0-based position of the first separator byte among the first LIMIT bytes
// of TEXT at FROM, or npos.
size_t find_break(const std::string& text, size_t from, size_t limit, int sep) {
  for (size_t i = from; i < from + limit; ++i)
    if (static_cast<unsigned char>(text[i]) == sep) return i;
  return std::string::npos;
}

// 0-based position of the last space in TEXT between FROM + LO and FROM + HI
// (inclusive, 0-based within the line), or npos.
size_t find_space_back(const std::string& text, size_t from, size_t hi, size_t lo) {
  for (size_t i = hi + 1; i-- > lo;)
    if (text[from + i] == ' ') return from + i;
  return std::string::npos;
}

}  // namespace

void SPLIT(const std::string& IN, RArray<std::string>& RET, const std::string& SEP) {
  RET.redim(0, 0);
  if (SEP.empty()) {
    RET[0] = IN;
    return;
  }
  // Each next piece starts one byte after the separator's first byte.
  std::vector<std::string>& pieces = RET.items();
  size_t start = 0;
  for (size_t at = IN.find(SEP); at != std::string::npos; at = IN.find(SEP, start)) {
    pieces.back() = IN.substr(start, at - start);
    pieces.emplace_back();
    start = at + 1;
  }
  pieces.back() = IN.substr(std::min(start, IN.size()));
}

std::string SPLIT_CHUNK(const std::string& IN, int32_t INDEX, const std::string& SEP,
                        const std::string& DEFAULT) {
  RArray<std::string> pieces;
  SPLIT(IN, pieces, SEP);
  int64_t index = INDEX < 0 ? static_cast<int64_t>(pieces.ub()) + INDEX + 1 : INDEX;
  if (index < 0 || index > pieces.ub()) return DEFAULT;
  return pieces[static_cast<int32_t>(index)];
}

std::string WORDWRAP(const std::string& Z, int32_t WID, const std::string& SEP) {
  const size_t wid = static_cast<size_t>(std::max(WID, 1));
  if (Z.size() <= wid) return Z;
  const int sep = separator_byte(SEP);
  std::string ret;
  // Instead of cutting bytes off the front of the text, `from` marks where
  // the rest still to be wrapped begins.
  size_t from = 0;
  while (from < Z.size()) {
    size_t left = Z.size() - from;
    size_t limit = std::min(wid + 1, left);
    size_t at = find_break(Z, from, limit, sep);
    if (at != std::string::npos) {
      ret.append(Z, from, at - from).append(SEP);
      from = at + 1;
      continue;
    }
    if (left <= wid) {
      ret.append(Z, from, left);
      break;
    }
    // Search positions wid+1 down to wid\2 (1-based) for a space.
    size_t space = find_space_back(Z, from, wid, wid / 2 > 0 ? wid / 2 - 1 : 0);
    if (space != std::string::npos) {
      ret.append(Z, from, space - from).append(SEP);
      from = space + 1;
    } else {
      ret.append(Z, from, wid).append(SEP);
      from += wid;
    }
  }
  return ret;
}

int32_t SPLIT_LINE_POSITIONS(const std::string& ORIGINAL_TEXT, const RArray<std::string>& LINES,
                             RArray<int32_t>& LINE_STARTS, const std::string& SEP) {
  const std::vector<std::string>& lines = LINES.items();
  const int32_t count = static_cast<int32_t>(lines.size());
  LINE_STARTS.redim(0, count - 1);
  const size_t text_len = ORIGINAL_TEXT.size();
  size_t offset = 0;
  int32_t idx = 0;
  bool reached_end = false;
  for (; idx < count; ++idx) {
    LINE_STARTS[idx] = static_cast<int32_t>(offset);
    offset += lines[static_cast<size_t>(idx)].size();
    if (offset >= text_len) {
      reached_end = true;
      break;
    }
    char c = ORIGINAL_TEXT[offset];
    if (c == ' ' || (!SEP.empty() && c == SEP[0])) ++offset;  // eaten by the line break
  }
  if (reached_end && idx == count - 1 && offset == text_len) return YES;
  showbug("split_line_positions buggy or called with bad args");
  return NO;
}

}  // namespace pk
