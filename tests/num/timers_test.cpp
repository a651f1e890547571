// Tests of the timers. The clock is replaced by a scripted one, so that no
// test depends on how fast the machine runs.
#include "pelikram/num/timers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pelikram/containers/array.h"
#include "support/death.h"

namespace pk {
namespace {

using ::testing::HasSubstr;

// The scripted clock: reads `now`, and advances by `step` after each read.
struct FakeClock {
  // The state is static because the clock is installed as a plain function, which has no object to
  // carry it. It therefore outlives each test, and SetUp has to reset all three values.
  static inline double now = 0;
  static inline double step = 0;
  static inline int64_t reads = 0;
  static double read() {
    reads++;
    // The time returned is the one before the step. With a step of 1 ms, two reads in a row differ
    // by exactly 1 ms, and with a step of 0 time moves only through advance().
    double t = now;
    now += step;
    return t;
  }
};

class TimerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A start other than zero makes a start reading visible: a timer that has subtracted it holds
    // -100, which cannot be mistaken for an untouched 0.
    FakeClock::now = 100;
    FakeClock::step = 0;
    FakeClock::reads = 0;
    set_timer_clock(FakeClock::read);
  }
  // A null function brings the default clock back, so that tests outside this fixture do not read
  // the scripted one.
  void TearDown() override { set_timer_clock(nullptr); }
  static void advance(double seconds) { FakeClock::now += seconds; }
};

// Timers count in seconds; multiplying by this lets the tests state milliseconds.
constexpr double kMs = 0.001;

// ---- SMOOTHEDTIMER ---------------------------------------------------------

// Adds nine samples; returns the results of the nine ADD_TIME calls.
std::vector<int32_t> add_batch(SMOOTHEDTIMER& t, const std::vector<double>& samples) {
  // The number of samples is up to the caller. Several tests pass four or eight to leave a batch
  // open, and the result has one entry for each sample.
  std::vector<int32_t> results;
  for (double s : samples) results.push_back(t.ADD_TIME(s));
  return results;
}

TEST_F(TimerTest, SmoothedTimerUpdatesOnceEveryNineSamples) {
  SMOOTHEDTIMER t;
  EXPECT_EQ(t.TIMES, nullptr);
  EXPECT_EQ(t.RAN, 0);
  std::vector<int32_t> results =
      add_batch(t, {1 * kMs, 2 * kMs, 3 * kMs, 4 * kMs, 5 * kMs, 6 * kMs, 7 * kMs, 8 * kMs});
  EXPECT_EQ(results, std::vector<int32_t>(8, 0));
  // Flags are -1 for true and 0 for false. RAN is set by the first samples, long before a smoothed
  // time exists.
  EXPECT_EQ(t.RAN, -1);
  EXPECT_EQ(t.SMOOTH_UPDATED, 0);
  EXPECT_EQ(t.SMOOTHTIME, 0.0);
  EXPECT_EQ(array_length(t.TIMES), 8);

  // The ninth sample completes the batch. The median of 1 to 9 ms is 5 ms, and since the old
  // smoothed time of 0 is below three quarters of that, the timer jumps to the median instead of
  // blending.
  EXPECT_EQ(t.ADD_TIME(9 * kMs), -1);
  EXPECT_EQ(t.SMOOTH_UPDATED, -1);
  EXPECT_DOUBLE_EQ(t.SMOOTHTIME, 5 * kMs);
  ASSERT_NE(t.TIMES, nullptr);  // a fresh, empty batch
  EXPECT_EQ(array_length(t.TIMES), 0);

  // The tenth sample opens the next batch and clears SMOOTH_UPDATED, so the flag is true only
  // between the completing sample and the one after it.
  EXPECT_EQ(t.ADD_TIME(1.0), 0);
  EXPECT_EQ(t.SMOOTH_UPDATED, 0);
}

