// The XYPAIR element type: see xypair_table.h.
#include "pelikram/num/xypair_table.h"

#include <cstdlib>
#include <cstring>

namespace pk {

// Supplies the hooks through which generic containers copy, duplicate, free and compare XYPAIR
// elements as raw bytes, gathered in one constant table; cells from XYPAIR_COPY come from malloc
// and must go back through XYPAIR_DELETE.
void XYPAIR_COPYCONSTR_FUNC(void* dest, const void* src) { memcpy(dest, src, sizeof(XYPAIR)); }

void* XYPAIR_COPY(const void* value) {
  void* cell = malloc(sizeof(XYPAIR));
  if (cell) memcpy(cell, value, sizeof(XYPAIR));
  return cell;
}

void XYPAIR_DELETE(void* copy) { free(copy); }

// Suits equality and a consistent order, not numeric sorting: on a little-endian machine a first
// word of 256 sorts before 1.
int XYPAIR_COMPARE_FUNC(const void* a, const void* b) { return memcmp(a, b, sizeof(XYPAIR)); }

const typetable type_tbl_XYPair = {sizeof(XYPAIR),
                                   PASS_BYVAL,
                                   nullptr,
                                   XYPAIR_COPYCONSTR_FUNC,
                                   nullptr,
                                   XYPAIR_COPY,
                                   XYPAIR_DELETE,
                                   XYPAIR_COMPARE_FUNC,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   "XYPair"};

}  // namespace pk
