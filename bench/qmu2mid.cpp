// Whole-process conversion by the built qmu2mid, side by side with a
// minimal C converter (one read, one write, no library) and with what no
// converter can beat: reading the song and writing a file of the output's
// size in this process (cp-like), cat copying the song in a process of its
// own, and starting a process that does nothing.
//
// Songs: a typical 20 KB song and a 5 MB one (whole_process/songs.h).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "spawn_wait.h"
#include "whole_process/songs.h"


namespace {

struct Fixture {
  std::string dir;
  std::map<int64_t, std::string> songs;       // by size: path
  std::map<int64_t, int64_t> output_sizes;  // by size: bytes of the MIDI file
};

using bench::spawn_wait;

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    char templ[] = "/tmp/bench_qmu2mid_XXXXXX";
    if (!mkdtemp(templ)) abort();
    fx->dir = templ;
    for (int64_t size : {int64_t{20} << 10, int64_t{5} << 20}) {
      std::string path = fx->dir + "/song" + std::to_string(size) + ".qmu";
      std::string song = bench_songs::make_song(static_cast<size_t>(size));
      FILE* out = fopen(path.c_str(), "wb");
      fwrite(song.data(), 1, song.size(), out);
      fclose(out);
      fx->songs[size] = path;
      std::string mid = fx->dir + "/probe.mid";
      spawn_wait({PK_QMU2MID_EXE, path, mid}, "/dev/null");
      fx->output_sizes[size] = static_cast<int64_t>(std::filesystem::file_size(mid));
    }
    atexit([] { std::filesystem::remove_all(fixture().dir); });
    return fx;
  }();
  return *f;
}

void BM_Convert(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& song = f.songs[state.range(0)];
  std::string out = f.dir + "/out.mid";
  for (auto _ : state)
    if (spawn_wait({PK_QMU2MID_EXE, song, out}, "/dev/null") != 0)
      state.SkipWithError("qmu2mid failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["midi_bytes"] = static_cast<double>(f.output_sizes[state.range(0)]);
}

// The same songs through the minimal C converter.
void BM_Convert_MinimalC(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& song = f.songs[state.range(0)];
  std::string out = f.dir + "/minimal.mid";
  for (auto _ : state)
    if (spawn_wait({PK_MINIMAL_QMU2MID_EXE, song, out}, "/dev/null") != 0)
      state.SkipWithError("minimal_qmu2mid failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same songs through the minimal C converter that replaces its output
// durably, as qmu2mid does: the fair anchor for start-up and conversion.
void BM_Convert_MinimalDurableC(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& song = f.songs[state.range(0)];
  std::string out = f.dir + "/minimal-durable.mid";
  for (auto _ : state)
    if (spawn_wait({PK_MINIMAL_DURABLE_QMU2MID_EXE, song, out}, "/dev/null") != 0)
      state.SkipWithError("minimal_qmu2mid_durable failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What a user would otherwise pay at the least: read the song, write a
// file as large as the MIDI file.
void BM_ReadSongWriteOutputSize(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& song = f.songs[state.range(0)];
  int64_t out_size = f.output_sizes[state.range(0)];
  std::string out = f.dir + "/copy.mid";
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    int in = open(song.c_str(), O_RDONLY);
    while (read(in, buf.data(), buf.size()) > 0) {
    }
    close(in);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t left = out_size; left > 0;) {
      size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      if (write(fd, buf.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("write");
      left -= static_cast<int64_t>(n);
    }
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same as a process: cat reading the song into a file.
void BM_CatSongProcess(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& song = f.songs[state.range(0)];
  std::string out = f.dir + "/cat.out";
  for (auto _ : state) spawn_wait({"/bin/cat", song}, out.c_str());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Start-up: the tool printing its usage against a process doing nothing.
void BM_StartUp_Qmu2midUsage(benchmark::State& state) {
  for (auto _ : state) spawn_wait({PK_QMU2MID_EXE}, "/dev/null");
}

void BM_StartUp_True(benchmark::State& state) {
  for (auto _ : state) spawn_wait({"/bin/true"}, "/dev/null");
}

// Processes are timed by the wall clock: their work is not this process's CPU time.
BENCHMARK(BM_Convert)->Arg(20 << 10)->Arg(5 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert_MinimalC)
    ->Arg(20 << 10)
    ->Arg(5 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Convert_MinimalDurableC)
    ->Arg(20 << 10)
    ->Arg(5 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadSongWriteOutputSize)
    ->Arg(20 << 10)
    ->Arg(5 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CatSongProcess)->Arg(20 << 10)->Arg(5 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartUp_Qmu2midUsage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartUp_True)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
