// Helpers for the renderer's tests.
#include "qmu2wav/audio_testing.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace wavtest {

// Plays a song into a memory buffer and measures the resulting sound. render collects the samples
// and the renderer's frame counts once playing has finished; left then cuts out a stretch of one
// channel for the frequency functions. dominant_frequency finds the strongest transform bin and
// refines it with magnitude_at, while onsets scans both channels of the whole recording.
Rendered render(const std::string& song, int rate) {
  Rendered r;
  r.rate = rate;
  pk::AudioBuffer buf;
  auto chip = pk::MAKE_EMULATED_OPL3(rate);
  pk::OplRenderer renderer(*chip, rate, buf);
  pk::MemorySource src(song.data(), song.size());
  r.play = pk::PLAY_QMU_SONG(src, renderer);
  r.samples = std::move(buf.samples);
  r.play_frames = renderer.play_frames();
  r.release_frames = renderer.release_frames();
  return r;
}

// Returns fewer than n values when the recording ends early, and none when from lies past its end.
std::vector<double> left(const Rendered& r, int64_t from, int64_t n) {
  std::vector<double> x;
  for (int64_t i = from; i < from + n && i < r.frames(); ++i) x.push_back(r.samples[static_cast<size_t>(2 * i)]);
  return x;
}

namespace {

// Falls to zero at both ends, which limits the leakage of a tone between bins. n must be at least
// 2 because of the division by n - 1.
double hann(size_t k, size_t n) {
  return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n - 1));
}

// An iterative radix-2 transform of the windowed signal, cut to a power of
// two.
std::vector<std::complex<double>> transform(const std::vector<double>& x) {
  size_t n = 1;
  while (n * 2 <= x.size()) n *= 2;
  std::vector<std::complex<double>> a(n);
  for (size_t k = 0; k < n; ++k) a[k] = x[k] * hann(k, n);
  // Puts the input in bit-reversed order, which the in-place passes below need. j counts with its
  // bits mirrored: for n = 8, i = 1 pairs with 4 and i = 3 with 6. Testing i < j swaps each pair
  // once.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass joins pairs of half-length transforms into transforms of length len, with t stepping
  // through the roots of unity.
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> t(1);
      for (size_t k = 0; k < len / 2; ++k, t *= w) {
        std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  return a;
}

}  // namespace

double magnitude_at(const std::vector<double>& x, int rate, double hz) {
  // hz need not fall on a bin. The sum is not divided by the length, so only magnitudes of equally
  // long signals compare directly.
  std::complex<double> sum, step = std::polar(1.0, -2 * std::numbers::pi * hz / rate), w(1);
  for (size_t k = 0; k < x.size(); ++k, w *= step) sum += x[k] * hann(k, x.size()) * w;
  return std::abs(sum);
}

double dominant_frequency(const std::vector<double>& x, int rate) {
  std::vector<std::complex<double>> a = transform(x);
  size_t n = a.size(), best = 0;
  double bin = static_cast<double>(rate) / static_cast<double>(n);
  // Starts above 20 Hz, which leaves out any constant offset. At 44100 Hz with n = 16384 a bin is
  // about 2.69 Hz, so the search begins at bin 8, about 21.5 Hz.
  for (size_t k = static_cast<size_t>(20 / bin) + 1; k < n / 2; ++k)
    if (best == 0 || std::abs(a[k]) > std::abs(a[best])) best = k;
  // Refines over the same n samples that the transform used.
  std::vector<double> head(x.begin(), x.begin() + static_cast<long>(n));
  double f = static_cast<double>(best) * bin, best_f = f, best_m = 0;
  // The true peak can lie between bins, so one bin either side is searched; at 440 Hz the step is
  // 0.044 Hz.
  for (double g = f - bin; g <= f + bin; g += f * 1e-4) {
    double m = magnitude_at(head, rate, g);
    if (m > best_m) best_m = m, best_f = g;
  }
  return best_f;
}

std::vector<int64_t> onsets(const Rendered& r, int level, int64_t quiet) {
  std::vector<int64_t> at;
  int64_t still = quiet;  // the song starts in silence
  for (int64_t i = 0; i < r.frames(); ++i) {
    int v = std::max(std::abs(r.samples[static_cast<size_t>(2 * i)]), std::abs(r.samples[static_cast<size_t>(2 * i + 1)]));
    if (v > level) {
      // A wave also dips below the level at its zero crossings, so quiet must be longer than those
      // dips or one note would count repeatedly.
      if (still >= quiet) at.push_back(i);
      still = 0;
    } else {
      ++still;
    }
  }
  return at;
}

// Note 69 is 440 Hz and twelve notes double it, so 81 gives 880. Dividing by 12.0 keeps the
// fraction for notes in between.
double note_hz(int n) { return 440.0 * std::pow(2.0, (n - 69) / 12.0); }

}  // namespace wavtest
