// Random numbers: the library's shared generator against what a C++ user
// would pick instead, std::mt19937 (with and without a distribution), and the
// caller-owned generator against std::minstd_rand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "pelikram/num/random.h"

namespace {

// Times one draw per iteration from each generator, with seeding and set-up done before the loop
// so that they stay out of the measurement. DoNotOptimize keeps the compiler from dropping the
// unused results.
void BM_RANDO(benchmark::State& state) {
  pk::RESEED_PRNG(1);
  for (auto _ : state) benchmark::DoNotOptimize(pk::RANDO());
}
BENCHMARK(BM_RANDO);

void BM_StdMt19937Scaled(benchmark::State& state) {
  std::mt19937 mt(1);
  // Dividing by 2^32 maps 0..4294967295 into [0, 1); the largest draw still stays below 1.
  for (auto _ : state) benchmark::DoNotOptimize(mt() / 4294967296.0);
}
BENCHMARK(BM_StdMt19937Scaled);

void BM_StdMt19937UniformReal(benchmark::State& state) {
  std::mt19937 mt(1);
  // Filling a double's 53 bits takes two 32-bit draws per result, against one in
  // BM_StdMt19937Scaled.
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(dist(mt));
}
BENCHMARK(BM_StdMt19937UniformReal);

void BM_RANDINT(benchmark::State& state) {
  pk::RESEED_PRNG(1);
  for (auto _ : state) benchmark::DoNotOptimize(pk::RANDINT(100));
}
BENCHMARK(BM_RANDINT);

void BM_StdMt19937UniformInt(benchmark::State& state) {
  std::mt19937 mt(1);
  // Both bounds are inclusive: 100 possible values.
  std::uniform_int_distribution<int> dist(0, 99);
  for (auto _ : state) benchmark::DoNotOptimize(dist(mt));
}
BENCHMARK(BM_StdMt19937UniformInt);

void BM_SIMPLE_RAND(benchmark::State& state) {
  uint32_t s = 1;
  for (auto _ : state) benchmark::DoNotOptimize(pk::SIMPLE_RAND(s));
}
BENCHMARK(BM_SIMPLE_RAND);

void BM_StdMinstdRand(benchmark::State& state) {
  std::minstd_rand lcg(1);
  // The engine yields 1..2147483646, so the quotient is never 0 but can be exactly 1; seed 1 gives
  // 48271 first, about 0.0000225.
  for (auto _ : state) benchmark::DoNotOptimize(lcg() / 2147483646.0);
}
BENCHMARK(BM_StdMinstdRand);

}  // namespace
