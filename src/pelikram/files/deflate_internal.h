// The raw deflate coder under the gzip wrappers, one interface over the
// codec the build links: libdeflate (deflate_libdeflate.cpp) or zlib
// (deflate_zlib.cpp, the mingw-w64 build), chosen by cmake/Deflate.cmake.
// Results are the gzip wrappers' codes (files/gzip.h).
// Thread safety: every call may run on any thread; codec state is per thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pk {

// The most bytes deflate_compress can write for `insize` input bytes.
size_t deflate_bound(size_t insize);

// Compresses `insize` bytes into `out` (at least deflate_bound(insize)
// bytes) as raw deflate data; `maxcomp` asks for a stronger level. Answers
// GZIP_OK with the length in *outsize, or GZIP_DEFLATE_NO_MEMORY.
int deflate_compress(const unsigned char* in, size_t insize, unsigned char* out, size_t outcap,
                     bool maxcomp, size_t* outsize);

// Inflates all of `len` bytes of raw deflate data into `out` (`cap`
// bytes). Answers GZIP_OK with the length in *got, GZIP_DEFLATE_BAD_DATA,
// GZIP_DEFLATE_INSUFFICIENT_SPACE when the output does not fit, or
// GZIP_DEFLATE_NO_MEMORY.
int deflate_inflate(const unsigned char* in, size_t len, unsigned char* out, size_t cap,
                    size_t* got);

// The CRC-32 of gzip trailers.
uint32_t deflate_crc32(const unsigned char* data, size_t len);

}  // namespace pk
