// Gzip container around a raw deflate coder (files/deflate_internal.h).
#include "pelikram/files/gzip.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pelikram/files/deflate_internal.h"
#include "pelikram/os/memory_hints.h"

namespace pk {

namespace {

constexpr size_t kHeaderSize = 10;
constexpr size_t kTrailerSize = 8;

// Header flag bits.
constexpr unsigned kFlagHeaderCrc = 0x02;
constexpr unsigned kFlagExtra = 0x04;
constexpr unsigned kFlagName = 0x08;
constexpr unsigned kFlagComment = 0x10;
constexpr unsigned kFlagsReserved = 0xE0;

// No deflate symbol is shorter than one bit and the longest match (258
// bytes) takes a length and a distance symbol: at most 1032 output bytes per
// input byte. Output beyond that cannot come from valid data.
constexpr size_t kMaxExpansion = 1032;
constexpr size_t kMinGrowth = 64 * 1024;

void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t get_le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

size_t saturating_mul(size_t a, size_t b) {
  size_t r;
  return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}

// Gives back the unused tail of a buffer; keeps the buffer when that fails.
unsigned char* shrink(unsigned char* buf, size_t size) {
  void* p = realloc(buf, size ? size : 1);
  return p ? static_cast<unsigned char*>(p) : buf;
}

// Checks the fixed header and skips the optional fields. Answers 0 and the
// offset of the deflate data in *start, or a result code.
int parse_header(const unsigned char* in, size_t insize, size_t* start) {
  if (insize < kHeaderSize + kTrailerSize || in[0] != 0x1F || in[1] != 0x8B) return GZIP_CORRUPT;
  const unsigned flags = in[3];
  if (in[2] != 8 || (flags & kFlagsReserved)) return GZIP_UNSUPPORTED;
  size_t pos = kHeaderSize;
  if (flags & kFlagExtra) {
    // insize >= 18, so both length bytes are there.
    size_t xlen = static_cast<size_t>(in[10]) | static_cast<size_t>(in[11]) << 8;
    pos += 2 + xlen;  // at most 10 + 2 + 65535: no overflow
  }
  for (unsigned flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    while (pos < insize && in[pos] != 0) ++pos;
    if (pos >= insize) return GZIP_CORRUPT;
    ++pos;
  }
  if (flags & kFlagHeaderCrc) pos += 2;
  if (pos > insize - kTrailerSize) return GZIP_CORRUPT;
  *start = pos;
  return GZIP_OK;
}

// Inflates `len` bytes of raw deflate data into a new buffer, first sized
// for `expected` bytes and grown while the output does not fit.
int inflate_all(const unsigned char* data, size_t len, size_t expected, unsigned char** outp,
                size_t* outsizep) {
  const size_t limit = saturating_mul(len, kMaxExpansion);
  size_t avail = expected < limit ? expected : limit;
  for (;;) {
    unsigned char* buf = static_cast<unsigned char*>(malloc(avail ? avail : 1));
    if (!buf) return GZIP_DEFLATE_NO_MEMORY;
    // Inflating fills the buffer from the front; faulting it in 4 KiB pages
    // can cost more than the inflating itself.
    os_hint_bulk_buffer(buf, avail);
    size_t got = 0;
    const int r = deflate_inflate(data, len, buf, avail, &got);
    if (r == GZIP_OK) {
      *outp = got < avail ? shrink(buf, got) : buf;
      *outsizep = got;
      return GZIP_OK;
    }
    free(buf);
    if (r != GZIP_DEFLATE_INSUFFICIENT_SPACE) return r;
    if (avail >= limit) return GZIP_DEFLATE_BAD_DATA;
    size_t grown = saturating_mul(avail, 2);
    if (grown < kMinGrowth) grown = kMinGrowth;
    avail = grown < limit ? grown : limit;
  }
}

}  // namespace

int compress_gzip(const unsigned char* in, size_t insize, unsigned char** outp, size_t* outsizep,
                  int maxcomp) {
  if (outp) *outp = nullptr;
  if (!outsizep) return GZIP_BAD_PARAMETER;
  *outsizep = 0;
  if (!in || !outp) return GZIP_BAD_PARAMETER;
  // Far beyond any buffer that could be allocated; also keeps the bound
  // computations below from wrapping.
  if (insize > SIZE_MAX / 2) return GZIP_DEFLATE_NO_MEMORY;

  const size_t bound = deflate_bound(insize);
  unsigned char* buf = static_cast<unsigned char*>(malloc(kHeaderSize + bound + kTrailerSize));
  if (!buf) return GZIP_DEFLATE_NO_MEMORY;

  static const unsigned char header[kHeaderSize] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 255};
  memcpy(buf, header, kHeaderSize);
  size_t n = 0;
  if (int err = deflate_compress(in, insize, buf + kHeaderSize, bound, maxcomp != 0, &n)) {
    free(buf);
    return err;
  }
  put_le32(buf + kHeaderSize + n, deflate_crc32(in, insize));
  put_le32(buf + kHeaderSize + n + 4, static_cast<uint32_t>(insize));
  const size_t total = kHeaderSize + n + kTrailerSize;
  *outp = shrink(buf, total);
  *outsizep = total;
  return GZIP_OK;
}

int decompress_gzip(const unsigned char* in, size_t insize, unsigned char** outp,
                    size_t* outsizep) {
  if (outp) *outp = nullptr;
  if (!outsizep) return GZIP_BAD_PARAMETER;
  *outsizep = 0;
  if (!in || !outp) return GZIP_BAD_PARAMETER;

  size_t start;
  if (int err = parse_header(in, insize, &start)) return err;
  const size_t end = insize - kTrailerSize;
  const uint32_t stored_crc = get_le32(in + end);
  const uint32_t stored_size = get_le32(in + end + 4);

  if (int err = inflate_all(in + start, end - start, stored_size, outp, outsizep)) return err;
  if (deflate_crc32(*outp, *outsizep) != stored_crc) return GZIP_CORRUPT;
  return GZIP_OK;
}

const char* gzip_error_text(int code) {
  switch (code) {
    case GZIP_OK: return "no error";
    case GZIP_BAD_PARAMETER: return "bad function parameter";
    case GZIP_CORRUPT: return ".gz corrupt/too short";
    case GZIP_UNSUPPORTED: return "unsupport compression or flags";
    case GZIP_DEFLATE_BAD_DATA: return "invalid or corrupt deflate data";
    case GZIP_DEFLATE_SHORT_OUTPUT: return "deflate data ended before the expected output length";
    case GZIP_DEFLATE_INSUFFICIENT_SPACE: return "deflate output larger than the space given";
    case GZIP_DEFLATE_NO_MEMORY: return "out of memory";
    default: return "unknown deflate error";
  }
}

}  // namespace pk
