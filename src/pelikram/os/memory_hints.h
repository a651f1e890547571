// Hints to the virtual-memory system about buffers the library fills.
//
// Used by the file layer's decoders for the buffers they fill.
//
// Thread safety: may run on any thread.
#pragma once

#include <cstddef>

namespace pk {

// Asks for huge pages behind a large buffer that is about to be written from
// start to end (an inflated stream, for instance): one page fault per 2 MiB
// instead of one per 4 KiB. The buffer stays the caller's, and freeing it
// works as before; buffers too small to hold a huge page are left alone and
// a system without the feature ignores the hint.
void os_hint_bulk_buffer(void* buffer, size_t size);

}  // namespace pk
