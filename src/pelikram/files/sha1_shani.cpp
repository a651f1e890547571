// The SHA-1 block function on the x86 SHA extensions, and the CPUID test
// that decides whether it may run. Compiled for these instructions through
// function attributes only, so the rest of the library keeps the base
// instruction set.
#include "pelikram/files/sha1_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <cstdlib>

namespace pk {

bool sha1_cpuid_has_sha_ni(unsigned leaf1_ecx, unsigned leaf7_ebx) {
  constexpr unsigned kSsse3 = 1u << 9, kSse41 = 1u << 19;  // leaf 1, ECX
  constexpr unsigned kSha = 1u << 29;                     // leaf 7, EBX
  return (leaf1_ecx & kSsse3) && (leaf1_ecx & kSse41) && (leaf7_ebx & kSha);
}

#if defined(__x86_64__) || defined(__i386__)

#define PK_SHANI __attribute__((target("sha,sse4.1")))

namespace {

// One group of four rounds. The message schedule for group I+1..I+3 is
// prepared while group I runs: msg1 starts word block I+3, the xor adds
// block I+2's term, msg2 finishes block I+1. The E value alternates between
// two registers: each group's E comes from the A of the group before.
template <int I>
PK_SHANI __attribute__((always_inline)) inline void group(__m128i& abcd, __m128i (&e)[2],
                                                          __m128i (&m)[4]) {
  if constexpr (I == 0) {
    e[0] = _mm_add_epi32(e[0], m[0]);
  } else {
    e[I % 2] = _mm_sha1nexte_epu32(e[I % 2], m[I % 4]);
  }
  e[(I + 1) % 2] = abcd;
  if constexpr (I >= 3 && I <= 18) m[(I + 1) % 4] = _mm_sha1msg2_epu32(m[(I + 1) % 4], m[I % 4]);
  abcd = _mm_sha1rnds4_epu32(abcd, e[I % 2], I / 5);
  if constexpr (I >= 1 && I <= 16) m[(I + 3) % 4] = _mm_sha1msg1_epu32(m[(I + 3) % 4], m[I % 4]);
  if constexpr (I >= 2 && I <= 17) m[(I + 2) % 4] = _mm_xor_si128(m[(I + 2) % 4], m[I % 4]);
}

}  // namespace

PK_SHANI void sha1_blocks_shani(uint32_t state[5], const unsigned char* data, size_t blocks) {
  // Message words are big-endian; the state sits in the register as DCBA.
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e0;
    const __m128i* words = reinterpret_cast<const __m128i*>(data);
    __m128i m[4] = {_mm_shuffle_epi8(_mm_loadu_si128(words), byte_swap),
                    _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byte_swap),
                    _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byte_swap),
                    _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byte_swap)};
    __m128i e[2] = {e0, e0};
    group<0>(abcd, e, m);
    group<1>(abcd, e, m);
    group<2>(abcd, e, m);
    group<3>(abcd, e, m);
    group<4>(abcd, e, m);
    group<5>(abcd, e, m);
    group<6>(abcd, e, m);
    group<7>(abcd, e, m);
    group<8>(abcd, e, m);
    group<9>(abcd, e, m);
    group<10>(abcd, e, m);
    group<11>(abcd, e, m);
    group<12>(abcd, e, m);
    group<13>(abcd, e, m);
    group<14>(abcd, e, m);
    group<15>(abcd, e, m);
    group<16>(abcd, e, m);
    group<17>(abcd, e, m);
    group<18>(abcd, e, m);
    group<19>(abcd, e, m);
    // After group 19 the A of the round before it waits in e[0].
    e0 = _mm_sha1nexte_epu32(e[0], e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool sha1_cpu_has_sha_ni() {
  static const bool has = [] {
    unsigned a, b, c, d, leaf1_ecx{}, leaf7_ebx{};
    // Each stays 0 for a leaf the processor does not have.
    if (__get_cpuid(1, &a, &b, &c, &d)) leaf1_ecx = c;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) leaf7_ebx = b;
    return sha1_cpuid_has_sha_ni(leaf1_ecx, leaf7_ebx);
  }();
  return has;
}

#else  // no SHA extensions on this processor family

void sha1_blocks_shani(uint32_t*, const unsigned char*, size_t) { abort(); }
bool sha1_cpu_has_sha_ni() { return false; }

#endif

}  // namespace pk