TEST_F(TimerTest, SmoothedTimerBlendsNearbyMediansAndJumpsToFarOnes) {
  SMOOTHEDTIMER t;
  add_batch(t, {9 * kMs, 1 * kMs, 8 * kMs, 2 * kMs, 7 * kMs, 3 * kMs, 6 * kMs, 4 * kMs, 5 * kMs});
  EXPECT_DOUBLE_EQ(t.SMOOTHTIME, 5 * kMs);  // unsorted input, median 5
  add_batch(t, std::vector<double>(9, 5.5 * kMs));
  // 5 ms lies between three quarters and four thirds of 5.5 ms, so the two are blended: 0.6 * 5 +
  // 0.4 * 5.5 = 5.2.
  EXPECT_DOUBLE_EQ(t.SMOOTHTIME, 5.2 * kMs);
  add_batch(t, std::vector<double>(9, 8 * kMs));
  // Three quarters of the new median is 6 ms and the old value of 5.2 ms is below it, so nothing
  // of the old value is kept.
  EXPECT_DOUBLE_EQ(t.SMOOTHTIME, 8 * kMs);  // beyond four thirds
  add_batch(t, std::vector<double>(9, 1 * kMs));
  EXPECT_DOUBLE_EQ(t.SMOOTHTIME, 1 * kMs);  // below three quarters
  // An outlier or two do not move the median.
  add_batch(t, {1 * kMs, 1 * kMs, 1 * kMs, 1 * kMs, 1 * kMs, 1 * kMs, 1 * kMs, 500 * kMs, 900 * kMs});
  // Sorted, the fifth of the nine samples is still 1 ms; the two large ones only take the last
  // places. A mean would have risen to about 156 ms.
  EXPECT_DOUBLE_EQ(t.SMOOTHTIME, 1 * kMs);
}

TEST_F(TimerTest, SmoothedTimerThresholdsAreExact) {
  // Whole seconds keep 4m/3 and 3m/4 exact.
  struct Case {
    // The smoothed time before the batch, the value given to all nine samples, and the smoothed
    // time expected afterwards.
    double smooth, median, want;
  } cases[] = {
      {8, 6, 0.6 * 8 + 0.4 * 6},    // 8 = 4 * 6 / 3: still blended
      {8, 5.5, 5.5},                // 8 > 4 * 5.5 / 3
      {6, 8, 0.6 * 6 + 0.4 * 8},    // 6 = 3 * 8 / 4: still blended
      {6, 8.5, 8.5},                // 6 < 3 * 8.5 / 4
  };
  for (const Case& c : cases) {
    SMOOTHEDTIMER t;
    // Setting the field directly puts the old value exactly on or just past a threshold, without
    // having to reach it through earlier batches.
    t.SMOOTHTIME = c.smooth;
    add_batch(t, std::vector<double>(9, c.median));
    EXPECT_DOUBLE_EQ(t.SMOOTHTIME, c.want) << c.smooth << " then " << c.median;
  }
}

TEST_F(TimerTest, SmoothedTimerSurvivesSamplesThatAreNotNumbers) {
  SMOOTHEDTIMER t;
  double nan = std::nan("");
  EXPECT_EQ(t.ADD_TIME(nan), 0);
  // These eight complete the batch opened by the single sample above: five numbers and four
  // not-a-numbers. Comparing with a plain less-than would give not-a-number no consistent place,
  // which sorting needs, so the median would be unpredictable.
  add_batch(t, {3, nan, 1, nan, 5, 2, nan, 4});
  // Not-a-number samples sort last: 1 2 3 4 5 nan nan nan nan.
  EXPECT_EQ(t.SMOOTHTIME, 5.0);
}

TEST_F(TimerTest, SmoothedTimerStartStopMeasuresWithTheClock) {
  SMOOTHEDTIMER t;
  for (int i = 1; i <= 9; i++) {
    t.START();
    // START stores the negated reading and STOP adds the second one, so TIMING is a duration only
    // after STOP. The clock's step is 0 here, so `now` is still the value that START read.
    EXPECT_EQ(t.TIMING, -FakeClock::now);
    advance(i * kMs);
    EXPECT_EQ(t.STOP(), i == 9 ? -1 : 0);
    // The durations are differences of readings near 100, which binary fractions cannot hold
    // exactly, hence a tolerance instead of equality.
    EXPECT_NEAR(t.TIMING, i * kMs, 1e-12);
  }
  EXPECT_NEAR(t.SMOOTHTIME, 5 * kMs, 1e-12);
}

