// Timers: instruments for measuring how long code takes.
//
// SMOOTHEDTIMER is a stopwatch that reports a robust running figure (the
// median of each batch of nine measurements, smoothed), EXPSMOOTHEDTIMER an
// exponentially smoothed per-timestep accumulator, MULTITIMER a set of them
// that splits each timestep of a main loop into named parts, and
// MEASURE_TIMER_OVERHEAD the cost of one clock reading. Times are seconds as
// doubles. The timers are plain values owned by one thread; time spent in
// other threads is brought in with MULTITIMER.ADD_TIME. Booleans are -1 / 0.
//
// Thread safety: a timer belongs to one thread at a time; set the clock
// (set_timer_clock) before other threads read it.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// The clock every timer reads, in seconds. By default the run-time layer's
// monotonic clock; a host (or a test) may put another in its place, and null
// restores the default.
using FnTimerClock = double (*)();
void set_timer_clock(FnTimerClock clock);
double timer_clock();

// A stopwatch whose SMOOTHTIME is updated once every nine samples.
struct SMOOTHEDTIMER {
  double TIMING = 0;      // while running: minus the start reading; then the last duration
  double* TIMES = nullptr;  // typed array of the current batch; null before the first sample
  double SMOOTHTIME = 0;  // 0 until the first batch completes
  int32_t RAN = 0;        // set by every added sample
  int32_t SMOOTH_UPDATED = 0;  // the last sample completed a batch

  SMOOTHEDTIMER() = default;
  ~SMOOTHEDTIMER();
  // A copy owns a copy of the batch, so both can be destroyed.
  SMOOTHEDTIMER(const SMOOTHEDTIMER& other);
  SMOOTHEDTIMER& operator=(const SMOOTHEDTIMER& other);
  SMOOTHEDTIMER(SMOOTHEDTIMER&& other) noexcept;
  SMOOTHEDTIMER& operator=(SMOOTHEDTIMER&& other) noexcept;

  void START();
  int32_t STOP();
  int32_t ADD_TIME(double TIME);
  // "done in 2500us;\tsmoothed: 2000us"
  std::string TELL() const;
  // Prints TELL() as one console line whenever a batch completes.
  void STOP_AND_PRINT();
};

// Time accumulated per timestep, smoothed exponentially over timesteps.
struct EXPSMOOTHEDTIMER {
  double CUR_TIME = 0;      // this timestep (minus a start reading while running)
  double SMOOTH_TIME = 0;   // smoothed time per timestep
  double DISPLAY_TIME = 0;  // SMOOTH_TIME as of the last display update
  int32_t HIDE_DELAY = 0;   // the users' display bookkeeping; untouched here
  int32_t HIDE = 0;

  void BEGIN_TIMESTEP();
  void START();
  void STOP();
  // Folds CUR_TIME into SMOOTH_TIME so that an old contribution has half its
  // weight after HALFLIFE timesteps; returns SMOOTH_TIME.
  double FINISH_TIMESTEP(double HALFLIFE, int32_t UPDATE_DISPLAY);
  EXPSMOOTHEDTIMER& operator+=(const EXPSMOOTHEDTIMER& other);
};

// The parts of a timestep. Several names share a value: they label the same
// slot in different kinds of loops.
enum class TIMERIDS : int32_t {
  NONE = -2,
  TOTAL = -1,
  DEFAULT = 0,
  PAUSE = 1,
  FIRST = 2,
  UPDATESLICES = 2,
  MAP = 2,
  DISSOLVE = 2,
  DRAWSLICES = 3,
  TEXT = 3,
  ROTOZOOM = 3,
  DRAWOTHER = 4,
  BLEND = 4,
  DRAWDEBUG = 5,
  UPDATESCREEN = 6,
  SCRIPTS = 7,
  FILEIO = 8,
  IOBACKEND = 9,
  LAST = 9,
};

// Eleven timers indexed TOTAL .. LAST (-1 .. 9). An index outside that range
// is run-time error 6, as for any index-ranged array.
struct MultiTimerSlots {
  static constexpr int kLow = static_cast<int>(TIMERIDS::TOTAL);
  static constexpr int kHigh = static_cast<int>(TIMERIDS::LAST);
  static constexpr int kCount = kHigh - kLow + 1;

  EXPSMOOTHEDTIMER slot[kCount];

  EXPSMOOTHEDTIMER& operator[](TIMERIDS id);
  const EXPSMOOTHEDTIMER& operator[](TIMERIDS id) const;
};

// Splits each timestep of a loop into parts. Created with every field zero.
struct MULTITIMER {
  int32_t ENABLED = 0;                 // a timestep is in progress
  TIMERIDS SUBTIMER = TIMERIDS::DEFAULT;  // the part being timed; NONE between timesteps
  MultiTimerSlots TIMERS;

  void BEGIN_TIMESTEP();
  // Starts a part only when none is running; returns it, else DEFAULT. Parts
  // do not nest.
  TIMERIDS SUBSTART(TIMERIDS NEW_SUBTIMER);
  // Stops CUR_SUBTIMER if it is the running part.
  void SUBSTOP(TIMERIDS CUR_SUBTIMER);
  // Stops the running part and starts another with one clock reading;
  // returns the previous part, or NONE (doing nothing) between timesteps.
  TIMERIDS SWITCH(TIMERIDS NEW_SUBTIMER);
  // Adds time spent elsewhere (another thread) to TOTAL and to a part.
  void ADD_TIME(TIMERIDS TO_SUBTIMER, double AMOUNT);
  void FINISH_TIMESTEP(double HALFLIFE, int32_t UPDATE_DISPLAY);
};

// The cost of one clock reading in seconds: the best of five attempts.
double MEASURE_TIMER_OVERHEAD();

}  // namespace pk
