// Typed arrays and hash tables side by side with the standard library
// containers a user would pick instead: appends, integer and string inserts
// and lookups at 1,000 and 100,000 entries, and hashing throughput.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelikram/containers/array.h"
#include "pelikram/containers/hashtable.h"
#include "pelikram/containers/vector.h"

namespace {

using pk::HASHTABLE;
using pk::STRHASHTABLE;

// Each key carries its number between a common 11-character prefix and a common suffix: i = 0
// gives lump/entry_0.dat and i = 2 gives lump/entry_15838.dat. Multiples of 7919 differ for
// different i, so no key repeats and an insert loop over them ends with n entries.
std::vector<std::string> make_keys(int64_t n) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) keys.push_back("lump/entry_" + std::to_string(i * 7919) + ".dat");
  return keys;
}

// Integer keys spread like the ids callers use, not 0..n-1.
int32_t int_key(int64_t i) { return static_cast<int32_t>(i * 2654435761u); }

void BM_ArrayAppend(benchmark::State& state) {
  for (auto _ : state) {
    int32_t* a = nullptr;
    pk::V_NEW(a, 0, 0);
    for (int32_t i = 0; i < state.range(0); i++) pk::array_append(a, &i);
    benchmark::DoNotOptimize(a);
    // Creating and freeing the array both fall inside the timed loop, as the vector's construction
    // and destruction do in BM_StdVectorPushBack.
    pk::array_free(a);
  }
  // Counts single appends, not loop passes: 50 iterations at 1,000 entries report 50,000 items, so
  // the rates for both sizes can be compared directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdVectorPushBack(benchmark::State& state) {
  for (auto _ : state) {
    // No reserve, so the reallocations on the way to the final size are part of the measurement.
    std::vector<int32_t> v;
    for (int32_t i = 0; i < state.range(0); i++) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HashtableIntInsert(benchmark::State& state) {
  for (auto _ : state) {
    HASHTABLE t;
    // The argument stays 4096 for both entry counts, so the table is set up the same way for 1,000
    // and for 100,000 inserts.
    t.CONSTRUCT(4096);
    for (int64_t i = 0; i < state.range(0); i++) t.ADD(int_key(i), static_cast<int32_t>(i));
    benchmark::DoNotOptimize(t.NUMITEMS);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapIntInsert(benchmark::State& state) {
  for (auto _ : state) {
    // Starts with the default bucket count, so rehashing during growth is timed, and so is freeing
    // the nodes when m goes out of scope.
    std::unordered_map<int32_t, int32_t> m;
    // emplace would skip a key already present, but int_key never repeats one here: its multiplier
    // is odd, so different i below 2^32 stay different after the cut to 32 bits.
    for (int64_t i = 0; i < state.range(0); i++) m.emplace(int_key(i), static_cast<int32_t>(i));
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The table is filled before the timed loop, so only lookups are measured. They follow insertion
// order, and each key asked for was added.
void BM_HashtableIntLookup(benchmark::State& state) {
  HASHTABLE t;
  t.CONSTRUCT(4096);
  for (int64_t i = 0; i < state.range(0); i++) t.ADD(int_key(i), static_cast<int32_t>(i));
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.GET_INT(int_key(i), -1));
    // Wraps by comparison rather than with a remainder, which keeps a division out of the timed
    // loop. With 1,000 entries i runs 0 to 999 and then starts again at 0.
    if (++i == state.range(0)) i = 0;
  }
  // One iteration is one lookup, so the entry count does not enter here as it does for the
  // inserts.
  state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMapIntLookup(benchmark::State& state) {
  std::unordered_map<int32_t, int32_t> m;
  for (int64_t i = 0; i < state.range(0); i++) m.emplace(int_key(i), static_cast<int32_t>(i));
  int64_t i = 0;
  for (auto _ : state) {
    auto it = m.find(int_key(i));
    // Yields the found value, or the same -1 that BM_HashtableIntLookup passes to GET_INT, so the
    // result of the search is really used.
    benchmark::DoNotOptimize(it == m.end() ? -1 : it->second);
    if (++i == state.range(0)) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StrHashtableInsert(benchmark::State& state) {
  // Built outside the loop, so formatting the key strings is not timed.
  std::vector<std::string> keys = make_keys(state.range(0));
  for (auto _ : state) {
    STRHASHTABLE t;
    t.CONSTRUCT(4096, pk::type_tbl_integer, 0);
    for (size_t i = 0; i < keys.size(); i++) t.ADD(keys[i], static_cast<int32_t>(i));
    benchmark::DoNotOptimize(t.NUMITEMS);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapStringInsert(benchmark::State& state) {
  std::vector<std::string> keys = make_keys(state.range(0));
  for (auto _ : state) {
    std::unordered_map<std::string, int32_t> m;
    // Each entry gets its own copy of the key. Even the shortest, lump/entry_0.dat, has 16
    // characters, one more than libstdc++ stores inside the string object, so there the copy costs
    // a heap allocation besides the node.
    for (size_t i = 0; i < keys.size(); i++) m.emplace(keys[i], static_cast<int32_t>(i));
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StrHashtableLookup(benchmark::State& state) {
  std::vector<std::string> keys = make_keys(state.range(0));
  STRHASHTABLE t;
  t.CONSTRUCT(4096, pk::type_tbl_integer, 0);
  for (size_t i = 0; i < keys.size(); i++) t.ADD(keys[i], static_cast<int32_t>(i));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.GET_INT(keys[i], -1));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMapStringLookup(benchmark::State& state) {
  std::vector<std::string> keys = make_keys(state.range(0));
  std::unordered_map<std::string, int32_t> m;
  for (size_t i = 0; i < keys.size(); i++) m.emplace(keys[i], static_cast<int32_t>(i));
  size_t i = 0;
  for (auto _ : state) {
    // The key is already a std::string, so find needs no temporary string.
    auto it = m.find(keys[i]);
    benchmark::DoNotOptimize(it == m.end() ? -1 : it->second);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Stringhash(benchmark::State& state) {
  std::string data(static_cast<size_t>(state.range(0)), 'x');
  // Overwrites the filler with a byte pattern that wraps at 256: positions 0, 1 and 9 get 7, 38
  // and 30. BM_StdHashStringView must use the same formula for both hashes to read identical
  // input.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 31 + 7);
  for (auto _ : state)
    benchmark::DoNotOptimize(pk::stringhash(data.data(), static_cast<int32_t>(data.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StdHashStringView(benchmark::State& state) {
  std::string data(static_cast<size_t>(state.range(0)), 'x');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 31 + 7);
  std::hash<std::string_view> hasher;
  // The view only refers to data, so no bytes are copied in the timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(hasher(std::string_view(data)));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each Arg becomes state.range(0) in a separate run. Keep the values of a pair equal, or its two
// rows no longer describe the same work.
BENCHMARK(BM_ArrayAppend)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdVectorPushBack)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HashtableIntInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapIntInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HashtableIntLookup)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapIntLookup)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StrHashtableInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapStringInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StrHashtableLookup)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapStringLookup)->Arg(1000)->Arg(100000);
// The argument is a length in bytes here, and the result is reported as bytes per second.
BENCHMARK(BM_Stringhash)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StdHashStringView)->Arg(16)->Arg(1024)->Arg(65536);

}  // namespace
