// The progress line: rewritten in place as the frames go by, at most five
// times a second, cleared at the end; nothing without a terminal; the
// frames always passed on.
#include "qmu2wav/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 1000;

struct Screen {
  char* text = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&text, &size);
  ~Screen() {
    if (file) fclose(file);
    free(text);
  }
  std::string shown() {
    fflush(file);
    return std::string(text, size);
  }
};

TEST(Progress, TheLineIsRewrittenInPlaceAndClearedAtTheEnd) {
  Screen screen;
  pk::AudioBuffer out;
  double now = 100;
  pk::ProgressSink p(out, screen.file, kRate, 10 * kRate, [&] { return now; });
  std::vector<int16_t> second(2 * kRate, 5);
  for (int i = 0; i < 4; ++i) {
    now += 0.125;  // each second of song in 1/8 s: eight times real time
    EXPECT_TRUE(p.write(second.data(), kRate));
  }
  p.finish();
  std::string shown = screen.shown();
  // Updates come after 0.25 s and 0.5 s only.
  EXPECT_EQ(shown.rfind("\r2.0 s of 10.0 s rendered, 8x real time, 1 s left"
                        "\r4.0 s of 10.0 s rendered, 8x real time, 1 s left\r", 0), 0u) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\r'), 4) << shown;
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  // The end: blanks over the line, the cursor back at its start.
  const std::string last = shown.substr(shown.rfind('\r', shown.size() - 2));
  EXPECT_EQ(last, "\r" + std::string(last.size() - 2, ' ') + "\r");
  EXPECT_EQ(out.samples.size(), 4 * second.size());
}

// Each update reaches the screen at once, not when the stream's buffer
// fills: the line is read straight from the stream's bytes, unflushed.
TEST(Progress, EachUpdateIsOnTheScreenAtOnce) {
  Screen screen;
  setvbuf(screen.file, nullptr, _IOFBF, 1 << 16);
  pk::AudioBuffer out;
  double now = 0;
  pk::ProgressSink p(out, screen.file, kRate, 10 * kRate, [&] { return now; });
  std::vector<int16_t> second(2 * kRate, 5);
  now = 1;
  ASSERT_TRUE(p.write(second.data(), kRate));
  const std::string line = "1.0 s of 10.0 s rendered, 1x real time, 9 s left";
  EXPECT_EQ(std::string(screen.text, screen.size), "\r" + line);
  p.finish();
  EXPECT_EQ(std::string(screen.text, screen.size), "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");
}

// The first update is due 0.2 s after the start, not before; an end with
// nothing shown yet leaves the screen as it was.
TEST(Progress, TheFirstUpdateComesAfterAFifthOfASecond) {
  for (double elapsed : {0.1, 0.2}) {
    Screen screen;
    pk::AudioBuffer out;
    double now = 0;
    pk::ProgressSink p(out, screen.file, kRate, 10 * kRate, [&] { return now; });
    std::vector<int16_t> second(2 * kRate, 5);
    now = elapsed;
    EXPECT_TRUE(p.write(second.data(), kRate));
    p.finish();
    const std::string line = "1.0 s of 10.0 s rendered, 5x real time, 2 s left";
    EXPECT_EQ(screen.shown(), elapsed < 0.2 ? "" : "\r" + line + "\r" + std::string(line.size(), ' ') + "\r")
        << elapsed;
    EXPECT_EQ(out.samples.size(), second.size());
  }
}

TEST(Progress, NothingIsShownWithoutATerminal) {
  pk::AudioBuffer out;
  double now = 0;
  pk::ProgressSink p(out, nullptr, kRate, 10 * kRate, [&] { return now += 1; });
  std::vector<int16_t> second(2 * kRate, 5);
  EXPECT_TRUE(p.write(second.data(), kRate));
  p.finish();
  EXPECT_EQ(out.samples.size(), second.size());
}

TEST(Progress, TheTimeLeftReadsAsPeopleSayIt) {
  struct Case {
    int64_t done, total;
    double elapsed;
    const char* line;
  } cases[] = {
      {0, 600 * kRate, 0, "0.0 s of 600.0 s rendered"},
      {60 * kRate, 600 * kRate, 1, "60.0 s of 600.0 s rendered, 60x real time, 9 s left"},
      {60 * kRate, 7200 * kRate, 30, "60.0 s of 7200.0 s rendered, 2x real time, 59 min 30 s left"},
      {10 * kRate, 36000 * kRate, 10, "10.0 s of 36000.0 s rendered, 1x real time, 9 h 59 min left"},
      // the borders of minutes and hours, seconds rounded to the nearest
      {60 * kRate, 119400, 60, "60.0 s of 119.4 s rendered, 1x real time, 59 s left"},
      {60 * kRate, 119500, 60, "60.0 s of 119.5 s rendered, 1x real time, 1 min 00 s left"},
      {60 * kRate, 3660 * kRate, 60, "60.0 s of 3660.0 s rendered, 1x real time, 1 h 00 min left"},
      {60 * kRate, 3659 * kRate, 60, "60.0 s of 3659.0 s rendered, 1x real time, 59 min 59 s left"},
      // one frame done: already a speed and a time left
      {1, kRate, 1.0 / kRate, "0.0 s of 1.0 s rendered, 1x real time, 1 s left"},
      // all of it, however slowly: nothing left
      {10 * kRate, 10 * kRate, 20000, "10.0 s of 10.0 s rendered, 0x real time, 0 s left"},
  };
  for (const Case& c : cases) EXPECT_EQ(pk::PROGRESS_LINE(c.done, c.total, kRate, c.elapsed), c.line);
}

}  // namespace
