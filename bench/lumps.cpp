// Lumped archives beside what users would use instead.
//
// relump and unlump (the built tools, as processes) of 10,000 small files of
// 1 to 64 KiB against tar -cf and tar -xf of the same files; INDEXLUMPFILE
// of a 1 GiB archive against cat reading it into /dev/null; the salvage scan
// of 64 MiB that hold no header (every byte looked at, nothing written)
// against cat of the same file, and the salvage of a sound 64 MiB archive
// against the ordinary extraction of it. Every file is made here from a
// fixed seed, in the temporary directory, and stays in the page cache (and
// is on the disk before the first measurement), so the figures compare the
// work of the programs rather than the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/lumps/lumpfile.h"
#include "pelikram/lumps/lumpindex.h"
#include "pelikram/lumps/salvage.h"
#include "seeded_random.h"
#include "spawn_wait.h"

namespace fs = std::filesystem;

namespace {

using Random = bench::SeededRandom;

using bench::spawn_wait;

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) abort();
}

std::string size_field(uint32_t n) {
  return {static_cast<char>(n >> 16), static_cast<char>(n >> 24), static_cast<char>(n), static_cast<char>(n >> 8)};
}

// An archive of about `total` bytes of lumps of 1 to 64 KiB, written in
// 1 MiB pieces.
void write_archive(const std::string& path, int64_t total, uint32_t seed) {
  Random r(seed);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  std::string block(64 << 10, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(r.next(256));
  std::string piece;
  int64_t written = 0;
  for (int n = 0; written < total; ++n) {
    uint32_t size = 1024 + r.next(63 << 10);
    char name[32];
    snprintf(name, sizeof name, "LUMP%06d.DAT", n);
    piece += std::string(name) + '\0' + size_field(size) + block.substr(0, size);
    written += static_cast<int64_t>(size) + 19;
    if (piece.size() >= (1u << 20)) {
      fwrite(piece.data(), 1, piece.size(), f);
      piece.clear();
    }
  }
  fwrite(piece.data(), 1, piece.size(), f);
  if (fclose(f) != 0) abort();
}

struct Fixture {
  std::string dir;
  std::string src;      // 10,000 files
  int64_t src_bytes = 0;
  std::string big;      // 1 GiB archive
  std::string medium;   // 64 MiB archive
  std::string noise;    // 64 MiB without a 0 byte: no header anywhere
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/bench_lumps_XXXXXX";
    if (!mkdtemp(templ.data())) abort();
    fx->dir = templ;
    fx->src = fx->dir + "/src";
    fs::create_directory(fx->src);
    Random r(4242);
    std::string block(64 << 10, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(r.next(256));
    for (int i = 0; i < 10000; ++i) {
      size_t size = 1024 + r.next(63 << 10);
      char name[32];
      snprintf(name, sizeof name, "/file%05d.dat", i);
      write_file(fx->src + name, block.substr(0, size));
      fx->src_bytes += static_cast<int64_t>(size);
    }
    fx->big = fx->dir + "/big.rpg";
    write_archive(fx->big, int64_t{1} << 30, 7);
    fx->medium = fx->dir + "/medium.rpg";
    write_archive(fx->medium, int64_t{64} << 20, 8);
    fx->noise = fx->dir + "/noise.bin";
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(1 + r.next(255));
    std::string noise64;
    for (int i = 0; i < 64; ++i) noise64 += noise;
    write_file(fx->noise, noise64);
    if (spawn_wait({PK_RELUMP_EXE, fx->src, fx->dir + "/small.rpg"}) != 0) abort();
    if (spawn_wait({"tar", "-cf", fx->dir + "/small.tar", "-C", fx->src, "."}) != 0) abort();
    spawn_wait({"sync"});  // no write-back of the fixture during the first measurement
    atexit([] { fs::remove_all(fixture().dir); });
    return fx;
  }();
  return *f;
}

// ---- 10,000 small files ----

void BM_Relump10000Files(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    if (spawn_wait({PK_RELUMP_EXE, f.src, f.dir + "/out.rpg"}) != 0) state.SkipWithError("relump failed");
  state.SetBytesProcessed(state.iterations() * f.src_bytes);
}

void BM_TarCreate10000Files(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    if (spawn_wait({"tar", "-cf", f.dir + "/out.tar", "-C", f.src, "."}) != 0) state.SkipWithError("tar failed");
  state.SetBytesProcessed(state.iterations() * f.src_bytes);
}

// Both extract into a directory that does not exist yet; removing it again
// is not timed.
void BM_Unlump10000Files(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string dest = f.dir + "/unlumped";
  for (auto _ : state) {
    if (spawn_wait({PK_UNLUMP_EXE, f.dir + "/small.rpg", dest}) != 0) state.SkipWithError("unlump failed");
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * f.src_bytes);
}

void BM_TarExtract10000Files(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string dest = f.dir + "/untarred";
  for (auto _ : state) {
    fs::create_directory(dest);  // tar -C needs it; unlump makes its own
    if (spawn_wait({"tar", "-xf", f.dir + "/small.tar", "-C", dest}) != 0) state.SkipWithError("tar failed");
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * f.src_bytes);
}

// ---- Reading whole archives ----

void BM_IndexLumpFile1GiB(benchmark::State& state) {
  Fixture& f = fixture();
  int64_t lumps = 0;
  for (auto _ : state) {
    pk::LUMPINDEX* index = pk::INDEXLUMPFILE(f.big, pk::NO);
    if (!index) state.SkipWithError("index failed");
    lumps = index ? index->LUMPS.NUMITEMS : 0;
    pk::FREE_LUMPINDEX(index);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.big)));
  state.counters["lumps"] = static_cast<double>(lumps);
}

void BM_Cat1GiB(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    if (spawn_wait({"cat", f.big}) != 0) state.SkipWithError("cat failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.big)));
}

// Runs `fn` with standard output going to /dev/null: the salvage's log
// lines would swamp the report.
template <class Fn>
void quietly(Fn fn) {
  fflush(stdout);
  const int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  fn();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
}

void BM_RecoverScanNoHeaders64MiB(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string dest = f.dir + "/recovered/";
  fs::create_directory(dest);
  quietly([&] {
    for (auto _ : state) pk::RECOVER_LUMPED_FILE(f.noise, dest);
  });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.noise)));
}

void BM_CatNoHeaders64MiB(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    if (spawn_wait({"cat", f.noise}) != 0) state.SkipWithError("cat failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.noise)));
}

// Salvage and extraction of the same sound archive (about 2,000 lumps), each
// into a directory of its own that is removed untimed.
void BM_RecoverArchive64MiB(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string dest = f.dir + "/recovered/";
  quietly([&] {
    for (auto _ : state) {
      fs::create_directory(dest);
      pk::RECOVER_LUMPED_FILE(f.medium, dest);
      state.PauseTiming();
      fs::remove_all(dest);
      state.ResumeTiming();
    }
  });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.medium)));
}

void BM_UnlumpArchive64MiB(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string dest = f.dir + "/extracted/";
  for (auto _ : state) {
    fs::create_directory(dest);
    if (!pk::UNLUMPFILE_INTERNAL(f.medium, "", dest, pk::NO, pk::NO).empty()) state.SkipWithError("unlump failed");
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.medium)));
}

// Processes are timed by the wall clock: their work is not this process's CPU time.
BENCHMARK(BM_Relump10000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TarCreate10000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Unlump10000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TarExtract10000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_IndexLumpFile1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cat1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecoverScanNoHeaders64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatNoHeaders64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecoverArchive64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnlumpArchive64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
