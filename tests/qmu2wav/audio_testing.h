// Helpers for the renderer's tests: rendering a song in memory and looking
// at the sound: the spectrum (a discrete Fourier transform of our own over a
// steady stretch) and where notes begin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qmu2wav/opl_renderer.h"

namespace wavtest {

struct Rendered {
  std::vector<int16_t> samples;  // stereo, interleaved
  int rate = 0;
  int64_t play_frames = 0, release_frames = 0;
  pk::QmuPlay play;
  int64_t frames() const { return static_cast<int64_t>(samples.size() / 2); }
};
Rendered render(const std::string& song, int rate = pk::AUDIO_CD_RATE);

// The left channel of frames [from, from + n) as doubles.
std::vector<double> left(const Rendered& r, int64_t from, int64_t n);

// The magnitude of the Hann-windowed signal at `hz`.
double magnitude_at(const std::vector<double>& x, int rate, double hz);
// The frequency of the strongest component between 20 Hz and the Nyquist
// frequency: the strongest bin of the transform, refined to 0.01 % around it.
double dominant_frequency(const std::vector<double>& x, int rate);

// Frames where the sound rises from silence: the first frame above
// `level` after at least `quiet` frames at or below it.
std::vector<int64_t> onsets(const Rendered& r, int level, int64_t quiet);

// The frequency of MIDI note n.
double note_hz(int n);

}  // namespace wavtest
