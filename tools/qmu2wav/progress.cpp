// The progress line of a long render.
#include "qmu2wav/progress.h"

#include <chrono>
#include <cstdarg>

namespace pk {

namespace {

constexpr double kInterval = 0.2;  // seconds between updates

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string left_text(double seconds) {
  char buf[64];
  // Rounds to whole seconds before the unit is chosen, so 59.6 becomes 60 and reads "1 min 00 s
  // left", not "60 s left".
  long long s = static_cast<long long>(seconds + 0.5);
  if (s >= 3600)
    snprintf(buf, sizeof buf, "%lld h %02lld min left", s / 3600, s / 60 % 60);
  else if (s >= 60)
    snprintf(buf, sizeof buf, "%lld min %02lld s left", s / 60, s % 60);
  else
    snprintf(buf, sizeof buf, "%lld s left", s);
  return buf;
}

}  // namespace

std::string PROGRESS_LINE(int64_t done, int64_t total, int rate, double elapsed) {
  double song = static_cast<double>(done) / rate, whole = static_cast<double>(total) / rate;
  char buf[128];
  snprintf(buf, sizeof buf, "%.1f s of %.1f s rendered", song, whole);
  std::string line = buf;
  // Keeps speed above zero, as it divides below.
  if (elapsed > 0 && done > 0) {
    double speed = song / elapsed;
    snprintf(buf, sizeof buf, ", %.0fx real time, ", speed);
    // With 10 s of 100 s rendered in 2 s, speed is 5 and 90 / 5 gives "18 s left".
    line += buf + left_text(static_cast<double>(total > done ? total - done : 0) / rate / speed);
  }
  return line;
}

ProgressSink::ProgressSink(AudioSink& out, FILE* to, int rate, int64_t total_frames, std::function<double()> now)
    : out_(out), to_(to), rate_(rate), total_(total_frames), now_(now ? std::move(now) : steady_seconds) {
  // The first line waits a full interval from here, so a render that ends sooner shows none.
  start_ = last_ = now_();
}

bool ProgressSink::write(const int16_t* samples, size_t frames) {
  done_ += static_cast<int64_t>(frames);
  if (to_) {
    double t = now_();
    if (t - last_ >= kInterval) show(t);
  }
  return out_.write(samples, frames);
}

void ProgressSink::show(double t) {
  last_ = t;
  // The release passes through write() too but is not in total_, so done_ can exceed it.
  std::string line = PROGRESS_LINE(std::min(done_, total_), total_, rate_, t - start_);
  // Blanks over what a longer line left.
  std::string pad(shown_ > line.size() ? shown_ - line.size() : 0, ' ');
  fprintf(to_, "\r%s%s", line.c_str(), pad.c_str());
  fflush(to_);
  // The padding is left out: those columns are already blank.
  shown_ = line.size();
}

void ProgressSink::finish() {
  if (!to_ || shown_ == 0) return;
  // The last carriage return leaves the cursor at column 0 for whatever prints next.
  fprintf(to_, "\r%s\r", std::string(shown_, ' ').c_str());
  fflush(to_);
  shown_ = 0;
}

}  // namespace pk
