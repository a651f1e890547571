// Tests of the random number generators.
#include "pelikram/num/random.h"
#include "support/death.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pk {
namespace {

constexpr double kTwo32 = 4294967296.0;

uint32_t next_word() { return static_cast<uint32_t>(RANDO() * kTwo32); }

std::vector<uint32_t> draws_after_seed(double seed, int n) {
  RESEED_PRNG(seed);
  std::vector<uint32_t> out;
  for (int i = 0; i < n; i++) out.push_back(next_word());
  return out;
}

// ---- MT19937 output --------------------------------------------------------

// The fixture holds outputs of Python's own Mersenne Twister given the state
// this library's seeding produces (scripts/num/make_mt19937_fixture.py).
TEST(ProcessGeneratorTest, MatchesAnIndependentMersenneTwister) {
  std::ifstream in(PK_SOURCE_DIR "/tests/num/mt19937_outputs.txt");
  ASSERT_TRUE(in.is_open());
  std::map<uint32_t, std::map<int, uint32_t>> want;  // seed -> index -> output
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    uint64_t seed, value;
    int index;
    ASSERT_TRUE(fields >> seed >> index >> value) << line;
    want[static_cast<uint32_t>(seed)][index] = static_cast<uint32_t>(value);
  }
  ASSERT_GE(want.size(), 3u);
  for (const auto& [seed, outputs] : want) {
    RESEED_PRNG(seed);
    int drawn = 0;
    for (const auto& [index, value] : outputs) {
      uint32_t got = 0;
      for (; drawn <= index; drawn++) got = next_word();
      EXPECT_EQ(got, value) << "seed " << seed << " draw " << index;
    }
  }
}

// Our generator given the state of a default-seeded std::mt19937
// (init_genrand(5489)), the standard library's reference initialisation.
Mt19937 with_reference_state() {
  std::mt19937 reference;
  std::stringstream state;
  state << reference;
  uint32_t words[Mt19937::kWords];
  for (uint32_t& w : words) {
    state >> w;
    EXPECT_FALSE(state.fail());
  }
  Mt19937 mt;
  mt.set_state(words);
  return mt;
}

// Fed the same state, our generator must produce the same outputs.
TEST(Mt19937Test, MatchesTheStandardLibraryGivenItsState) {
  std::mt19937 reference;
  Mt19937 mt = with_reference_state();
  for (int i = 0; i < 3 * Mt19937::kWords + 5; i++) {
    ASSERT_EQ(mt.next(), reference()) << "draw " << i;
  }
}

TEST(Mt19937Test, TenThousandthOutputOfTheReferenceSeed) {
  Mt19937 mt = with_reference_state();
  uint32_t last = 0;
  for (int i = 0; i < 10000; i++) last = mt.next();
  EXPECT_EQ(last, 4123659995u);  // the C++ standard's check value for mt19937
}