TEST_F(TimerTest, SmoothedTimerTell) {
  SMOOTHEDTIMER t;
  // TELL reads only these two fields, so they can be set without timing anything.
  t.TIMING = 0.0025;
  t.SMOOTHTIME = 0.002;
  EXPECT_EQ(t.TELL(), "done in 2500us;\tsmoothed: 2000us");
  t.TIMING = 0;
  t.SMOOTHTIME = 1234.5678901;
  EXPECT_EQ(t.TELL(), "done in 0us;\tsmoothed: 1234567890us");
  // Half a microsecond rounds to even; a tiny negative rounds to plain 0.
  t.TIMING = 2.5 / 1e6;
  t.SMOOTHTIME = 3.5 / 1e6;
  // The rounding check means something only if the products are exact ties. If the division and
  // multiplication left 2.5000001, it would round to 3 and say nothing about ties.
  ASSERT_EQ(t.TIMING * 1e6, 2.5);
  ASSERT_EQ(t.SMOOTHTIME * 1e6, 3.5);
  EXPECT_EQ(t.TELL(), "done in 2us;\tsmoothed: 4us");
  // This is -0.001 us, which rounds to negative zero; the sign must not be printed.
  t.TIMING = -1e-9;
  t.SMOOTHTIME = -0.000003;
  EXPECT_EQ(t.TELL(), "done in 0us;\tsmoothed: -3us");
  t.TIMING = INFINITY;
  t.SMOOTHTIME = 1e30;
  // An infinite time has no whole number of microseconds, so the text must come from a path that
  // does not convert to an integer.
  EXPECT_THAT(t.TELL(), HasSubstr("done in inf"));
}

TEST_F(TimerTest, SmoothedTimerStopAndPrintPrintsOncePerBatch) {
  SMOOTHEDTIMER t;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 18; i++) {
    t.START();
    advance(0.002);
    t.STOP_AND_PRINT();
  }
  std::string out = testing::internal::GetCapturedStdout();
  // Eighteen samples make two batches, and only the ninth and the eighteenth print a line. The
  // other sixteen calls stay silent.
  EXPECT_EQ(out, "done in 2000us;\tsmoothed: 2000us\ndone in 2000us;\tsmoothed: 2000us\n");
}

TEST_F(TimerTest, SmoothedTimerCopiesOwnTheirBatch) {
  SMOOTHEDTIMER a;
  add_batch(a, {1, 2, 3, 4});
  SMOOTHEDTIMER b = a;
  // TIMES is a raw pointer, so a memberwise copy would leave both timers appending to one batch.
  ASSERT_NE(b.TIMES, a.TIMES);
  EXPECT_EQ(array_length(b.TIMES), 4);
  // Four copied samples and these five make nine, so b completes a batch of 1 to 9 with median 5,
  // while a still waits with its four.
  add_batch(b, {5, 6, 7, 8, 9});
  EXPECT_EQ(b.SMOOTHTIME, 5.0);
  EXPECT_EQ(array_length(a.TIMES), 4);
  EXPECT_EQ(a.SMOOTHTIME, 0.0);

  SMOOTHEDTIMER c;
  c = a;
  EXPECT_EQ(array_length(c.TIMES), 4);
  SMOOTHEDTIMER d = std::move(c);
  // A move hands the batch over and leaves null behind, so the array has a single owner.
  EXPECT_EQ(c.TIMES, nullptr);
  EXPECT_EQ(array_length(d.TIMES), 4);
  d = SMOOTHEDTIMER();
  EXPECT_EQ(d.TIMES, nullptr);
}

// ---- EXPSMOOTHEDTIMER ------------------------------------------------------

TEST_F(TimerTest, ExpSmoothedFinishTimestep) {
  EXPSMOOTHEDTIMER t;
  t.SMOOTH_TIME = 10;
  t.CUR_TIME = 20;
  // The old value keeps a weight of 2^(-1/HALFLIFE) and the current time gets the rest. With a
  // half-life of 1 that is half of each: 0.5 * 10 + 0.5 * 20 = 15.
  EXPECT_DOUBLE_EQ(t.FINISH_TIMESTEP(1, 0), 15);
  EXPECT_EQ(t.DISPLAY_TIME, 0);  // no display update asked for

  t.SMOOTH_TIME = 10;
  double got = t.FINISH_TIMESTEP(2, -1);
  // With a half-life of 2 the old value weighs 0.7071: 7.0711 + 0.2929 * 20 = 12.9289. The second
  // argument of -1 also copies the result to DISPLAY_TIME.
  EXPECT_NEAR(got, 12.9289321881, 1e-9);
  EXPECT_EQ(t.DISPLAY_TIME, got);

  // After HALFLIFE empty timesteps an old value has half its weight.
  t.SMOOTH_TIME = 8;
  t.CUR_TIME = 0;
  for (int i = 0; i < 4; i++) t.FINISH_TIMESTEP(4, 0);
  EXPECT_NEAR(t.SMOOTH_TIME, 4, 1e-12);
}

