// Pseudo-random numbers: see random.h.
#include "pelikram/num/random.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "pelikram/num/geometry.h"

namespace pk {

// ---- MT19937 ---------------------------------------------------------------

namespace {
constexpr int kShift = 397;
constexpr uint32_t kMatrixA = 0x9908B0DFu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;

uint32_t twist(uint32_t upper_of, uint32_t lower_of, uint32_t far) {
  uint32_t y = (upper_of & kUpperMask) | (lower_of & kLowerMask);
  return far ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
}
}  // namespace

void Mt19937::set_state(const uint32_t (&words)[kWords]) {
  memcpy(mt_, words, sizeof mt_);
  pos_ = kWords;
}

void Mt19937::regenerate() {
  int i = 0;
  for (; i < kWords - kShift; i++) mt_[i] = twist(mt_[i], mt_[i + 1], mt_[i + kShift]);
  for (; i < kWords - 1; i++) mt_[i] = twist(mt_[i], mt_[i + 1], mt_[i + kShift - kWords]);
  mt_[kWords - 1] = twist(mt_[kWords - 1], mt_[0], mt_[kShift - 1]);
  pos_ = 0;
}

uint32_t Mt19937::next() {
  if (pos_ >= kWords) regenerate();
  uint32_t y = mt_[pos_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

// ---- The process-wide generator --------------------------------------------

namespace {

// Draws are a few nanoseconds long, so a short spin serialises them more
// cheaply than a mutex would.
class SpinLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) {
      while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_;
};

// Constant-initialised: "seeded with 0" before any code runs, and no guard
// on the path of every draw.
struct SharedGenerator {
  SpinLock lock;
  Mt19937 mt{0};
};
constinit SharedGenerator g_shared;

uint32_t next_shared() {
  std::lock_guard<SpinLock> hold(g_shared.lock);
  return g_shared.mt.next();
}

// Both halves of the reading's bit pattern count: the low half holds the
// fast-changing fraction of a second, the high half the seconds themselves.
uint32_t clock_seed() {
  double now = std::chrono::duration<double>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  uint64_t bits;
  memcpy(&bits, &now, sizeof bits);
  return static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32);
}

uint32_t seed_word(double seed) {
  if (!std::isfinite(seed)) return 0;
  double m = std::fmod(std::trunc(seed), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

}  // namespace

double RANDO() { return next_shared() / 4294967296.0; }

int32_t RANDINT(int32_t LIMIT) { return static_cast<int32_t>(std::floor(RANDO() * LIMIT)); }

int32_t RANGE(int32_t NUMBER, int32_t PERCENT) {
  int64_t a = static_cast<int64_t>(std::nearbyint(NUMBER / 100.0 * PERCENT));
  int64_t result = NUMBER - a + static_cast<int64_t>(std::floor(RANDO() * a * 2));
  return static_cast<int32_t>(BOUND(result, int64_t{INT32_MIN}, int64_t{INT32_MAX}));
}

void RESEED_PRNG(double SEED) {
  uint32_t s = SEED == -1.0 ? clock_seed() : seed_word(SEED);
  std::lock_guard<SpinLock> hold(g_shared.lock);
  g_shared.mt.seed(s);
}

// ---- The caller-owned generator --------------------------------------------

namespace {
uint32_t simple_step(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state;
}
}  // namespace

double SIMPLE_RAND(uint32_t& PRNG_STATE) { return simple_step(PRNG_STATE) / 4294967295.0; }

uint32_t SIMPLE_RANDINT(uint32_t& PRNG_STATE, int32_t LIMIT) {
  uint64_t product = uint64_t{simple_step(PRNG_STATE)} * static_cast<uint32_t>(LIMIT);
  return static_cast<uint32_t>(product >> 32);
}

}  // namespace pk
