// SHA-1: padding and length bookkeeping, the portable block function and the
// run-time choice between it and the SHA-extension one (sha1_shani.cpp).
#include "pelikram/files/sha1.h"

#include <atomic>
#include <cstring>

#include "pelikram/files/sha1_internal.h"

namespace pk {

namespace {

using BlocksFn = void (*)(uint32_t state[5], const unsigned char* data, size_t blocks);

// n must lie in 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads byte by byte, so p needs no alignment and the host's byte order does not matter: 61 62 63
// 80 gives 0x61626380. The casts come before the shifts because a byte of 0x80 or more would
// otherwise reach the sign bit of an int.
inline uint32_t load_be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

BlocksFn best_blocks() {
  return sha1_cpu_has_sha_ni() ? sha1_blocks_shani : sha1_blocks_portable;
}

// A function-local static is set up on first use, so hashing also works from another file's static
// initialiser.
std::atomic<BlocksFn>& chosen() {
  static std::atomic<BlocksFn> fn{best_blocks()};
  return fn;
}

inline void run_blocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
  // Relaxed order is enough: the pointer refers to code, and no other data is published with it.
  chosen().load(std::memory_order_relaxed)(state, data, blocks);
}

}  // namespace

// The message schedule lives in a 16-word ring; the five working variables
// rotate through the macro arguments instead of being shuffled each round.
void sha1_blocks_portable(uint32_t state[5], const unsigned char* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

// Modulo 16, the offsets 13, 8, 2 and 0 mean 3, 8, 14 and 16 words back. Word 16 mixes w[13],
// w[8], w[2] and w[0], then overwrites w[0]. The store makes order matter: expand it once per
// round, in ascending i.
#define PK_W(i) \
  (w[(i) & 15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Only e and b change; e then holds the new a, and the next round names it so. wi may appear only
// once here, since PK_W writes to the ring.
#define PK_R(f, k, wi, a, b, c, d, e)     \
  do {                                    \
    e += rol(a, 5) + (f) + (k) + (wi);    \
    b = rol(b, 30);                       \
  } while (0)
#define PK_F0(b, c, d) (d ^ (b & (c ^ d)))
#define PK_F1(b, c, d) (b ^ c ^ d)
#define PK_F2(b, c, d) (((b | c) & d) | (b & c))
// Five rounds bring every variable back to its own name, so groups can follow one another and the
// loops step by 5.
#define PK_FIVE(F, k, i, WI)                           \
  PK_R(F(b, c, d), k, WI(i), a, b, c, d, e);           \
  PK_R(F(a, b, c), k, WI((i) + 1), e, a, b, c, d);     \
  PK_R(F(e, a, b), k, WI((i) + 2), d, e, a, b, c);     \
  PK_R(F(d, e, a), k, WI((i) + 3), c, d, e, a, b);     \
  PK_R(F(c, d, e), k, WI((i) + 4), b, c, d, e, a)
#define PK_W0(i) w[i]

    PK_FIVE(PK_F0, 0x5A827999u, 0, PK_W0);
    PK_FIVE(PK_F0, 0x5A827999u, 5, PK_W0);
    PK_FIVE(PK_F0, 0x5A827999u, 10, PK_W0);
    // Rounds 15 to 19 are written out because they straddle the change from loaded words to
    // computed ones.
    PK_R(PK_F0(b, c, d), 0x5A827999u, w[15], a, b, c, d, e);
    PK_R(PK_F0(a, b, c), 0x5A827999u, PK_W(16), e, a, b, c, d);
    PK_R(PK_F0(e, a, b), 0x5A827999u, PK_W(17), d, e, a, b, c);
    PK_R(PK_F0(d, e, a), 0x5A827999u, PK_W(18), c, d, e, a, b);
    PK_R(PK_F0(c, d, e), 0x5A827999u, PK_W(19), b, c, d, e, a);
    for (int i = 20; i < 40; i += 5) { PK_FIVE(PK_F1, 0x6ED9EBA1u, i, PK_W); }
    for (int i = 40; i < 60; i += 5) { PK_FIVE(PK_F2, 0x8F1BBCDCu, i, PK_W); }
    for (int i = 60; i < 80; i += 5) { PK_FIVE(PK_F1, 0xCA62C1D6u, i, PK_W); }

#undef PK_W0
#undef PK_FIVE
#undef PK_F2
#undef PK_F1
#undef PK_F0
#undef PK_R
#undef PK_W

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

bool sha1_use_impl(Sha1Impl impl) {
  BlocksFn fn = best_blocks();
  if (impl == Sha1Impl::Portable) fn = sha1_blocks_portable;
  if (impl == Sha1Impl::ShaNi) {
    // Returning before the store keeps the current choice.
    if (!sha1_cpu_has_sha_ni()) return false;
    fn = sha1_blocks_shani;
  }
  chosen().store(fn, std::memory_order_relaxed);
  return true;
}

Sha1Impl sha1_active_impl() {
  return chosen().load(std::memory_order_relaxed) == sha1_blocks_portable ? Sha1Impl::Portable
                                                                          : Sha1Impl::ShaNi;
}

void SHA1Init(SHA1_CTX* context) {
  static const uint32_t initial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                      0xC3D2E1F0u};
  memcpy(context->STATE, initial, sizeof initial);
  // A zero count also marks BUFFER as empty, because SHA1Update derives the fill level from it.
  context->COUNT[0] = context->COUNT[1] = 0;
  memset(context->BUFFER, 0, sizeof context->BUFFER);
}

void SHA1Update(SHA1_CTX* context, const void* data, size_t len) {
  if (len == 0) return;  // data may then be null
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Bits to bytes, modulo the block size: after 70 bytes COUNT[0] is 560 and 6 bytes are pending.
  // This must be read before COUNT advances.
  size_t pending = (context->COUNT[0] >> 3) & 63;
  // The length counts modulo 2^64 bits, as the standard's padding stores it.
  uint64_t bits = (static_cast<uint64_t>(context->COUNT[1]) << 32 | context->COUNT[0]) +
                  (static_cast<uint64_t>(len) << 3);
  context->COUNT[0] = static_cast<uint32_t>(bits);
  context->COUNT[1] = static_cast<uint32_t>(bits >> 32);

  if (pending) {
    size_t take = 64 - pending < len ? 64 - pending : len;
    memcpy(context->BUFFER + pending, p, take);
    p += take;
    len -= take;
    // Still short of a block: the bytes wait in BUFFER for a later call.
    if (pending + take < 64) return;
    run_blocks(context->STATE, context->BUFFER, 1);
  }
  if (size_t whole = len / 64) {
    // Whole blocks are compressed straight from the caller's memory, without passing through
    // BUFFER.
    run_blocks(context->STATE, p, whole);
    p += whole * 64;
    len -= whole * 64;
  }
  // BUFFER holds nothing unprocessed by now, so the tail starts at its beginning.
  if (len) memcpy(context->BUFFER, p, len);
}

void SHA1Final(unsigned char digest[SHA1_DIGEST_SIZE], SHA1_CTX* context) {
  unsigned char length[8];
  // The length is saved big-endian before padding, because the SHA1Update calls below advance
  // COUNT too.
  for (int i = 0; i < 8; ++i)
    length[i] = static_cast<unsigned char>(context->COUNT[i < 4 ? 1 : 0] >> (8 * (3 - (i & 3))));
  const size_t pending = (context->COUNT[0] >> 3) & 63;
  // 0x80, then zeros up to 56 bytes into a block, then the length.
  static const unsigned char padding[64] = {0x80};
  // With 3 bytes pending this adds 53; with 60 it adds 60, running into a second block. The amount
  // stays within 1 to 64, the size of the array.
  SHA1Update(context, padding, pending < 56 ? 56 - pending : 120 - pending);
  // These 8 bytes complete the last block, so STATE is final only after this call.
  SHA1Update(context, length, 8);
  for (int i = 0; i < SHA1_DIGEST_SIZE; ++i)
    digest[i] = static_cast<unsigned char>(context->STATE[i >> 2] >> (8 * (3 - (i & 3))));
  // Wipe, as the state follows from the message.
  volatile unsigned char* v = reinterpret_cast<volatile unsigned char*>(context);
  // Writing through volatile keeps the compiler from dropping the stores as dead.
  for (size_t i = 0; i < sizeof *context; ++i) v[i] = 0;
}

void SHA1Transform(uint32_t state[5], const unsigned char buffer[64]) {
  run_blocks(state, buffer, 1);
}

void SHA1(unsigned char* hash_out, const void* str, int64_t len) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  // A negative len must not reach the cast, which would turn it into a huge size.
  if (len > 0) SHA1Update(&ctx, str, static_cast<size_t>(len));
  SHA1Final(hash_out, &ctx);
}

uint64_t SHA1_64(const void* str, int64_t len) {
  unsigned char digest[SHA1_DIGEST_SIZE];
  SHA1(digest, str, len);
  uint64_t v = 0;
  // The first byte ends up most significant on any host: a digest starting a9 99 3e 36 gives a
  // value starting 0xa9993e36.
  for (int i = 0; i < 8; ++i) v = v << 8 | digest[i];
  return v;
}

std::string SHA1_TO_STRING(const unsigned char HASH[SHA1_DIGEST_SIZE]) {
  static const char hex[] = "0123456789abcdef";
  std::string out(2 * SHA1_DIGEST_SIZE, '0');
  for (int i = 0; i < SHA1_DIGEST_SIZE; ++i) {
    // High half first, so 0xA9 becomes "a9".
    out[2 * i] = hex[HASH[i] >> 4];
    out[2 * i + 1] = hex[HASH[i] & 15];
  }
  return out;
}

uint64_t int64_to_bigendian(uint64_t v) { return __builtin_bswap64(v); }

}  // namespace pk
