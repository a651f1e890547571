// The file layer against plain stdio: opening and closing a file (with lazy
// closing, a reopen is a table scan and a seek), and single-byte reads
// through a numbered file against getc on the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pelikram/files/filelayer.h"
#include "pelikram/runtime/rt_file.h"

namespace {

// A 1 MiB file in the temporary directory, made once.
const std::string& sample_file() {
  static const std::string& path = *new std::string([] {
    std::string p = "/tmp/pk_bench_filelayer_" + std::to_string(getpid());
    FILE* f = fopen(p.c_str(), "wb");
    std::string block(4096, 'x');
    for (int i = 0; i < 256; ++i) fwrite(block.data(), 1, block.size(), f);
    fclose(f);
    atexit([] { unlink(sample_file().c_str()); });
    return p;
  }());
  return path;
}

void BM_OpenLazyClose_OPENFILE(benchmark::State& state) {
  const std::string& path = sample_file();
  for (auto _ : state) {
    int fnum;
    pk::OPENFILE(path, pk::FOR_BINARY | pk::ACCESS_READ, fnum);
    benchmark::DoNotOptimize(pk::file_get_byte(fnum, 1));
    pk::lazyclose(fnum);
  }
  pk::close_lazy_files();
}
BENCHMARK(BM_OpenLazyClose_OPENFILE);

void BM_OpenClose_fopen(benchmark::State& state) {
  const std::string& path = sample_file();
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(getc(f));
    fclose(f);
  }
}
BENCHMARK(BM_OpenClose_fopen);

void BM_ByteReads_file_get_byte(benchmark::State& state) {
  const std::string& path = sample_file();
  int fnum;
  pk::OPENFILE(path, pk::FOR_BINARY | pk::ACCESS_READ, fnum);
  for (auto _ : state) {
    pk::file_seek(fnum, 1);
    unsigned sum = 0;
    while (!pk::file_eof(fnum)) sum += pk::file_get_byte(fnum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
  pk::rt_file_close(fnum);
}
BENCHMARK(BM_ByteReads_file_get_byte)->Unit(benchmark::kMillisecond);

void BM_ByteReads_getc(benchmark::State& state) {
  FILE* f = fopen(sample_file().c_str(), "rb");
  for (auto _ : state) {
    fseek(f, 0, SEEK_SET);
    unsigned sum = 0;
    int c;
    while ((c = getc(f)) != EOF) sum += static_cast<unsigned>(c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
  fclose(f);
}
BENCHMARK(BM_ByteReads_getc)->Unit(benchmark::kMillisecond);

// Positioned reads (the converter reads each byte at an explicit position).
void BM_ByteReads_file_get_byte_positioned(benchmark::State& state) {
  int fnum;
  pk::OPENFILE(sample_file(), pk::FOR_BINARY | pk::ACCESS_READ, fnum);
  for (auto _ : state) {
    unsigned sum = 0;
    for (int64_t pos = 1; pos <= (1 << 20); ++pos) sum += pk::file_get_byte(fnum, pos);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
  pk::rt_file_close(fnum);
}
BENCHMARK(BM_ByteReads_file_get_byte_positioned)->Unit(benchmark::kMillisecond);

}  // namespace
