// Gzip streams (RFC 1952) in memory: one buffer in, one new buffer out.
//
// The container (header, CRC-32, length trailer) is handled here; the raw
// deflate coding and the CRC-32 come from libdeflate. Streams written here
// have no optional header fields, extra flags 2 and operating system 255;
// streams read here may carry any of the optional fields (extra field, file
// name, comment, header CRC). One member per stream.
//
// Results: 0 on success, a negative code of the container, or a positive
// code of the deflate library; gzip_error_text names each. Nothing is
// logged.
//
// Thread safety: every function may run on any thread at the same time; each
// thread keeps its own codec state.
#pragma once

#include <cstddef>

namespace pk {

// Result codes. The positive ones come from the deflate library.
constexpr int GZIP_OK = 0;
constexpr int GZIP_BAD_PARAMETER = -1;  // a null pointer argument
constexpr int GZIP_CORRUPT = -2;        // too short, bad magic, bad CRC-32, truncated header
constexpr int GZIP_UNSUPPORTED = -3;    // compression method not 8, reserved flag bits set
constexpr int GZIP_DEFLATE_BAD_DATA = 1;
constexpr int GZIP_DEFLATE_SHORT_OUTPUT = 2;
constexpr int GZIP_DEFLATE_INSUFFICIENT_SPACE = 3;
constexpr int GZIP_DEFLATE_NO_MEMORY = 4;  // a buffer or the codec state could not be allocated

// Compresses `insize` bytes at `in` into a new gzip stream. On 0, *outp is a
// buffer from malloc holding *outsizep bytes, which the caller frees with
// free(). On failure *outp is null and *outsizep 0. `maxcomp` non-zero asks
// for stronger (slower) compression. Fails with GZIP_BAD_PARAMETER when
// `in`, `outp` or `outsizep` is null, GZIP_DEFLATE_NO_MEMORY when memory
// runs out.
int compress_gzip(const unsigned char* in, size_t insize, unsigned char** outp, size_t* outsizep,
                  int maxcomp);

// Decompresses the gzip stream of `insize` bytes at `in`. On 0, *outp is a
// buffer from malloc holding the *outsizep uncompressed bytes; the caller
// frees it. On a CRC-32 mismatch (GZIP_CORRUPT after the data inflated) the
// inflated buffer is still handed over in *outp and the caller frees it; on
// every other failure *outp is null. The length in the trailer only sizes
// the first attempt: output of any length is decoded.
int decompress_gzip(const unsigned char* in, size_t insize, unsigned char** outp,
                    size_t* outsizep);

// The text of a result code: a static string, never null.
const char* gzip_error_text(int code);

}  // namespace pk
