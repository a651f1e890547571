// Fuzzes word wrapping and checks that the wrapped lines always map back
// onto the original text through SPLIT_LINE_POSITIONS.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pelikram/text/split.h"

using namespace pk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t wid = 1 + data[0] % 40;
  const std::string sep(1, static_cast<char>(data[1] % 4 == 0 ? data[1] : '\n'));
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string wrapped = WORDWRAP(text, wid, sep);
  RArray<std::string> lines;
  SPLIT(wrapped, lines, sep);
  RArray<int32_t> starts;
  if (SPLIT_LINE_POSITIONS(text, lines, starts, sep) != -1) abort();

  // Independently of that check: every line is the text found at its start,
  // lines follow each other, and the last one ends where the text ends.
  size_t previous_end = 0;
  for (int32_t i = 0; i <= lines.ub(); ++i) {
    const std::string& line = lines[i];
    size_t start = static_cast<size_t>(starts[i]);
    if (start < previous_end || start > previous_end + 1) abort();
    if (text.compare(start, line.size(), line) != 0 || start + line.size() > text.size()) abort();
    if (text.size() > static_cast<size_t>(wid) && line.size() > static_cast<size_t>(wid)) abort();
    previous_end = start + line.size();
  }
  if (previous_end != text.size()) abort();
  return 0;
}
