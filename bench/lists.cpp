// The word stack, the intrusive list, the index sorts and natural string
// order, each beside what a C++ programmer would use instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <list>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "pelikram/containers/lists.h"
#include "pelikram/containers/stack.h"

namespace {

// Shared by both stack benchmarks, so one iteration means 20,000 pushes and 20,000 pops in each.
constexpr int kWords = 20000;

void BM_WordStack_PushPop(benchmark::State& state) {
  // PUSHDW and POPDW take no stack argument and work on shared state, so setup has to come before
  // the first push and release after the last pop. Both stay outside the timing.
  pk::SETUPSTACK();
  for (auto _ : state) {
    for (int i = 0; i < kWords; ++i) pk::PUSHDW(i);
    int64_t sum = 0;
    // Pops exactly as many words as were pushed, so each iteration leaves the stack at the depth
    // it found.
    for (int i = 0; i < kWords; ++i) sum += pk::POPDW();
    benchmark::DoNotOptimize(sum);
  }
  pk::RELEASESTACK();
}
BENCHMARK(BM_WordStack_PushPop);

void BM_StdVector_PushPop(benchmark::State& state) {
  // Lives outside the loop and keeps its capacity, so only the first iteration pays for growth.
  std::vector<int32_t> stack;
  for (auto _ : state) {
    for (int i = 0; i < kWords; ++i) stack.push_back(i);
    int64_t sum = 0;
    for (int i = 0; i < kWords; ++i) {
      sum += stack.back();
      stack.pop_back();
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StdVector_PushPop);

struct Item {
  int value = 0;
  // The link sits inside the item itself, so the list is told its offset within Item when it is
  // constructed.
  pk::DLISTITEM link;
};

// A queue through the list: append at the end, take from the front.
void BM_DoubleList_Queue(benchmark::State& state) {
  // Owns the items while the list only links them. Resizing this vector while items are linked
  // would move them and leave the links dangling.
  std::vector<Item> items(1000);
  pk::DOUBLELIST list;
  pk::DLIST_CONSTRUCT(list, offsetof(Item, link));
  for (auto _ : state) {
    // The nullptr position makes this an append. The loop below empties the list again, so no item
    // is still linked when the next iteration inserts it.
    for (Item& it : items) pk::DLIST_INSERTAT(list, nullptr, &it);
    while (list.FIRST) pk::DLIST_REMOVE(list, list.FIRST);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DoubleList_Queue);

void BM_StdList_Queue(benchmark::State& state) {
  std::vector<Item> items(1000);
  // Holds plain pointers in nodes of its own, so unlike the intrusive list it allocates on each
  // push and frees on each pop.
  std::list<Item*> list;
  for (auto _ : state) {
    for (Item& it : items) list.push_back(&it);
    while (!list.empty()) list.pop_front();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StdList_Queue);

// The fixed seed gives all four sort benchmarks the same keys. Values lie in 0 to 999, so 10,000
// keys hold about ten of each value and ties are common.
std::vector<int32_t> random_keys(int n) {
  std::mt19937 rng(7);
  std::vector<int32_t> keys(static_cast<size_t>(n));
  for (int32_t& k : keys) k = static_cast<int32_t>(rng() % 1000);
  return keys;
}

void BM_SortIntegersIndices(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<int32_t> keys = random_keys(n);
  // Both bounds are inclusive: n = 10000 gives indices 0 to 9999.
  pk::RArray<int32_t> idx(0, n - 1);
  for (auto _ : state) {
    pk::SORT_INTEGERS_INDICES(idx, keys.data(), n, sizeof(int32_t));
    benchmark::DoNotOptimize(idx.data());
  }
}
BENCHMARK(BM_SortIntegersIndices)->Arg(10000);

void BM_StdStableSortIndices(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<int32_t> keys = random_keys(n);
  std::vector<int32_t> idx(static_cast<size_t>(n));
  for (auto _ : state) {
    // Restores the order 0 to n-1 each time. Without it, later iterations would sort indices that
    // are already in order. The refill is timed too.
    std::iota(idx.begin(), idx.end(), 0);
    // Only the indices move, the keys stay put. Equal keys keep ascending indices: keys 5, 3, 5
    // give 1, 0, 2.
    std::stable_sort(idx.begin(), idx.end(), [&](int32_t a, int32_t b) {
      return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)];
    });
    benchmark::DoNotOptimize(idx.data());
  }
}
BENCHMARK(BM_StdStableSortIndices)->Arg(10000);

void BM_QsortIntegersIndices(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<int32_t> keys = random_keys(n);
  pk::RArray<int32_t> idx(0, n - 1);
  for (auto _ : state) {
    pk::QSORT_INTEGERS_INDICES(idx, keys.data(), n, sizeof(int32_t));
    benchmark::DoNotOptimize(idx.data());
  }
}
BENCHMARK(BM_QsortIntegersIndices)->Arg(10000);

void BM_StdSortIndices(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<int32_t> keys = random_keys(n);
  std::vector<int32_t> idx(static_cast<size_t>(n));
  for (auto _ : state) {
    std::iota(idx.begin(), idx.end(), 0);
    // The same comparison as in the stable version, but std::sort may leave the indices of equal
    // keys in either order.
    std::sort(idx.begin(), idx.end(), [&](int32_t a, int32_t b) {
      return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)];
    });
    benchmark::DoNotOptimize(idx.data());
  }
}
BENCHMARK(BM_StdSortIndices)->Arg(10000);

// The numbers are not padded with zeros, so plain text order and number order disagree, as with
// track9 and track10.
std::vector<std::string> file_names() {
  std::mt19937 rng(11);
  std::vector<std::string> names;
  for (int i = 0; i < 512; ++i)
    names.push_back("music/track" + std::to_string(rng() % 200) + "_take" +
                    std::to_string(rng() % 12) + ".qmu");
  return names;
}

void BM_NumericStringCompare(benchmark::State& state) {
  std::vector<std::string> names = file_names();
  for (auto _ : state) {
    int sum = 0;
    // Starts at 1 because each name is compared with the one before it: 512 names make 511
    // comparisons.
    for (size_t i = 1; i < names.size(); ++i)
      sum += pk::NUMERIC_STRING_COMPARE(names[i - 1], names[i]);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_NumericStringCompare);

void BM_Strverscmp(benchmark::State& state) {
  std::vector<std::string> names = file_names();
  for (auto _ : state) {
    // strverscmp promises only the sign of its result, so each one is reduced to -1 or 1 before
    // adding; equal names count as 1.
    int sum = 0;
    for (size_t i = 1; i < names.size(); ++i)
      sum += strverscmp(names[i - 1].c_str(), names[i].c_str()) < 0 ? -1 : 1;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Strverscmp);

}  // namespace
