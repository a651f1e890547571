// The progress line of a long render: seconds of song rendered of the
// total, the rate against real time and the time left, on one line that is
// rewritten in place (a carriage return) at most five times a second and
// cleared at the end. Meant for a terminal: qmu2wav shows it only when
// standard error is one, so that logs and pipes stay clean.
//
// Thread safety: one line belongs to one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "qmu2wav/opl_renderer.h"

namespace pk {

// Passes every frame on to `out` and, when `to` is not null, keeps the
// line there up to date.
class ProgressSink : public AudioSink {
 public:
  // `total_frames`: the song's frames as far as they are rendered (the
  // release is not counted). `now` gives seconds of a steady clock (tests
  // give their own).
  ProgressSink(AudioSink& out, FILE* to, int rate, int64_t total_frames, std::function<double()> now = {});
  bool write(const int16_t* samples, size_t frames) override;
  // Clears the line (when one was shown).
  void finish();

 private:
  void show(double t);
  AudioSink& out_;
  FILE* to_;
  int rate_;
  int64_t total_, done_ = 0;
  std::function<double()> now_;
  double start_ = 0, last_ = 0;
  size_t shown_ = 0;  // length of the line on the screen
};

// "12.3 s of 600.0 s rendered, 45x real time, 13 s left": the line for
// `done` of `total` frames at `rate` after `elapsed` seconds.
std::string PROGRESS_LINE(int64_t done, int64_t total, int rate, double elapsed);

}  // namespace pk
