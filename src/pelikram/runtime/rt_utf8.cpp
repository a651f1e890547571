// The UTF-8 codec: block-wise validation with the shift-packed automaton.
#include "pelikram/runtime/rt_utf8.h"

#include <cstring>

namespace pk {

namespace {

constexpr uint64_t kAcceptOffset = 0;
constexpr uint64_t kRejectOffset = UTF8_REJECT / 12 * 6;
static_assert(UTF8_ACCEPT == 0);

inline bool all_ascii16(const unsigned char* p) {
  uint64_t a, b;
  memcpy(&a, p, 8);
  memcpy(&b, p + 8, 8);
  return ((a | b) & 0x8080808080808080ull) == 0;
}

inline uint64_t step(uint64_t state, unsigned char byte) {
  // x86 shifts by the low six bits anyway; the mask keeps the C++ defined.
  return utf8_tables::kShiftRows.row[byte] >> (state & 63);
}

}  // namespace

bool utf8_is_valid(const unsigned char* p, size_t n) {
  uint64_t state = kAcceptOffset;
  size_t i = 0;
  // Blocks of 16: runs of ASCII between characters are skipped whole; the
  // refusal, which the automaton never leaves, is looked for once a block.
  for (; i + 16 <= n; i += 16) {
    if ((state & 63) == kAcceptOffset && all_ascii16(p + i)) continue;
    for (size_t k = 0; k < 16; ++k) state = step(state, p[i + k]);
    if ((state & 63) == kRejectOffset) return false;
  }
  for (; i < n; ++i) state = step(state, p[i]);
  return (state & 63) == kAcceptOffset;
}

}  // namespace pk
