// The audio renderer (the chip it drives is made elsewhere: opl_adplug.cpp
// for the tools, the page's own for the web build).
#include "qmu2wav/opl_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pk {

namespace {

constexpr int kChipChannels = 9;  // two-operator channels per register bank
constexpr int kBankTwo = 0x100;
constexpr int kKeyOn = 0x20;
constexpr int kBothSpeakers = 0x30;  // register 0xC0's output bits in OPL3 mode
constexpr int64_t kBlockFrames = 1024;

// Register offsets of a channel's two operators within its bank.
int modulator_offset(int ch) { return (ch / 3) * 8 + ch % 3; }

int bank_of(int chan) { return chan < kChipChannels ? 0 : kBankTwo; }
int channel_in_bank(int chan) { return chan % kChipChannels; }

}  // namespace

bool AudioBuffer::write(const int16_t* s, size_t frames) {
  samples.insert(samples.end(), s, s + 2 * frames);
  return true;
}

int64_t TICK_FRAME(int64_t tick, int rate) { return tick * rate / 74; }

int64_t MOST_RENDERED_FRAMES(int64_t end_tick, int rate, int64_t max_frames) {
  return std::min(TICK_FRAME(end_tick, rate), max_frames) + 1 + int64_t{MAX_RELEASE_SECONDS} * rate;
}

OplRenderer::OplRenderer(OplChip& chip, int rate, AudioSink& out, int64_t max_frames)
    : chip_(chip), rate_(rate), out_(out), max_frames_(max_frames),
      buf_(static_cast<size_t>(2 * kBlockFrames)) {
  chip_.write(kBankTwo | 0x05, 1);  // OPL3 mode: 18 channels, 8 waveforms, stereo
  for (int chan = 0; chan < 16; ++chan)
    chip_.write(bank_of(chan) | (0xC0 + channel_in_bank(chan)), kBothSpeakers);
}

void OplRenderer::put(const int16_t* samples, int64_t frames) {
  if (!failed_ && !out_.write(samples, static_cast<size_t>(frames))) failed_ = true;
}

void OplRenderer::render(int64_t frames) {
  while (frames > 0 && !failed_) {
    int n = static_cast<int>(std::min(frames, kBlockFrames));
    chip_.generate(buf_.data(), n);
    put(buf_.data(), n);
    frame_ += n;
    frames -= n;
  }
}

void OplRenderer::render_to(int64_t frame) {
  if (frame > frame_) render(frame - frame_);
}

void OplRenderer::load_voice(int chan, const VOICE& v) {
  int bank = bank_of(chan), ch = channel_in_bank(chan);
  int mod = modulator_offset(ch), car = mod + 3;
  static const int kOperatorRegs[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};
  for (int i = 0; i < 5; ++i) {
    chip_.write(bank | (kOperatorRegs[i] + mod), v.VBYTE[2 * i]);
    chip_.write(bank | (kOperatorRegs[i] + car), v.VBYTE[2 * i + 1]);
  }
  chip_.write(bank | (0xC0 + ch), (v.VBYTE[10] & 0x0F) | kBothSpeakers);
}

void OplRenderer::set_pitch(int chan, uint8_t note) {
  double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
  int block = 0, fnum = 0;
  for (block = 0; block < 8; ++block) {
    fnum = static_cast<int>(std::lround(f * std::ldexp(1.0, 20 - block) / OPL3_CHIP_RATE));
    if (fnum < 1024) break;
  }
  if (block == 8) {  // above the chip's range: its highest pitch
    block = 7, fnum = 1023;
    if (clamped_notes_++ == 0) first_clamped_ = note;
  }
  int bank = bank_of(chan), ch = channel_in_bank(chan);
  chip_.write(bank | (0xA0 + ch), fnum & 0xFF);
  pitch_hi_[chan] = static_cast<uint8_t>(block << 2 | fnum >> 8);
}

void OplRenderer::key(int chan, bool on) {
  chip_.write(bank_of(chan) | (0xB0 + channel_in_bank(chan)), pitch_hi_[chan] | (on ? kKeyOn : 0));
  sounding_[chan] = on;
}

void OplRenderer::event(const QmuEvent& e) {
  if (truncated_ || failed_) return;
  int64_t at = TICK_FRAME(e.tick, rate_);
  if (at > max_frames_) {
    render_to(max_frames_);
    truncated_ = true;
    return;
  }
  // The chip starts a sounding note again only from its release: one frame
  // off, taken before the note's frame where there is room, else at it
  // (so the song runs one frame late until its next delay); a note started
  // again once more in that frame gets none, so the song is never more
  // than one frame late.
  bool again = e.kind == QmuEvent::NOTE_ON && sounding_[e.chan];
  render_to(again ? at - 1 : at);
  switch (e.kind) {
    case QmuEvent::NOTE_ON:
      if (again) {
        key(e.chan, false);
        if (frame_ <= at) render(1);
      }
      set_pitch(e.chan, e.note);
      key(e.chan, true);
      break;
    case QmuEvent::NOTE_OFF: key(e.chan, false); break;
    case QmuEvent::INSTRUMENT: load_voice(e.chan, e.voice); break;
    case QmuEvent::MARKER: break;
  }
}

// The song's length is its end's frame; a frame off made right there (a
// note started again at the very end) counts with the release.
void OplRenderer::end(int64_t tick, bool cut) {
  if (TICK_FRAME(tick, rate_) > max_frames_) truncated_ = true;
  play_frames_ = truncated_ ? max_frames_ : TICK_FRAME(tick, rate_);
  render_to(play_frames_);
  if (failed_) play_frames_ = std::min(play_frames_, frame_);
  for (int chan = 0; chan < 16; ++chan) key(chan, false);
  render_release();
  release_frames_ = frame_ - play_frames_;
}

// The release, 10 ms at a time until RELEASE_QUIET_MS have passed without
// an audible sample; only up to its last audible frame goes out.
void OplRenderer::render_release() {
  if (failed_) return;
  const int64_t block = rate_ / 100, most = int64_t{MAX_RELEASE_SECONDS} * rate_;
  const int64_t quiet = int64_t{RELEASE_QUIET_MS} * rate_ / 1000;
  std::vector<int16_t> tail;
  int64_t audible = 0;  // frames of the tail up to its last audible one
  for (int64_t done = 0; done < most && done - audible < quiet;) {
    int n = static_cast<int>(std::min(block, most - done));
    tail.resize(static_cast<size_t>(2 * (done + n)));
    chip_.generate(tail.data() + 2 * done, n);
    for (int64_t i = 2 * done; i < 2 * (done + n); ++i)
      if (std::abs(tail[static_cast<size_t>(i)]) > SILENCE_LEVEL) audible = i / 2 + 1;
    done += n;
  }
  if (audible > 0) put(tail.data(), audible);
  if (!failed_) frame_ += audible;
}

}  // namespace pk