TEST(ProcessGeneratorTest, BeforeAnyReseedItBehavesAsSeededWithZero) {
  // A fresh process, so that no other test has drawn or reseeded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PK_EXPECT_EXIT(
      {
        std::vector<uint32_t> unseeded;
        for (int i = 0; i < 3; i++) unseeded.push_back(next_word());
        std::exit(unseeded == draws_after_seed(0, 3) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---- Reseeding -------------------------------------------------------------

TEST(ReseedTest, SameSeedSameSequence) {
  std::vector<uint32_t> a = draws_after_seed(42, 700);
  std::vector<uint32_t> b = draws_after_seed(42, 700);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, draws_after_seed(43, 700));
}

TEST(ReseedTest, SeedIsTruncatedAndTakenModulo2To32) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seed, same_as;
  } cases[] = {
      {7.9, 7},
      {-7.9, kTwo32 - 7},
      {-1.5, kTwo32 - 1},  // not exactly -1: an ordinary seed
      {-2, kTwo32 - 2},
      {kTwo32 + 7, 7},
      {kTwo32 * 3 + 12, 12},
      {-kTwo32 - 1, kTwo32 - 1},
      {1e300, std::fmod(1e300, kTwo32)},
      {nan, 0},
      {inf, 0},
      {-inf, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(draws_after_seed(c.seed, 4), draws_after_seed(c.same_as, 4)) << c.seed;
  }
}

TEST(ReseedTest, MinusOneSeedsFromTheClock) {
  std::vector<uint32_t> from_clock = draws_after_seed(-1, 4);
  EXPECT_NE(from_clock, draws_after_seed(kTwo32 - 1, 4));
  EXPECT_NE(from_clock, draws_after_seed(0, 4));
}

// Two readings of the clock a few microseconds apart are different seeds.
TEST(ReseedTest, ClockSeedsTakenAtDifferentMomentsDiffer) {
  std::vector<uint32_t> first = draws_after_seed(-1, 4);
  auto start = std::chrono::system_clock::now();
  while (std::chrono::system_clock::now() - start < std::chrono::microseconds(5)) {
  }
  EXPECT_NE(first, draws_after_seed(-1, 4));
}

// ---- RANDO, RANDINT, RANGE -------------------------------------------------

TEST(RandoTest, ValuesLieInTheHalfOpenUnitInterval) {
  RESEED_PRNG(9);
  double lo = 1, hi = 0;
  for (int i = 0; i < 20000; i++) {
    double r = RANDO();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  EXPECT_LT(lo, 0.001);
  EXPECT_GT(hi, 0.999);
}

TEST(RandIntTest, CoversExactlyZeroToLimitMinusOne) {
  RESEED_PRNG(11);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(RANDINT(1), 0);
  std::set<int32_t> seen;
  for (int i = 0; i < 5000; i++) {
    int32_t v = RANDINT(7);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 6);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 7u);
  for (int i = 0; i < 1000; i++) {
    int32_t v = RANDINT(std::numeric_limits<int32_t>::max());
    ASSERT_GE(v, 0);
    ASSERT_LT(v, std::numeric_limits<int32_t>::max());
  }
}

// Every value RANGE produced over many draws, as a set.
std::set<int32_t> range_values(int32_t number, int32_t percent, int draws = 4000) {
  std::set<int32_t> seen;
  for (int i = 0; i < draws; i++) seen.insert(RANGE(number, percent));
  return seen;
}

TEST(RangeTest, StaysWithinThePercentage) {
  RESEED_PRNG(5);
  EXPECT_EQ(range_values(100, 0), std::set<int32_t>{100});
  EXPECT_EQ(range_values(0, 50), std::set<int32_t>{0});
  std::set<int32_t> want;
  for (int32_t v = 90; v <= 109; v++) want.insert(v);
  EXPECT_EQ(range_values(100, 10), want);
  // A negative number gives a negative a: the draw is floored downwards,
  // so the interval is NUMBER + a .. NUMBER - a - 1 (and NUMBER - a only for
  // a draw of exactly 0).
  std::set<int32_t> got = range_values(-100, 10);
  EXPECT_EQ(*got.begin(), -110);
  EXPECT_EQ(*got.rbegin(), -91);
}

TEST(RangeTest, PercentageIsRoundedHalfToEven) {
  RESEED_PRNG(6);
  EXPECT_EQ(range_values(50, 1), std::set<int32_t>{50});  // 0.5 rounds to 0
  std::set<int32_t> a = range_values(150, 1);               // 1.5 rounds to 2
  EXPECT_EQ(*a.begin(), 148);
  EXPECT_EQ(*a.rbegin(), 151);
  std::set<int32_t> b = range_values(250, 1);  // 2.5 rounds to 2
  EXPECT_EQ(*b.begin(), 248);
  EXPECT_EQ(*b.rbegin(), 251);
}

TEST(RangeTest, ClampsToThe32BitRange) {
  RESEED_PRNG(8);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  std::set<int32_t> high = range_values(kMax, 100, 200);
  EXPECT_GE(*high.begin(), 0);
  EXPECT_EQ(*high.rbegin(), kMax);  // about half the draws exceed it
  std::set<int32_t> huge = range_values(kMax, kMax, 200);
  EXPECT_EQ(*huge.begin(), kMin);
  EXPECT_EQ(*huge.rbegin(), kMax);
}

// ---- Caller-owned generator ------------------------------------------------

TEST(SimpleRandTest, FirstStepsFromKnownStates) {
  uint32_t state = 1;
  EXPECT_EQ(SIMPLE_RANDINT(state, 6), 1u);
  EXPECT_EQ(state, 1103527590u);

  state = 0;
  EXPECT_EQ(SIMPLE_RANDINT(state, 100), 0u);
  EXPECT_EQ(state, 12345u);

  state = 0;
  EXPECT_EQ(SIMPLE_RAND(state), 12345.0 / 4294967295.0);
  EXPECT_EQ(state, 12345u);
  // The state wraps modulo 2^32.
  EXPECT_EQ(SIMPLE_RAND(state), (12345u * 1103515245u + 12345u) / 4294967295.0);
}

// The state whose next step gives `target`: inverts the multiplier modulo 2^32.
uint32_t state_before(uint32_t target) {
  uint32_t a = 1103515245u, inv = a;
  for (int i = 0; i < 5; i++) inv *= 2u - a * inv;
  return (target - 12345u) * inv;
}

TEST(SimpleRandTest, BothEndsOfTheUnitIntervalAreReachable) {
  uint32_t state = state_before(0xFFFFFFFFu);
  EXPECT_EQ(SIMPLE_RAND(state), 1.0);
  state = state_before(0);
  EXPECT_EQ(SIMPLE_RAND(state), 0.0);
  state = state_before(0xFFFFFFFFu);
  EXPECT_EQ(SIMPLE_RANDINT(state, 6), 5u);  // never reaches LIMIT
  state = state_before(0xFFFFFFFFu);
  EXPECT_EQ(SIMPLE_RANDINT(state, std::numeric_limits<int32_t>::max()),
            static_cast<uint32_t>(std::numeric_limits<int32_t>::max() - 1));
}

TEST(SimpleRandTest, RandIntCoversTheRange) {
  uint32_t state = 77;
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; i++) {
    uint32_t v = SIMPLE_RANDINT(state, 10);
    ASSERT_LT(v, 10u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);
  for (int i = 0; i < 100; i++) ASSERT_EQ(SIMPLE_RANDINT(state, 1), 0u);
}

TEST(SimpleRandTest, IndependentOfTheProcessGenerator) {
  auto simple_sequence = [](bool interleave) {
    uint32_t state = 2024;
    std::vector<double> out;
    for (int i = 0; i < 50; i++) {
      if (interleave) RANDO();
      out.push_back(SIMPLE_RAND(state));
    }
    return out;
  };
  EXPECT_EQ(simple_sequence(false), simple_sequence(true));

  auto process_sequence = [](bool interleave) {
    RESEED_PRNG(3);
    uint32_t state = 5;
    std::vector<double> out;
    for (int i = 0; i < 50; i++) {
      if (interleave) SIMPLE_RANDINT(state, 1000);
      out.push_back(RANDO());
    }
    return out;
  };
  EXPECT_EQ(process_sequence(false), process_sequence(true));
}

// ---- Sharing between threads -----------------------------------------------

// Draws from several threads neither lose nor repeat a step of the shared
// generator: afterwards it stands exactly where the same number of draws
// from one thread would have left it.
TEST(ProcessGeneratorTest, ConcurrentDrawsAreSerialised) {
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<uint32_t> serial = draws_after_seed(17, kThreads * kEach + 1);

  RESEED_PRNG(17);
  std::vector<std::vector<uint32_t>> per_thread(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) per_thread[t].push_back(next_word());
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(next_word(), serial.back());
  std::multiset<uint32_t> got, want(serial.begin(), serial.end() - 1);
  for (const auto& v : per_thread) got.insert(v.begin(), v.end());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace pk
