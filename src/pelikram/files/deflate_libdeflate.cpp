// The raw deflate coder through libdeflate.
#include <libdeflate.h>

#include "pelikram/files/deflate_internal.h"
#include "pelikram/files/gzip.h"

namespace pk {

namespace {

// libdeflate's level 6 (its default) normally, level 7 when `maxcomp` asks
// for more: somewhat smaller output for a moderate extra cost. Both run
// faster than gzip -6, and level 7's output is no larger than gzip -6's on
// text and on binary data; levels 8 and up cost about twice as much again
// for a fraction of a percent.
constexpr int kLevelNormal = 6;
constexpr int kLevelMax = 7;

// Codec state is costly to set up (the compressor's tables run to hundreds
// of kilobytes), so each thread keeps one of each for reuse.
struct Codecs {
  libdeflate_compressor* compressor[2] = {nullptr, nullptr};  // normal, maxcomp
  libdeflate_decompressor* decompressor = nullptr;
  ~Codecs() {
    for (libdeflate_compressor* c : compressor)
      if (c) libdeflate_free_compressor(c);
    if (decompressor) libdeflate_free_decompressor(decompressor);
  }
};

Codecs& codecs() {
  thread_local Codecs c;
  return c;
}

libdeflate_compressor* compressor_for(bool maxcomp) {
  libdeflate_compressor*& c = codecs().compressor[maxcomp ? 1 : 0];
  if (!c) c = libdeflate_alloc_compressor(maxcomp ? kLevelMax : kLevelNormal);
  return c;
}

libdeflate_decompressor* decompressor() {
  Codecs& c = codecs();
  if (!c.decompressor) c.decompressor = libdeflate_alloc_decompressor();
  return c.decompressor;
}

}  // namespace

size_t deflate_bound(size_t insize) {
  // Independent of the level; a null compressor asks for the bound of any.
  return libdeflate_deflate_compress_bound(nullptr, insize);
}

int deflate_compress(const unsigned char* in, size_t insize, unsigned char* out, size_t outcap,
                     bool maxcomp, size_t* outsize) {
  libdeflate_compressor* c = compressor_for(maxcomp);
  if (!c) return GZIP_DEFLATE_NO_MEMORY;
  *outsize = libdeflate_deflate_compress(c, in, insize, out, outcap);
  // Zero cannot happen with a buffer of the bound's size.
  return *outsize ? GZIP_OK : GZIP_DEFLATE_INSUFFICIENT_SPACE;
}

int deflate_inflate(const unsigned char* in, size_t len, unsigned char* out, size_t cap,
                    size_t* got) {
  libdeflate_decompressor* d = decompressor();
  if (!d) return GZIP_DEFLATE_NO_MEMORY;
  switch (libdeflate_deflate_decompress_ex(d, in, len, out, cap, nullptr, got)) {
    case LIBDEFLATE_SUCCESS:
      return GZIP_OK;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return GZIP_DEFLATE_INSUFFICIENT_SPACE;
    case LIBDEFLATE_SHORT_OUTPUT:
      return GZIP_DEFLATE_SHORT_OUTPUT;
    default:
      return GZIP_DEFLATE_BAD_DATA;
  }
}

uint32_t deflate_crc32(const unsigned char* data, size_t len) {
  return libdeflate_crc32(0, data, len);
}

}  // namespace pk
