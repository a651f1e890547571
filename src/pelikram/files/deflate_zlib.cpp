// The raw deflate coder through zlib (the mingw-w64 build's codec). zlib
// counts in 32-bit units on Windows, so long buffers go through in pieces.
#include <zlib.h>

#include <algorithm>

#include "pelikram/files/deflate_internal.h"
#include "pelikram/files/gzip.h"

namespace pk {

namespace {

// zlib's default level normally and its strongest when `maxcomp` asks for
// more; raw deflate data (no zlib wrapper) with the largest window.
constexpr int kLevelNormal = 6;
constexpr int kLevelMax = 9;
constexpr int kRawWindowBits = -15;
constexpr size_t kPiece = 1u << 30;

uInt piece(size_t left) { return static_cast<uInt>(std::min(left, kPiece)); }

}  // namespace

size_t deflate_bound(size_t insize) {
  // zlib's compressBound for stored blocks plus its wrapper, with room to
  // spare; every piece fed separately adds at most one more block header.
  return insize + (insize >> 12) + (insize >> 14) + (insize >> 25) + 13 + 5 * (insize / kPiece + 1);
}

int deflate_compress(const unsigned char* in, size_t insize, unsigned char* out, size_t outcap,
                     bool maxcomp, size_t* outsize) {
  z_stream z{};
  if (deflateInit2(&z, maxcomp ? kLevelMax : kLevelNormal, Z_DEFLATED, kRawWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return GZIP_DEFLATE_NO_MEMORY;
  size_t in_left = insize, out_left = outcap;
  z.next_in = const_cast<unsigned char*>(in);
  z.next_out = out;
  int r = Z_OK;
  while (r == Z_OK) {
    const uInt in_now = piece(in_left), out_now = piece(out_left);
    z.avail_in = in_now;
    z.avail_out = out_now;
    r = deflate(&z, in_left == in_now ? Z_FINISH : Z_NO_FLUSH);
    in_left -= in_now - z.avail_in;
    out_left -= out_now - z.avail_out;
    if (r == Z_BUF_ERROR && out_left > 0) r = Z_OK;
  }
  deflateEnd(&z);
  *outsize = outcap - out_left;
  return r == Z_STREAM_END ? GZIP_OK : GZIP_DEFLATE_INSUFFICIENT_SPACE;
}

int deflate_inflate(const unsigned char* in, size_t len, unsigned char* out, size_t cap,
                    size_t* got) {
  z_stream z{};
  if (inflateInit2(&z, kRawWindowBits) != Z_OK) return GZIP_DEFLATE_NO_MEMORY;
  size_t in_left = len, out_left = cap;
  z.next_in = const_cast<unsigned char*>(in);
  z.next_out = out;
  int r = Z_OK;
  while (r == Z_OK) {
    const uInt in_now = piece(in_left), out_now = piece(out_left);
    z.avail_in = in_now;
    z.avail_out = out_now;
    r = inflate(&z, Z_NO_FLUSH);
    in_left -= in_now - z.avail_in;
    out_left -= out_now - z.avail_out;
    // No progress: the input ended early or the output is full.
    if (r == Z_BUF_ERROR || (r == Z_OK && in_now == z.avail_in && out_now == z.avail_out)) break;
  }
  inflateEnd(&z);
  *got = cap - out_left;
  if (r == Z_STREAM_END) return GZIP_OK;
  if (r == Z_MEM_ERROR) return GZIP_DEFLATE_NO_MEMORY;
  // Stopped with the output full: more room may finish it; otherwise the
  // data is damaged or ends early.
  if (r != Z_DATA_ERROR && out_left == 0) return GZIP_DEFLATE_INSUFFICIENT_SPACE;
  return GZIP_DEFLATE_BAD_DATA;
}

uint32_t deflate_crc32(const unsigned char* data, size_t len) {
  uLong crc = crc32(0, Z_NULL, 0);
  for (size_t done = 0; done < len;) {
    const uInt n = piece(len - done);
    crc = crc32(crc, data + done, n);
    done += n;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace pk