TEST_F(TimerTest, ExpSmoothedAccumulatesAcrossStartAndStop) {
  EXPSMOOTHEDTIMER t;
  t.CUR_TIME = 123;  // a fresh timestep forgets the old one
  t.BEGIN_TIMESTEP();
  advance(2);
  t.STOP();
  advance(10);  // not timed
  // START, unlike BEGIN_TIMESTEP, keeps what has been accumulated: 2 s from the first stretch and
  // 1 s from this one, with the 10 s between them left out.
  t.START();
  advance(1);
  t.STOP();
  EXPECT_DOUBLE_EQ(t.CUR_TIME, 3);
}

TEST_F(TimerTest, ExpSmoothedSum) {
  EXPSMOOTHEDTIMER a{1, 2, 3, 7, 8};
  EXPSMOOTHEDTIMER b{10, 20, 30, 70, 80};
  a += b;
  EXPECT_EQ(a.CUR_TIME, 11);
  EXPECT_EQ(a.SMOOTH_TIME, 22);
  EXPECT_EQ(a.DISPLAY_TIME, 33);
  // Only the three times are summed. The display settings stay those of the left-hand timer.
  EXPECT_EQ(a.HIDE_DELAY, 7);
  EXPECT_EQ(a.HIDE, 8);
}

// ---- MULTITIMER ------------------------------------------------------------

const EXPSMOOTHEDTIMER& part(const MULTITIMER& m, TIMERIDS id) { return m.TIMERS[id]; }

TEST_F(TimerTest, MultiTimerStartsZeroed) {
  MULTITIMER m;
  EXPECT_EQ(m.ENABLED, 0);
  EXPECT_EQ(m.SUBTIMER, TIMERIDS::DEFAULT);
  for (const EXPSMOOTHEDTIMER& t : m.TIMERS.slot) {
    EXPECT_EQ(t.CUR_TIME, 0);
    EXPECT_EQ(t.SMOOTH_TIME, 0);
  }
  m.FINISH_TIMESTEP(1, -1);  // not in a timestep: nothing happens
  EXPECT_EQ(m.SUBTIMER, TIMERIDS::DEFAULT);
  // With ENABLED at 0, FINISH_TIMESTEP returns before it even reads the clock.
  EXPECT_EQ(FakeClock::reads, 0);
}

TEST_F(TimerTest, MultiTimerSplitsATimestep) {
  MULTITIMER m;
  m.BEGIN_TIMESTEP();
  EXPECT_EQ(m.ENABLED, -1);
  advance(2 * kMs);
  TIMERIDS s = m.SUBSTART(TIMERIDS::SCRIPTS);
  EXPECT_EQ(s, TIMERIDS::SCRIPTS);
  advance(3 * kMs);
  m.SUBSTOP(s);
  EXPECT_EQ(m.SUBTIMER, TIMERIDS::DEFAULT);
  TIMERIDS p = m.SUBSTART(TIMERIDS::PAUSE);
  advance(2 * kMs);
  m.SUBSTOP(p);
  advance(3 * kMs);
  m.FINISH_TIMESTEP(1, -1);

  // The timestep lasted 10 ms. The 2 ms of PAUSE are taken out of TOTAL, leaving 8, and DEFAULT
  // receives what the named parts leave over: 8 - 3 = 5.
  EXPECT_NEAR(part(m, TIMERIDS::TOTAL).CUR_TIME, 8 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::DEFAULT).CUR_TIME, 5 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::SCRIPTS).CUR_TIME, 3 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::PAUSE).CUR_TIME, 2 * kMs, 1e-12);
  // Every timer was folded in: half of each with a half-life of one step.
  EXPECT_NEAR(part(m, TIMERIDS::TOTAL).SMOOTH_TIME, 4 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::DEFAULT).DISPLAY_TIME, 2.5 * kMs, 1e-12);
  EXPECT_EQ(m.ENABLED, 0);
  // After a timestep the current part is NONE, not the DEFAULT of a new timer.
  EXPECT_EQ(m.SUBTIMER, TIMERIDS::NONE);

  // The next timestep starts every part from zero.
  m.BEGIN_TIMESTEP();
  // While a timestep runs, TOTAL holds the negated start reading and is not yet a duration.
  EXPECT_EQ(part(m, TIMERIDS::TOTAL).CUR_TIME, -FakeClock::now);
  for (int id = 0; id <= 9; id++) {
    EXPECT_EQ(part(m, static_cast<TIMERIDS>(id)).CUR_TIME, 0) << id;
  }
}

