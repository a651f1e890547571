// The composition table: base character + combining mark -> composed
// character, for every character below U+0500 whose canonical decomposition
// is exactly two code points.
//
// The data (compose_table.cpp) is generated from the Unicode Character
// Database by scripts/text/gen_compose_table.py; regenerate it rather than
// editing it.
//
// Thread safety: constant data.
#pragma once

#include <cstdint>

namespace pk {

struct ComposePair {
  uint16_t base;
  uint16_t mark;
  uint16_t composed;
};

// Sorted by base, then mark.
extern const ComposePair COMPOSE_TABLE[];
extern const int32_t COMPOSE_TABLE_SIZE;

}  // namespace pk
