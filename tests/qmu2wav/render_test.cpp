// The renderer heard: pitch, timing, voices, all channels, and jumps, each
// checked in the sound itself (our own transform, onsets from silence)
// against the note numbers and the converter's MIDI file as midicsv reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/qmu_testing.h"
#include "qmu2mid/voices.h"
#include "qmu2wav/audio_testing.h"

namespace {

using qmutest::Song;
using wavtest::Rendered;

const uint8_t* kPiano = pk::GM_VOICE[0];  // 21 31 4F 80 F2 72 52 73 00 00 06
// A pure tone: the modulator silent (output level 63), the carrier a sine
// at the note's frequency, instant attack and release.
const uint8_t kSine[11] = {0x01, 0x01, 0x3F, 0x10, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x00, 0x00};
// Both operators fully attenuated.
const uint8_t kMuted[11] = {0x21, 0x31, 0x3F, 0x3F, 0xF2, 0x72, 0x52, 0x73, 0x00, 0x00, 0x07};

// The ticks of the MIDI file's note-on events and its End of Track, as
// midicsv reads the converter's output of the same song.
struct MidiTimes {
  std::vector<long long> note_ons;
  long long end = 0;
};
MidiTimes midi_times(const std::string& song) {
  qmutest::Conversion c = qmutest::convert(song);
  MidiTimes t;
  for (const std::string& line : c.csv.lines)
    if (line.find("Note_on_c") != std::string::npos) t.note_ons.push_back(std::atoll(line.c_str() + line.find(',') + 1));
  t.end = qmutest::end_tick(c.csv);
  return t;
}

double seconds_of_tick(long long tick) { return static_cast<double>(tick) * 500000.0 / 37.0 / 1e6; }

// Pitch, with a pure tone: FM voices such as the piano put more energy into
// a harmonic than into the fundamental, so their strongest component is not
// the note's frequency. Notes across the chip's range, on both register
// banks.
TEST(Render, HeldNotesSoundAtTheirFrequency) {
  struct Case {
    int chan, note;
  } cases[] = {{0, 24}, {0, 36}, {0, 48}, {1, 57}, {0, 69}, {8, 76}, {9, 81}, {12, 93}, {15, 100}, {0, 114}};
  for (int rate : {pk::AUDIO_CD_RATE, pk::OPL3_CHIP_RATE}) {
    for (const Case& c : cases) {
      Rendered r = wavtest::render(Song().instrument(c.chan, kSine).note_on(c.chan, c.note).delay(40).end().data(), rate);
      // The steady part: past the attack, before the note's end.
      double f = wavtest::dominant_frequency(wavtest::left(r, rate / 4, 16384), rate);
      double want = wavtest::note_hz(c.note);
      EXPECT_NEAR(f, want, want * 0.01) << "note " << c.note << " on channel " << c.chan << " at " << rate;
    }
  }
}

// Notes starting at known ticks: each sound rises from silence within 2 ms
// of its MIDI event, and the output is the play time plus the release.
TEST(Render, NotesStartWhenTheirMidiEventsDo) {
  Song song;
  song.instrument(3, kSine);
  const int gaps[] = {0, 36, 100, 4, 512, 60, 37};
  for (int gap : gaps) song.delay(gap * 4).note_on(3, 69).delay(8).note_off(3);
  std::string data = song.delay(20).end().data();
  MidiTimes midi = midi_times(data);
  ASSERT_EQ(midi.note_ons.size(), std::size(gaps));
  Rendered r = wavtest::render(data);
  std::vector<int64_t> heard = wavtest::onsets(r, 200, r.rate / 500);
  ASSERT_EQ(heard.size(), midi.note_ons.size());
  for (size_t i = 0; i < heard.size(); ++i)
    EXPECT_NEAR(static_cast<double>(heard[i]) / r.rate, seconds_of_tick(midi.note_ons[i]), 0.002) << i;
  EXPECT_EQ(r.play_frames, pk::TICK_FRAME(midi.end, r.rate));
  EXPECT_NEAR(static_cast<double>(r.play_frames) / r.rate, seconds_of_tick(midi.end), 1.0 / r.rate);
  EXPECT_EQ(r.frames(), r.play_frames + r.release_frames);
  EXPECT_LE(r.release_frames, 3 * r.rate);
}

// The release of a slow voice sounds on after the song's end, and the
// output ends with its last audible frame.
TEST(Render, TheReleaseFollowsTheSongUntilSilent) {
  Rendered r = wavtest::render(Song().instrument(0, kPiano).note_on(0, 60).delay(40).end().data());
  EXPECT_GT(r.release_frames, r.rate / 10);
  EXPECT_LE(r.release_frames, 3 * r.rate);
  int last = std::max(std::abs(r.samples[r.samples.size() - 2]), std::abs(r.samples.back()));
  EXPECT_GT(last, pk::SILENCE_LEVEL);
}

double harmonic_distance(const Rendered& a, const Rendered& b, double f0) {
  std::vector<double> xa = wavtest::left(a, a.rate / 4, 16384), xb = wavtest::left(b, b.rate / 4, 16384);
  std::vector<double> ha, hb;
  for (int h = 1; h <= 8; ++h) {
    ha.push_back(wavtest::magnitude_at(xa, a.rate, f0 * h));
    hb.push_back(wavtest::magnitude_at(xb, b.rate, f0 * h));
  }
  double na = *std::max_element(ha.begin(), ha.end()), nb = *std::max_element(hb.begin(), hb.end());
  double d = 0;
  for (size_t i = 0; i < ha.size(); ++i) d += std::abs(ha[i] / na - hb[i] / nb);
  return d;
}

TEST(Render, TheVoiceBytesShapeTheSound) {
  auto one_note = [](const uint8_t* voice) {
    return wavtest::render(Song().instrument(0, voice).note_on(0, 57).delay(60).end().data());
  };
  Rendered piano = one_note(kPiano), again = one_note(kPiano);
  Rendered brass = one_note(pk::GM_VOICE[61]), sine = one_note(kSine);
  double f0 = wavtest::note_hz(57);
  EXPECT_LT(harmonic_distance(piano, again, f0), 1e-9);
  EXPECT_GT(harmonic_distance(piano, brass, f0), 0.5);
  EXPECT_GT(harmonic_distance(piano, sine, f0), 0.5);
  Rendered muted = one_note(kMuted);
  int loudest = 0;
  for (int16_t s : muted.samples) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
  EXPECT_LE(loudest, pk::SILENCE_LEVEL);
  EXPECT_EQ(muted.release_frames, 0);
  int piano_peak = 0;
  for (int16_t s : piano.samples) piano_peak = std::max(piano_peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(piano_peak, 20 * pk::SILENCE_LEVEL);
}

// Sixteen pure tones, one per channel, all at once: each one is there.
TEST(Render, AllSixteenChannelsSoundAtOnce) {
  Song song;
  uint8_t quiet[11];
  std::copy(kSine, kSine + 11, quiet);
  quiet[3] = 0x18;  // the carrier 18 dB down, so that sixteen do not clip
  for (int c = 0; c < 16; ++c) song.instrument(c, quiet);
  for (int c = 0; c < 16; ++c) song.note_on(c, 60 + 2 * c);
  Rendered r = wavtest::render(song.delay(100).end().data());
  std::vector<double> x = wavtest::left(r, r.rate / 10, 32768);
  std::vector<double> m;
  for (int c = 0; c < 16; ++c) m.push_back(wavtest::magnitude_at(x, r.rate, wavtest::note_hz(60 + 2 * c)));
  double loudest = *std::max_element(m.begin(), m.end());
  for (int c = 0; c < 16; ++c) EXPECT_GT(m[static_cast<size_t>(c)], loudest / 2) << "channel " << c;
  double between = wavtest::magnitude_at(x, r.rate, wavtest::note_hz(61));
  EXPECT_LT(between, loudest / 50);
}

// Counted and endless jumps: the audio plays exactly as long as the MIDI
// file, and its last note starts where the MIDI file's does.
TEST(Render, SongsWithJumpsPlayAsLongAsTheirMidiFiles) {
  std::string song = Song()
                         .instrument(0, kSine)
                         .label(1).note_on(0, 64).delay(40).note_off(0).delay(20).jump(1, 2)
                         .label(2).note_on(0, 67).delay(12).note_off(0).delay(8).jump(2, 255)
                         .note_on(0, 72).delay(16).note_off(0).delay(32).end().data();
  MidiTimes midi = midi_times(song);
  ASSERT_EQ(midi.note_ons.size(), 6u);
  Rendered r = wavtest::render(song);
  EXPECT_EQ(r.play_frames, pk::TICK_FRAME(midi.end, r.rate));
  std::vector<int64_t> heard = wavtest::onsets(r, 200, r.rate / 500);
  ASSERT_EQ(heard.size(), midi.note_ons.size());
  EXPECT_NEAR(static_cast<double>(heard.back()) / r.rate, seconds_of_tick(midi.note_ons.back()), 0.002);
}

// A note-on on a sounding channel starts the note again: its attack is
// heard anew, as a rise after a dip.
TEST(Render, NoteOnOnASoundingChannelStartsAgain) {
  Rendered r = wavtest::render(Song().instrument(0, kSine).note_on(0, 60).delay(40).note_on(0, 72).delay(40).end().data());
  double f = wavtest::dominant_frequency(wavtest::left(r, pk::TICK_FRAME(50, r.rate), 8192), r.rate);
  EXPECT_NEAR(f, wavtest::note_hz(72), wavtest::note_hz(72) * 0.01);
}

// A note started again at the song's last tick: the frame off it needs
// comes before the note's frame, so the song keeps its MIDI play time.
TEST(Render, ANoteStartedAgainAtTheEndKeepsThePlayTime) {
  std::string song = Song().instrument(0, kSine).note_on(0, 60).delay(36).note_on(0, 61).end().data();
  Rendered r = wavtest::render(song);
  EXPECT_EQ(r.play_frames, pk::TICK_FRAME(36, r.rate));
  EXPECT_EQ(r.frames(), r.play_frames + r.release_frames);
}

TEST(Render, NotesAboveTheChipsRangeAreClampedAndCounted) {
  pk::AudioBuffer buf;
  auto chip = pk::MAKE_EMULATED_OPL3(pk::AUDIO_CD_RATE);
  pk::OplRenderer renderer(*chip, pk::AUDIO_CD_RATE, buf);
  // The chip's highest pitch, block 7 with F-number 1023, is 6208 Hz:
  // note 114 (5920 Hz) fits, 115 (6272 Hz) does not.
  std::string song = Song().instrument(0, kSine).note_on(0, 114).note_on(0, 115).note_on(0, 200).delay(8).end().data();
  pk::MemorySource src(song.data(), song.size());
  pk::PLAY_QMU_SONG(src, renderer);
  EXPECT_EQ(renderer.clamped_notes(), 2);
  EXPECT_EQ(renderer.first_clamped_note(), 115);
}

// A song longer than the play-time limit stops there, whether an event
// lies past the limit or only the song's end (a held note, then delays);
// the release of what was sounding follows, inside the bound.
TEST(Render, EverySongLongerThanTheLimitIsCutThere) {
  struct Case {
    const char* name;
    std::string song;
  } cases[] = {
      {"an event past the limit", Song().instrument(0, kPiano).note_on(0, 60).delay(400).note_off(0).note_on(0, 62).end().data()},
      {"only the end past the limit", Song().instrument(0, kPiano).note_on(0, 60).delay(400).end().data()},
  };
  constexpr int64_t kLimit = 10000;
  for (const Case& c : cases) {
    pk::AudioBuffer buf;
    auto chip = pk::MAKE_EMULATED_OPL3(pk::AUDIO_CD_RATE);
    pk::OplRenderer renderer(*chip, pk::AUDIO_CD_RATE, buf, kLimit);
    pk::MemorySource src(c.song.data(), c.song.size());
    pk::QmuPlay play = pk::PLAY_QMU_SONG(src, renderer);
    EXPECT_TRUE(renderer.truncated()) << c.name;
    EXPECT_EQ(renderer.play_frames(), kLimit) << c.name;
    EXPECT_GT(renderer.release_frames(), pk::AUDIO_CD_RATE / 10) << c.name << ": the piano's release";
    const int64_t frames = static_cast<int64_t>(buf.samples.size() / 2);
    EXPECT_EQ(frames, renderer.play_frames() + renderer.release_frames()) << c.name;
    EXPECT_LE(frames, pk::MOST_RENDERED_FRAMES(play.end_tick, pk::AUDIO_CD_RATE, kLimit)) << c.name;
  }
}

// The release of a low half-sine note has silent stretches of half its
// period in every cycle; it runs until the sound is truly over: the chip,
// played on after the render, stays quiet. Note 24's half period is 15 ms,
// note 30's 11 ms; at note 0 it would be 61 ms, still inside the 130 ms.
TEST(Render, TheReleaseOfALowHalfSineRunsUntilItIsQuiet) {
  // The carrier a half sine (waveform 1) with a slow release.
  const uint8_t kHalfSine[11] = {0x01, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x06, 0x00, 0x01, 0x00};
  for (int note : {0, 24, 30}) {
    pk::AudioBuffer buf;
    auto chip = pk::MAKE_EMULATED_OPL3(pk::AUDIO_CD_RATE);
    pk::OplRenderer renderer(*chip, pk::AUDIO_CD_RATE, buf);
    std::string song = Song().instrument(0, kHalfSine).note_on(0, note).delay(40).end().data();
    pk::MemorySource src(song.data(), song.size());
    pk::PLAY_QMU_SONG(src, renderer);
    EXPECT_GT(renderer.release_frames(), pk::AUDIO_CD_RATE / 20) << "note " << note;
    EXPECT_LT(renderer.release_frames(), pk::MAX_RELEASE_SECONDS * pk::AUDIO_CD_RATE) << "note " << note;
    std::vector<int16_t> after(2 * 3 * pk::AUDIO_CD_RATE);
    chip->generate(after.data(), 3 * pk::AUDIO_CD_RATE);
    int loudest = 0;
    for (int16_t v : after) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
    EXPECT_LE(loudest, pk::SILENCE_LEVEL) << "note " << note << ": the tail stopped while still sounding";
  }
}

// The first failed write stops the render: no frame is made or written
// after it, however long the song (here a day of held note).
TEST(Render, AFailedWriteStopsTheRender) {
  class FailingSink : public pk::AudioSink {
   public:
    bool write(const int16_t*, size_t) override { return ++writes < 3; }
    int writes = 0;
  };
  class CountingChip : public pk::OplChip {
   public:
    void write(int, int) override {}
    void generate(int16_t* out, int frames) override {
      std::fill(out, out + 2 * frames, int16_t{1000});
      generated += frames;
    }
    int64_t generated = 0;
  };
  Song song;
  song.instrument(0, kPiano).note_on(0, 60).label(1).delay(512).jump(1, 253).label(2).delay(512).jump(2, 253);
  std::string data = song.end().data();
  FailingSink sink;
  CountingChip chip;
  pk::OplRenderer renderer(chip, pk::AUDIO_CD_RATE, sink, int64_t{24} * 3600 * pk::AUDIO_CD_RATE);
  pk::MemorySource src(data.data(), data.size());
  pk::PLAY_QMU_SONG(src, renderer);
  EXPECT_TRUE(renderer.failed());
  EXPECT_EQ(sink.writes, 3);
  EXPECT_EQ(chip.generated, 3 * 1024);
}

// A chip of our own: it tells which register writes came at which frame
// (the frames it had made before them) and makes the frames a function of
// their index gives, the same on both sides.
class ScriptedChip : public pk::OplChip {
 public:
  struct Write {
    int64_t frame;
    int reg, val;
    bool operator==(const Write&) const = default;
  };
  explicit ScriptedChip(std::function<int16_t(int64_t)> level = {}) : level_(std::move(level)) {}
  void write(int reg, int val) override { writes.push_back({generated, reg, val}); }
  void generate(int16_t* out, int frames) override {
    for (int i = 0; i < frames; ++i, ++generated) out[2 * i] = out[2 * i + 1] = level_ ? level_(generated) : 0;
  }
  std::vector<Write> writes;
  int64_t generated = 0;

 private:
  std::function<int16_t(int64_t)> level_;
};

void PrintTo(const ScriptedChip::Write& w, std::ostream* os) {
  *os << "{" << w.frame << ", 0x" << std::hex << w.reg << ", 0x" << w.val << std::dec << "}";
}

// What the chip is told, and at which frame: OPL3 mode and both speakers
// first; a voice's bytes into its channel's operator registers (QMU
// channels 8 and 9 on either side of the banks' border); each note's
// F-number and block, keyed on at its event's frame; a note started again
// keyed off one frame before; a note above the range at the highest pitch;
// at the end every channel keyed off.
TEST(Render, TheChipIsToldEachEventAtItsFrame) {
  const uint8_t a[11] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0xF5};
  const uint8_t b[11] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0xEB};
  std::string song = Song().instrument(8, a).instrument(9, b).note_on(9, 69).delay(4).note_on(9, 69)
                         .delay(4).note_off(9).note_on(8, 0).delay(4).note_on(8, 115).note_on(8, 115).note_on(8, 115)
                         .end().data();
  ScriptedChip chip;
  pk::AudioBuffer buf;
  pk::OplRenderer renderer(chip, pk::AUDIO_CD_RATE, buf);
  pk::MemorySource src(song.data(), song.size());
  pk::PLAY_QMU_SONG(src, renderer);
  // Ticks 4, 8 and 12 start at frames 2383, 4767 and 7151.
  std::vector<ScriptedChip::Write> want = {{0, 0x105, 1}};
  for (int c = 0; c < 9; ++c) want.push_back({0, 0xC0 + c, 0x30});
  for (int c = 0; c < 7; ++c) want.push_back({0, 0x1C0 + c, 0x30});
  std::vector<ScriptedChip::Write> voices = {
      // channel 8: bank 0, operators 0x12 and 0x15
      {0, 0x32, 0x11}, {0, 0x35, 0x12}, {0, 0x52, 0x13}, {0, 0x55, 0x14}, {0, 0x72, 0x15}, {0, 0x75, 0x16},
      {0, 0x92, 0x17}, {0, 0x95, 0x18}, {0, 0xF2, 0x19}, {0, 0xF5, 0x1A}, {0, 0xC8, 0x35},
      // channel 9: bank 1's channel 0, operators 0x100 and 0x103
      {0, 0x120, 0x21}, {0, 0x123, 0x22}, {0, 0x140, 0x23}, {0, 0x143, 0x24}, {0, 0x160, 0x25}, {0, 0x163, 0x26},
      {0, 0x180, 0x27}, {0, 0x183, 0x28}, {0, 0x1E0, 0x29}, {0, 0x1E3, 0x2A}, {0, 0x1C0, 0x3B},
      // 440 Hz: block 4, F-number 580 (0x244), keyed on
      {0, 0x1A0, 0x44}, {0, 0x1B0, 0x32},
      // again: off one frame early, on at its frame
      {2382, 0x1B0, 0x12}, {2383, 0x1A0, 0x44}, {2383, 0x1B0, 0x32},
      {4767, 0x1B0, 0x12},
      // note 0, 8.18 Hz: block 0, F-number 172 (0xAC)
      {4767, 0xA8, 0xAC}, {4767, 0xB8, 0x20},
      // note 115 again on a sounding channel: block 7, F-number 1023
      {7150, 0xB8, 0x00}, {7151, 0xA8, 0xFF}, {7151, 0xB8, 0x3F},
      // again in its own frame: one frame late; once more: no frame off
      {7151, 0xB8, 0x1F}, {7152, 0xA8, 0xFF}, {7152, 0xB8, 0x3F},
      {7152, 0xB8, 0x1F}, {7152, 0xA8, 0xFF}, {7152, 0xB8, 0x3F},
  };
  want.insert(want.end(), voices.begin(), voices.end());
  for (int c = 0; c < 16; ++c) {
    int hi = c == 8 ? 0x1F : c == 9 ? 0x12 : 0;
    want.push_back({7152, (c < 9 ? 0xB0 + c : 0x1B0 + c - 9), hi});
  }
  EXPECT_EQ(chip.writes, want);
  EXPECT_EQ(renderer.play_frames(), 7151);
  // The frame off past the end, then no release: the chip is silent.
  EXPECT_EQ(renderer.release_frames(), 1);
  EXPECT_EQ(chip.generated, 7152 + 5733);  // and 130 ms of quiet release, not written
  EXPECT_EQ(buf.samples.size(), 2u * 7152);
  EXPECT_EQ(renderer.clamped_notes(), 3);
  EXPECT_EQ(renderer.first_clamped_note(), 115);
}