TEST_F(TimerTest, MultiTimerPartsDoNotNest) {
  MULTITIMER m;
  m.BEGIN_TIMESTEP();
  TIMERIDS outer = m.SUBSTART(TIMERIDS::DRAWSLICES);
  advance(1 * kMs);
  TIMERIDS inner = m.SUBSTART(TIMERIDS::SCRIPTS);
  // A part is already running, so the inner SUBSTART starts nothing and returns DEFAULT. The
  // caller can pass that to SUBSTOP unconditionally without cutting the outer part short.
  EXPECT_EQ(inner, TIMERIDS::DEFAULT);
  advance(1 * kMs);
  m.SUBSTOP(inner);  // DEFAULT: does nothing
  EXPECT_EQ(m.SUBTIMER, TIMERIDS::DRAWSLICES);
  m.SUBSTOP(TIMERIDS::SCRIPTS);  // not the running part: does nothing
  EXPECT_EQ(m.SUBTIMER, TIMERIDS::DRAWSLICES);
  advance(1 * kMs);
  m.SUBSTOP(outer);
  advance(1 * kMs);
  m.FINISH_TIMESTEP(1, 0);
  // The outer part keeps the millisecond spent inside the refused inner one, so no time is lost or
  // counted twice.
  EXPECT_NEAR(part(m, TIMERIDS::DRAWSLICES).CUR_TIME, 3 * kMs, 1e-12);
  EXPECT_EQ(part(m, TIMERIDS::SCRIPTS).CUR_TIME, 0);
  EXPECT_NEAR(part(m, TIMERIDS::DEFAULT).CUR_TIME, 1 * kMs, 1e-12);
}

TEST_F(TimerTest, MultiTimerSwitchUsesOneReading) {
  MULTITIMER m;
  m.BEGIN_TIMESTEP();
  FakeClock::step = 1 * kMs;  // every reading moves the clock on
  // BEGIN_TIMESTEP has already read the clock, so only the difference counts.
  int64_t before = FakeClock::reads;
  // SWITCH returns the part it replaces. One reading both ends the old part and starts the new
  // one; with two, the time between them would belong to neither.
  EXPECT_EQ(m.SWITCH(TIMERIDS::MAP), TIMERIDS::DEFAULT);
  EXPECT_EQ(FakeClock::reads - before, 1);
  EXPECT_EQ(m.SWITCH(TIMERIDS::TEXT), TIMERIDS::MAP);
  EXPECT_EQ(m.SWITCH(TIMERIDS::DEFAULT), TIMERIDS::TEXT);
  EXPECT_EQ(FakeClock::reads - before, 3);
  EXPECT_EQ(m.SUBTIMER, TIMERIDS::DEFAULT);
  // Readings at +1, +2, +3 ms after the start at 0: one each for MAP and TEXT.
  EXPECT_NEAR(part(m, TIMERIDS::MAP).CUR_TIME, 1 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::TEXT).CUR_TIME, 1 * kMs, 1e-12);
}

