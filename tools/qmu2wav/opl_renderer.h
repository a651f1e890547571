// The audio renderer: the song's player (qmu2mid/player.h) heard through an
// OPL3 FM chip, as the engine plays it, into 16-bit stereo frames.
//
// Timing is the MIDI file's: a tick is 500000/37 us, so tick t starts at
// frame t * rate / 74 (rounded down), and every note starts and stops at the
// frame its MIDI event has. A song longer than the play-time limit is cut
// there. After the song's end (or the cut) every channel is keyed off and
// the release is rendered until the output is silent: no sample above
// SILENCE_LEVEL for 130 ms, longer than the period of the lowest note (note
// 0, 8.2 Hz), so that the quiet stretches of a low half-sine wave do not
// count as its end. The release lasts at most 3 s; the output ends with its
// last frame above that level.
//
// The first failed write of the sink stops the render: nothing more is
// generated or written.
//
// The chip: QMU channels 0..8 play on channels 0..8 of the OPL3's first
// register bank, channels 9..15 on channels 0..6 of the second. A voice's 11
// bytes are the common OPL2 instrument layout: modulator and carrier
// characteristic (0x20), key-scale and output level (0x40), attack and decay
// (0x60), sustain and release (0x80), waveform (0xE0), then feedback and
// connection (0xC0, sent to both speakers). A note byte n is the MIDI note
// of 440 * 2^((n - 69) / 12) Hz, written as the smallest block whose F-number
// fits 10 bits; notes above the chip's range (block 7, F-number 1023:
// about 6208 Hz, so note 115 and up) play at that highest pitch.
//
// Thread safety: a renderer, its chip and its sink belong to one thread;
// renderers on different threads are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qmu2mid/player.h"

namespace pk {

// An OPL3 chip: register writes in, stereo frames out.
class OplChip {
 public:
  virtual ~OplChip() = default;
  // Register `reg`: 0x000..0x0FF the first bank, 0x100..0x1FF the second.
  virtual void write(int reg, int val) = 0;
  // The next `frames` stereo frames (left, right interleaved) into `out`.
  virtual void generate(int16_t* out, int frames) = 0;
};

// The accurate emulator of Debian's libadplug (Nuked OPL3) at `rate` frames
// per second; never null.
std::unique_ptr<OplChip> MAKE_EMULATED_OPL3(int rate);

// The chip's own rate, and the usual one of audio files.
constexpr int OPL3_CHIP_RATE = 49716;
constexpr int AUDIO_CD_RATE = 44100;
// Silence: samples of at most this size, about -54 dB of full scale. The
// chip's greatest attenuation (output level 63) is only 47 dB, so a voice
// whose operators are both there still sounds at about -59 dB: that is
// silence here.
constexpr int SILENCE_LEVEL = 64;

// Where the frames go.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // `frames` stereo frames (2 * frames samples); false when they could not
  // be written, which ends the render.
  virtual bool write(const int16_t* samples, size_t frames) = 0;
};

// Frames gathered in memory.
class AudioBuffer : public AudioSink {
 public:
  bool write(const int16_t* samples, size_t frames) override;
  std::vector<int16_t> samples;  // left, right interleaved
};

// The first frame of tick `tick` at `rate`.
int64_t TICK_FRAME(int64_t tick, int rate);

// The longest release, and the quiet that ends it.
constexpr int MAX_RELEASE_SECONDS = 3;
constexpr int RELEASE_QUIET_MS = 130;

// The most frames a render writes for a song that ends at `end_tick`, with
// the play limit `max_frames`: the song up to the limit, one frame more
// for a note started again at the very end, and the longest release.
int64_t MOST_RENDERED_FRAMES(int64_t end_tick, int rate, int64_t max_frames);

class OplRenderer : public QmuBackEnd {
 public:
  // Renders at most `max_frames` frames of the song (the release comes on
  // top, see MOST_RENDERED_FRAMES); a song that plays longer, whether or
  // not an event lies past the limit, is cut there (truncated()).
  OplRenderer(OplChip& chip, int rate, AudioSink& out, int64_t max_frames = INT64_MAX);
  void event(const QmuEvent& e) override;
  void end(int64_t tick, bool cut) override;

  int64_t play_frames() const { return play_frames_; }        // the song, to its end
  // After it: the release (and the frames off of notes started again right
  // at the end, one each).
  int64_t release_frames() const { return release_frames_; }
  bool truncated() const { return truncated_; }
  // The sink failed: the render stopped there.
  bool failed() const { return failed_; }
  // Note-ons whose note was above the chip's range, and the first such note.
  int64_t clamped_notes() const { return clamped_notes_; }
  int first_clamped_note() const { return first_clamped_; }

 private:
  void render_to(int64_t frame);
  void render(int64_t frames);
  void load_voice(int chan, const VOICE& v);
  void key(int chan, bool on);
  void set_pitch(int chan, uint8_t note);
  void render_release();
  void put(const int16_t* samples, int64_t frames);

  OplChip& chip_;
  int rate_;
  AudioSink& out_;
  int64_t max_frames_;
  int64_t frame_ = 0;
  int64_t play_frames_ = 0;
  int64_t release_frames_ = 0;
  bool truncated_ = false;
  bool failed_ = false;
  int64_t clamped_notes_ = 0;
  int first_clamped_ = -1;
  bool sounding_[16] = {};
  uint8_t pitch_hi_[16] = {};  // register 0xB0's block and F-number bits
  std::vector<int16_t> buf_;
};

}  // namespace pk