// The release ends with the last frame above SILENCE_LEVEL once 130 ms
// (5733 frames, thirteen blocks of 10 ms) have passed without one, and
// lasts at most 3 s; every frame of it is the chip's own.
TEST(Render, TheReleaseEndsAfterItsQuietOrAtItsLongest) {
  constexpr int kRate = pk::AUDIO_CD_RATE;
  const int64_t play = pk::TICK_FRAME(4, kRate);
  struct Case {
    const char* name;
    std::function<int16_t(int64_t)> level;  // by frame of the release
    int64_t release;
  } cases[] = {
      {"silent", [](int64_t) { return int16_t{0}; }, 0},
      {"at the silence level", [](int64_t f) { return int16_t(f % 2 ? 64 : -64); }, 0},
      {"just above it", [](int64_t f) { return int16_t(f == 99 ? -65 : 0); }, 100},
      {"one frame heard", [](int64_t f) { return int16_t(f == 0 ? 1000 : 0); }, 1},
      {"never quiet", [](int64_t f) { return int16_t(1000 + f % 7); }, int64_t{pk::MAX_RELEASE_SECONDS} * kRate},
      {"quiet a block short of 130 ms, then heard",
       [](int64_t f) { return int16_t(f < 441 || f == 6173 ? 1000 : 0); }, 6174},
      {"quiet 130 ms, then too late", [](int64_t f) { return int16_t(f < 441 || f >= 6174 ? 1000 : 0); }, 441},
  };
  for (const Case& c : cases) {
    auto level = [&](int64_t frame) { return frame < play ? int16_t{500} : c.level(frame - play); };
    ScriptedChip chip(level);
    pk::AudioBuffer buf;
    pk::OplRenderer renderer(chip, kRate, buf);
    std::string song = Song().delay(4).end().data();
    pk::MemorySource src(song.data(), song.size());
    pk::PLAY_QMU_SONG(src, renderer);
    EXPECT_EQ(renderer.play_frames(), play) << c.name;
    EXPECT_EQ(renderer.release_frames(), c.release) << c.name;
    ASSERT_EQ(buf.samples.size(), static_cast<size_t>(2 * (play + c.release))) << c.name;
    for (int64_t f = 0; f < play + c.release; ++f) {
      ASSERT_EQ(buf.samples[static_cast<size_t>(2 * f)], level(f)) << c.name << ": frame " << f;
      ASSERT_EQ(buf.samples[static_cast<size_t>(2 * f + 1)], level(f)) << c.name << ": frame " << f;
    }
  }
}

// Whatever channel a note is held on when the song ends, it is keyed off
// there: the release of a voice that stops at once is short.
TEST(Render, EveryChannelsNoteEndsWithTheSong) {
  for (int chan : {0, 8, 9, 15}) {
    Rendered r = wavtest::render(Song().instrument(chan, kSine).note_on(chan, 69).delay(20).end().data());
    EXPECT_LT(r.release_frames, r.rate / 5) << "channel " << chan;
  }
}

}  // namespace