TEST_F(TimerTest, MultiTimerFinishStopsTheRunningPart) {
  MULTITIMER m;
  m.BEGIN_TIMESTEP();
  m.SWITCH(TIMERIDS::FILEIO);
  advance(4 * kMs);
  m.FINISH_TIMESTEP(1, 0);
  EXPECT_NEAR(part(m, TIMERIDS::FILEIO).CUR_TIME, 4 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::DEFAULT).CUR_TIME, 0, 1e-12);

  // A pause still running at the end is stopped too, and left out of the total.
  m.BEGIN_TIMESTEP();
  advance(1 * kMs);
  m.SWITCH(TIMERIDS::PAUSE);
  advance(5 * kMs);
  m.FINISH_TIMESTEP(1, 0);
  EXPECT_NEAR(part(m, TIMERIDS::PAUSE).CUR_TIME, 5 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::TOTAL).CUR_TIME, 1 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::DEFAULT).CUR_TIME, 1 * kMs, 1e-12);

  // With no named part running, the one reading at the end is the total's
  // (on a clock that moves with every reading).
  FakeClock::step = 1 * kMs;
  m.BEGIN_TIMESTEP();
  m.FINISH_TIMESTEP(1, 0);
  EXPECT_NEAR(part(m, TIMERIDS::TOTAL).CUR_TIME, 1 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::DEFAULT).CUR_TIME, 1 * kMs, 1e-12);
}

TEST_F(TimerTest, MultiTimerDoesNothingBetweenTimesteps) {
  MULTITIMER m;
  m.BEGIN_TIMESTEP();
  m.FINISH_TIMESTEP(1, 0);
  int64_t before = FakeClock::reads;
  // Between timesteps SWITCH returns the current part, NONE, while SUBSTART returns DEFAULT, the
  // value that SUBSTOP ignores.
  EXPECT_EQ(m.SWITCH(TIMERIDS::SCRIPTS), TIMERIDS::NONE);
  EXPECT_EQ(m.SUBSTART(TIMERIDS::SCRIPTS), TIMERIDS::DEFAULT);
  m.SUBSTOP(TIMERIDS::NONE);
  EXPECT_EQ(m.SUBTIMER, TIMERIDS::NONE);
  EXPECT_EQ(FakeClock::reads, before);
  EXPECT_EQ(part(m, TIMERIDS::SCRIPTS).CUR_TIME, 0);

  m.BEGIN_TIMESTEP();  // and works again in the next one
  // NONE is what a SWITCH between timesteps returned, so code restoring such a value may pass it
  // in here; the running part stays as it is.
  EXPECT_EQ(m.SWITCH(TIMERIDS::NONE), TIMERIDS::NONE);
  EXPECT_EQ(m.SUBTIMER, TIMERIDS::DEFAULT);
  EXPECT_EQ(m.SWITCH(TIMERIDS::SCRIPTS), TIMERIDS::DEFAULT);
}

TEST_F(TimerTest, MultiTimerAddTimeFromElsewhere) {
  MULTITIMER m;
  m.BEGIN_TIMESTEP();
  m.ADD_TIME(TIMERIDS::IOBACKEND, 4 * kMs);
  advance(1 * kMs);
  m.FINISH_TIMESTEP(1, 0);
  // ADD_TIME raises TOTAL as well as the part: 1 ms measured and 4 ms added. Without that, DEFAULT
  // would come out as 1 - 4 = -3 ms.
  EXPECT_NEAR(part(m, TIMERIDS::TOTAL).CUR_TIME, 5 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::IOBACKEND).CUR_TIME, 4 * kMs, 1e-12);
  EXPECT_NEAR(part(m, TIMERIDS::DEFAULT).CUR_TIME, 1 * kMs, 1e-12);
}

TEST_F(TimerTest, MultiTimerReportsPartsThatDoNotExist) {
  MULTITIMER m;
  m.BEGIN_TIMESTEP();
  testing::internal::CaptureStdout();
  EXPECT_EQ(m.SUBSTART(TIMERIDS::NONE), TIMERIDS::DEFAULT);
  EXPECT_EQ(m.SUBSTART(static_cast<TIMERIDS>(10)), TIMERIDS::DEFAULT);
  EXPECT_EQ(m.SWITCH(static_cast<TIMERIDS>(-3)), TIMERIDS::DEFAULT);
  m.SWITCH(TIMERIDS::MAP);
  EXPECT_EQ(m.SWITCH(static_cast<TIMERIDS>(-3)), TIMERIDS::MAP);  // the running part goes on
  EXPECT_EQ(m.SWITCH(TIMERIDS::DEFAULT), TIMERIDS::MAP);
  m.ADD_TIME(static_cast<TIMERIDS>(10), 1.0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("MULTITIMER.SUBSTART: invalid part -2"));
  EXPECT_THAT(out, HasSubstr("MULTITIMER.SUBSTART: invalid part 10"));
  EXPECT_THAT(out, HasSubstr("MULTITIMER.SWITCH: invalid part -3"));
  EXPECT_THAT(out, HasSubstr("MULTITIMER.ADD_TIME: invalid part 10"));
  EXPECT_EQ(m.SUBTIMER, TIMERIDS::DEFAULT);
  EXPECT_EQ(part(m, TIMERIDS::TOTAL).CUR_TIME, -100);  // only the start reading
}

