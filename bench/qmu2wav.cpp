// qmu2wav's renderer side by side with its floor: the bare OPL3 emulator
// (libadplug's CNemuopl) making the same samples from the same register
// writes at the same frames, with nothing of the song's player around it.
// The writes are recorded from a render first, and both sides' samples are
// checked to be equal before timing. Also shown: the speed as a multiple of
// real time (seconds of audio made per second).
#include <adplug/nemuopl.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "qmu2wav/opl_renderer.h"
#include "whole_process/songs.h"

namespace {

constexpr int kRate = pk::AUDIO_CD_RATE;

struct Write {
  int64_t frame;
  int reg, val;
};

// The emulator, recording each write with the frame it comes before, and
// a running sum of everything it makes.
class RecordingChip : public pk::OplChip {
 public:
  RecordingChip() : chip_(pk::MAKE_EMULATED_OPL3(kRate)) {}
  void write(int reg, int val) override {
    writes.push_back({frames, reg, val});
    chip_->write(reg, val);
  }
  void generate(int16_t* out, int n) override {
    chip_->generate(out, n);
    for (int i = 0; i < 2 * n; ++i) sum = sum * 31 + static_cast<uint16_t>(out[i]);
    frames += n;
  }
  std::vector<Write> writes;
  int64_t frames = 0;
  uint64_t sum = 0;

 private:
  std::unique_ptr<pk::OplChip> chip_;
};

class Discard : public pk::AudioSink {
 public:
  bool write(const int16_t*, size_t) override { return true; }
};

struct Fixture {
  std::string song = bench_songs::make_song(1024);
  std::vector<Write> writes;
  int64_t frames = 0;
  uint64_t sum = 0;
};

// The bare emulator playing the recorded writes; answers the sum of its samples.
uint64_t replay(const Fixture& f) {
  CNemuopl opl(kRate);
  opl.init();
  std::vector<short> buf(2 * 1024);
  uint64_t sum = 0;
  int64_t done = 0;
  auto generate_to = [&](int64_t frame) {
    while (done < frame) {
      int n = static_cast<int>(std::min<int64_t>(1024, frame - done));
      opl.update(buf.data(), n);
      for (int i = 0; i < 2 * n; ++i) sum = sum * 31 + static_cast<uint16_t>(buf[static_cast<size_t>(i)]);
      done += n;
    }
  };
  for (const Write& w : f.writes) {
    generate_to(w.frame);
    if ((w.reg >> 8) != opl.getchip()) opl.setchip(w.reg >> 8);
    opl.write(w.reg & 0xFF, w.val);
  }
  generate_to(f.frames);
  return sum;
}

const Fixture& fixture() {
  static const Fixture* f = [] {
    auto* fx = new Fixture;
    RecordingChip chip;
    Discard sink;
    pk::OplRenderer renderer(chip, kRate, sink);
    pk::MemorySource src(fx->song.data(), fx->song.size());
    pk::PLAY_QMU_SONG(src, renderer);
    fx->writes = chip.writes;
    fx->frames = chip.frames;
    fx->sum = chip.sum;
    if (replay(*fx) != fx->sum) {
      fprintf(stderr, "bench qmu2wav: the bare emulator made other samples than the renderer\n");
      abort();
    }
    return fx;
  }();
  return *f;
}

void report(benchmark::State& state, const Fixture& f) {
  double audio_seconds = static_cast<double>(f.frames) / kRate * static_cast<double>(state.iterations());
  state.counters["x_real_time"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
  state.counters["audio_s"] = static_cast<double>(f.frames) / kRate;
}

void BM_Render(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto chip = pk::MAKE_EMULATED_OPL3(kRate);
    Discard sink;
    pk::OplRenderer renderer(*chip, kRate, sink);
    pk::MemorySource src(f.song.data(), f.song.size());
    benchmark::DoNotOptimize(pk::PLAY_QMU_SONG(src, renderer));
  }
  report(state, f);
}

void BM_BareEmulator(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(replay(f));
  report(state, f);
}

BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareEmulator)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
