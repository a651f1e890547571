// Fuzz target for the audio renderer, the player's back end of qmu2wav:
// whatever the song holds, rendering it (with small bounds) must not crash,
// must write only the chip's registers, and must make exactly the frames
// the song's play time and the release call for. A chip stand-in checks the
// writes and answers silence, so each input runs fast.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qmu2wav/opl_renderer.h"

namespace {

void fail(const char* why) {
  fprintf(stderr, "qmu2wav fuzz: %s\n", why);
  abort();
}

class CheckingChip : public pk::OplChip {
 public:
  void write(int reg, int val) override {
    if (reg < 0 || reg > 0x1F5 || (reg & 0xFF) > 0xF5) fail("register out of range");
    if (val < 0 || val > 0xFF) fail("value out of range");
  }
  void generate(int16_t* out, int frames) override {
    if (frames <= 0) fail("no frames asked for");
    memset(out, 0, static_cast<size_t>(frames) * 4);
  }
};

class CountingSink : public pk::AudioSink {
 public:
  void write(const int16_t*, size_t frames) override { total += static_cast<int64_t>(frames); }
  int64_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int64_t kMaxFrames = 200000;
  CheckingChip chip;
  CountingSink sink;
  pk::OplRenderer renderer(chip, pk::AUDIO_CD_RATE, sink, kMaxFrames);
  pk::MemorySource src(data, size);
  pk::QmuLimits limits;
  limits.track_bytes = 4096;
  pk::QmuPlay play = pk::PLAY_QMU_SONG(src, renderer, limits);
  if (play.outcome == pk::QmuPlay::NOT_QMU) {
    if (sink.total != 0) fail("audio for a file that is not a song");
    return 0;
  }
  int64_t expected = std::min(pk::TICK_FRAME(play.end_tick, pk::AUDIO_CD_RATE), kMaxFrames);
  if (renderer.play_frames() != expected) fail("play time is not the song's");
  // Events never come after the song's end: only an end past the bound
  // truncates.
  if (renderer.truncated() && pk::TICK_FRAME(play.end_tick, pk::AUDIO_CD_RATE) <= kMaxFrames)
    fail("truncated within the bound");
  if (sink.total != renderer.play_frames() + renderer.release_frames())
    fail("frames written are not the play time and the release");

  return 0;
}
