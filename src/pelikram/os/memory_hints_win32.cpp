// Virtual-memory hints: Windows has no advice for a bulk buffer, so none is
// given.
#include "pelikram/os/memory_hints.h"

namespace pk {

void os_hint_bulk_buffer(void*, size_t) {}

}  // namespace pk
