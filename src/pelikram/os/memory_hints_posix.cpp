// Virtual-memory hints through madvise.
#include <sys/mman.h>

#include <cstdint>

#include "pelikram/os/memory_hints.h"

namespace pk {

void os_hint_bulk_buffer(void* buffer, size_t size) {
#ifdef MADV_HUGEPAGE
  // Only whole huge pages inside the buffer: the advice must not reach
  // memory that belongs to someone else.
  constexpr uintptr_t kHuge = 2u << 20;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)size;
#endif
}

}  // namespace pk
