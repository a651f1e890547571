// Pseudo-random numbers.
//
// Two kinds: the process-wide generator (RANDO, RANDINT, RANGE, reseeded by
// RESEED_PRNG), a Mersenne Twister whose sequences are fixed by this
// library's own seeding, and a tiny generator whose whole state is one word
// owned by the caller (SIMPLE_RAND, SIMPLE_RANDINT), for sequences that must
// stay reproducible whatever else draws random numbers.
//
// Nothing here fails or reports.
//
// Thread safety: draws from the process-wide generator are serialised by a
// lock, so threads may share it; the caller-owned generator has no shared
// state at all; an Mt19937 object belongs to one thread at a time.
#pragma once

#include <cstdint>

namespace pk {

// The MT19937 generator with the published generation and tempering. It is
// seeded only by giving it a whole state block; the next output regenerates
// the block.
class Mt19937 {
 public:
  static constexpr int kWords = 624;

  Mt19937() = default;
  constexpr explicit Mt19937(uint32_t s) { seed(s); }

  void set_state(const uint32_t (&words)[kWords]);
  // Fills the block from one word with this library's seeding: word 0 = s,
  // word i = word(i-1) * 1664525 + 1013904223.
  constexpr void seed(uint32_t s) {
    mt_[0] = s;
    for (int i = 1; i < kWords; i++) mt_[i] = mt_[i - 1] * 1664525u + 1013904223u;
    pos_ = kWords;
  }
  uint32_t next();

 private:
  void regenerate();

  uint32_t mt_[kWords] = {};
  int pos_ = kWords;
};

// The next value of the process-wide generator: 0 <= result < 1.
double RANDO();
// floor(RANDO() * LIMIT): 0 .. LIMIT - 1 for LIMIT >= 1.
int32_t RANDINT(int32_t LIMIT);
// A random integer within +- PERCENT percent of NUMBER: NUMBER - a ..
// NUMBER + a - 1 where a is that percentage rounded to an integer.
int32_t RANGE(int32_t NUMBER, int32_t PERCENT);
// Reseeds the process-wide generator with SEED truncated and taken modulo
// 2^32; a SEED of exactly -1 takes the seed from the clock. SEEDs that are
// not finite numbers seed with 0.
void RESEED_PRNG(double SEED);

// Caller-owned generator: state = state * 1103515245 + 12345, then the value
// is taken from the new state.
// state / 4294967295: 0 <= result <= 1.
double SIMPLE_RAND(uint32_t& PRNG_STATE);
// Upper 32 bits of state * LIMIT: 0 .. LIMIT - 1 for LIMIT >= 1.
uint32_t SIMPLE_RANDINT(uint32_t& PRNG_STATE, int32_t LIMIT);

}  // namespace pk
