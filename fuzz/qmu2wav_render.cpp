// Fuzz target for the audio renderer, the player's back end of qmu2wav:
// whatever the song holds, rendering it (with small bounds: a play-time
// limit of 2 s) into a real WAV file must not crash, must write only the
// chip's registers, must make exactly the frames the song's play time and
// the release call for, never more than MOST_RENDERED_FRAMES, and the
// file's header must describe the file exactly (read by our own header
// reader). Every other input gets a small WAV limit, so that RF64 headers
// are checked too. A chip stand-in checks the writes and answers silence,
// so each input runs fast.
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qmu2wav/audio_file.h"
#include "qmu2wav/opl_renderer.h"
#include "qmu2wav/wav_header.h"

namespace {

constexpr int kRate = pk::AUDIO_CD_RATE;
constexpr int64_t kMaxSeconds = 2;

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
  explicit CountingSink(pk::AudioSink& out) : out_(out) {}
  bool write(const int16_t* s, size_t frames) override {
    total += static_cast<int64_t>(frames);
    return out_.write(s, frames);
  }
  int64_t total = 0;

 private:
  pk::AudioSink& out_;
};

class Timing : public pk::QmuBackEnd {
 public:
  void event(const pk::QmuEvent&) override {}
  void end(int64_t, bool) override {}
};

// The file's first 4 KiB and its size.
std::string head_of(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) fail("fstat");
  *size = static_cast<uint64_t>(st.st_size);
  std::string head(4096, '\0');
  ssize_t n = pread(fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t max_frames = kMaxSeconds * kRate;
  pk::QmuLimits limits;
  limits.track_bytes = 4096;
  pk::MemorySource first(data, size);
  Timing timing;
  const pk::QmuPlay timed = pk::PLAY_QMU_SONG(first, timing, limits);
  if (timed.outcome == pk::QmuPlay::NOT_QMU) return 0;

  int fd = memfd_create("qmu2wav-fuzz", MFD_CLOEXEC);
  if (fd < 0) fail("memfd_create");
  pk::AudioFileWriter writer(size % 2 ? int64_t{200000} : pk::WAV_MAX_FILE_BYTES);
  const int64_t most = pk::MOST_RENDERED_FRAMES(timed.end_tick, kRate, max_frames);
  if (!writer.open(fd, pk::AudioType::WAV, kRate, most)) fail("the file could not be started");
  CheckingChip chip;
  CountingSink sink(writer);
  pk::OplRenderer renderer(chip, kRate, sink, max_frames);
  pk::MemorySource src(data, size);
  pk::QmuPlay play = pk::PLAY_QMU_SONG(src, renderer, limits);
  if (!writer.close()) fail("the file could not be finished");
  if (play.end_tick != timed.end_tick) fail("two plays of the song end at different ticks");

  int64_t expected = std::min(pk::TICK_FRAME(play.end_tick, kRate), max_frames);
  if (renderer.play_frames() != expected) fail("play time is not the song's");
  if (renderer.truncated() != (pk::TICK_FRAME(play.end_tick, kRate) > max_frames))
    fail("cut exactly when the song plays past the limit");
  if (sink.total != renderer.play_frames() + renderer.release_frames())
    fail("frames written are not the play time and the release");
  if (sink.total > most) fail("more frames than MOST_RENDERED_FRAMES");
  uint64_t file_size = 0;
  std::string head = head_of(fd, &file_size);
  if (!wavtest::wav_sizes_problem(head, file_size, static_cast<uint64_t>(sink.total), 4).empty())
    fail("the header does not describe the file");
  close(fd);
  return 0;
}
