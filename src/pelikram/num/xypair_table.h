// The element type of typed arrays (and hash-table keys or values) holding
// XYPAIRs. Kept apart from geometry.h so that the value types do not drag
// the array library in.
//
// Thread safety: a constant table and pure hooks; any thread.
#pragma once

#include "pelikram/containers/array.h"
#include "pelikram/num/geometry.h"

namespace pk {

// element_len 8; equality is exact, the order is only byte order.
extern const typetable type_tbl_XYPair;

void XYPAIR_COPYCONSTR_FUNC(void* dest, const void* src);
// A new 8-byte cell holding both words; null when allocation fails.
void* XYPAIR_COPY(const void* value);
void XYPAIR_DELETE(void* copy);
// memcmp of the 8 bytes.
int XYPAIR_COMPARE_FUNC(const void* a, const void* b);

}  // namespace pk