TEST_F(TimerTest, MultiTimerSlotOutOfRangeIsARunTimeError) {
  MULTITIMER m;
  // The index operator ends the process with code 1 for an id without a slot, so each access runs
  // in a child process.
  PK_EXPECT_EXIT(m.TIMERS[static_cast<TIMERIDS>(10)].CUR_TIME = 1, testing::ExitedWithCode(1), "");
  PK_EXPECT_EXIT(m.TIMERS[TIMERIDS::NONE].CUR_TIME = 1, testing::ExitedWithCode(1), "");
}

// ---- Clock overhead --------------------------------------------------------

TEST_F(TimerTest, OverheadStopsEarlyOnceAMillisecondHasPassed) {
  FakeClock::step = 1e-6;
  // The overhead is the elapsed time divided by the number of readings taken: 1025 us over 1025
  // readings.
  EXPECT_NEAR(MEASURE_TIMER_OVERHEAD(), 1e-6, 1e-12);
  // The check comes after readings 1, 257, 513, 769, 1025: the first past
  // 1 ms is 1025. Five attempts, each with its start reading.
  EXPECT_EQ(FakeClock::reads, 5 * (1 + 1025));
}

// Jumps by exactly a millisecond after the first reading, then stands still.
double one_jump_clock() { return FakeClock::reads++ == 0 ? 0.0 : 0.001; }

TEST_F(TimerTest, OverheadGoesOnAtExactlyAMillisecond) {
  set_timer_clock(one_jump_clock);
  // Exactly 1 ms has not passed it: the first attempt takes all its readings.
  EXPECT_EQ(MEASURE_TIMER_OVERHEAD(), 0);
  EXPECT_EQ(FakeClock::reads, 5 * (1 + 2000));
}

TEST_F(TimerTest, OverheadTakesAtMost2000Readings) {
  // 2000 readings take only 0.2 ms at this step, so the millisecond limit is never met and the cap
  // on readings ends each attempt.
  FakeClock::step = 1e-7;
  EXPECT_NEAR(MEASURE_TIMER_OVERHEAD(), 1e-7, 1e-13);
  EXPECT_EQ(FakeClock::reads, 5 * (1 + 2000));
}

// The best of the five attempts wins: here the clock is slow to read during
// the third attempt only.
double attempt_dependent_clock() {
  static constexpr int64_t kPerAttempt = 1 + 2000;
  int64_t n = FakeClock::reads++;
  // The quotient numbers the attempts from zero, so 2 is the third. At 2e-7 s a full attempt lasts
  // 0.4 ms, below the early stop, which is what keeps every attempt at kPerAttempt readings.
  double step = (n / kPerAttempt == 2) ? 1e-8 : 2e-7;
  FakeClock::now += step;
  return FakeClock::now;
}

TEST_F(TimerTest, OverheadIsTheBestAttempt) {
  set_timer_clock(attempt_dependent_clock);
  EXPECT_NEAR(MEASURE_TIMER_OVERHEAD(), 1e-8, 1e-14);
}

TEST(TimerClockTest, DefaultClockIsMonotonic) {
  set_timer_clock(nullptr);
  double a = timer_clock();
  double b = timer_clock();
  // Two quick readings may be equal on a coarse clock, so equality has to be allowed.
  EXPECT_LE(a, b);
  double overhead = MEASURE_TIMER_OVERHEAD();
  EXPECT_GT(overhead, 0);
  EXPECT_LT(overhead, 0.001);
}

}  // namespace
}  // namespace pk
