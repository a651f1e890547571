// Timers: see timers.h.
#include "pelikram/num/timers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "pelikram/base/debug.h"
#include "pelikram/containers/array.h"
#include "pelikram/containers/vector.h"
#include "pelikram/runtime/rt_error.h"

namespace pk {

// ---- The clock -------------------------------------------------------------

namespace {
// Every duration here is a sum of clock readings: a start puts minus the reading into a field and
// the stop adds a later one, leaving the elapsed seconds. The stopwatch collects samples in an
// array and smooths batch medians, while the per-timestep timer sums intervals and blends them
// into an exponential average. The multi-part timer keeps one such accumulator for the whole
// timestep and one per part, and needs BEGIN_TIMESTEP, then part changes, then FINISH_TIMESTEP.
// Changing this pointer between a start and its stop would mix two time origins.
FnTimerClock g_clock = rt_timer;
}  // namespace

void set_timer_clock(FnTimerClock clock) { g_clock = clock ? clock : rt_timer; }
double timer_clock() { return g_clock(); }

// ---- SMOOTHEDTIMER ---------------------------------------------------------

namespace {

// Odd, so a sorted batch has a single middle sample: index 9 / 2 = 4, with four on either side.
constexpr int kBatch = 9;

// Ascending, with not-a-number samples after every number: a consistent
// order, so the sort stays well-defined whatever the samples hold.
int compare_samples(const void* a, const void* b) {
  double x = *static_cast<const double*>(a);
  double y = *static_cast<const double*>(b);
  bool xnan = std::isnan(x), ynan = std::isnan(y);
  if (xnan || ynan) return static_cast<int>(xnan) - static_cast<int>(ynan);
  // Subtracting the samples and converting to int would make 0.0002 and 0.0001 compare equal.
  return (x > y) - (x < y);
}

void new_batch(double*& times) { array_new(times, 0, 2, type_tbl_double); }

// Seconds as whole microseconds, rounded half to even; "%.0f" cannot
// overflow the way a conversion to an integer type could.
std::string whole_microseconds(double seconds) {
  // The largest double has 309 digits before the point, so sign and terminator fit too.
  char buf[400];
  // Adding 0.0 turns a negative zero into plain zero, so a tiny negative time prints "0", not
  // "-0".
  snprintf(buf, sizeof buf, "%.0f", std::nearbyint(seconds * 1e6) + 0.0);
  return buf;
}

}  // namespace

SMOOTHEDTIMER::~SMOOTHEDTIMER() { array_free(TIMES); }

SMOOTHEDTIMER::SMOOTHEDTIMER(const SMOOTHEDTIMER& other)
    : TIMING(other.TIMING),
      SMOOTHTIME(other.SMOOTHTIME),
      RAN(other.RAN),
      SMOOTH_UPDATED(other.SMOOTH_UPDATED) {
  // Without a batch TIMES stays null, and ADD_TIME creates the array on the first sample.
  if (other.TIMES) {
    double* source = other.TIMES;
    array_assign(TIMES, source);
  }
}

SMOOTHEDTIMER& SMOOTHEDTIMER::operator=(const SMOOTHEDTIMER& other) {
  // The temporary selects the move assignment, which swaps arrays; the old batch is then freed
  // with the temporary.
  if (this != &other) *this = SMOOTHEDTIMER(other);
  return *this;
}

SMOOTHEDTIMER::SMOOTHEDTIMER(SMOOTHEDTIMER&& other) noexcept
    : TIMING(other.TIMING),
      TIMES(std::exchange(other.TIMES, nullptr)),
      SMOOTHTIME(other.SMOOTHTIME),
      RAN(other.RAN),
      SMOOTH_UPDATED(other.SMOOTH_UPDATED) {}

SMOOTHEDTIMER& SMOOTHEDTIMER::operator=(SMOOTHEDTIMER&& other) noexcept {
  if (this != &other) {
    // Swapping hands this timer's old batch to other, whose destructor frees it.
    std::swap(TIMES, other.TIMES);
    TIMING = other.TIMING;
    SMOOTHTIME = other.SMOOTHTIME;
    RAN = other.RAN;
    SMOOTH_UPDATED = other.SMOOTH_UPDATED;
  }
  return *this;
}

void SMOOTHEDTIMER::START() { TIMING = -timer_clock(); }

int32_t SMOOTHEDTIMER::STOP() {
  // Started at 100.0 and stopped at 100.25, TIMING goes from -100.0 to 0.25. A second STOP without
  // START would add a whole reading to that duration.
  TIMING += timer_clock();
  return ADD_TIME(TIMING);
}

int32_t SMOOTHEDTIMER::ADD_TIME(double TIME) {
  RAN = -1;
  if (!TIMES) new_batch(TIMES);
  array_append(TIMES, &TIME);
  if (array_length(TIMES) != kBatch) {
    SMOOTH_UPDATED = 0;
    return 0;
  }
  array_sort(TIMES, compare_samples);
  // Up to four outliers on one side, not-a-number samples included, cannot become the median.
  double median = TIMES[kBatch / 2];
  // A median far from the running figure means the workload changed: jump
  // to it instead of creeping towards it.
  if (SMOOTHTIME > 4 * median / 3 || SMOOTHTIME < 3 * median / 4) {
    // For a median of 0.003 this happens below 0.00225 or above 0.004. The initial 0 lies below
    // the band of a positive median, so the first batch sets the figure directly.
    SMOOTHTIME = median;
  } else {
    // A figure of 0.0035 and a median of 0.003 give 0.0021 + 0.0012 = 0.0033.
    SMOOTHTIME = 0.6 * SMOOTHTIME + 0.4 * median;
  }
  new_batch(TIMES);
  SMOOTH_UPDATED = -1;
  return -1;
}

std::string SMOOTHEDTIMER::TELL() const {
  return "done in " + whole_microseconds(TIMING) + "us;\tsmoothed: " +
         whole_microseconds(SMOOTHTIME) + "us";
}

void SMOOTHEDTIMER::STOP_AND_PRINT() {
  if (!STOP()) return;
  std::string line = TELL() + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
}

// ---- EXPSMOOTHEDTIMER ------------------------------------------------------

void EXPSMOOTHEDTIMER::BEGIN_TIMESTEP() { CUR_TIME = -timer_clock(); }
// Subtracts rather than assigns, so intervals add up: 10 to 12 and 15 to 16 leave -10 + 12 - 15 +
// 16 = 3.
void EXPSMOOTHEDTIMER::START() { CUR_TIME -= timer_clock(); }
void EXPSMOOTHEDTIMER::STOP() { CUR_TIME += timer_clock(); }

double EXPSMOOTHEDTIMER::FINISH_TIMESTEP(double HALFLIFE, int32_t UPDATE_DISPLAY) {
  // A half-life of 1 gives 0.5, one of 10 about 0.933.
  double decay = std::pow(2.0, -1.0 / HALFLIFE);
  // SMOOTH_TIME starts at 0, so early figures read low: a steady 0.016 with half-life 1 gives
  // 0.008, 0.012, 0.014.
  SMOOTH_TIME = SMOOTH_TIME * decay + (1 - decay) * CUR_TIME;
  if (UPDATE_DISPLAY) DISPLAY_TIME = SMOOTH_TIME;
  return SMOOTH_TIME;
}

EXPSMOOTHEDTIMER& EXPSMOOTHEDTIMER::operator+=(const EXPSMOOTHEDTIMER& other) {
  CUR_TIME += other.CUR_TIME;
  SMOOTH_TIME += other.SMOOTH_TIME;
  DISPLAY_TIME += other.DISPLAY_TIME;
  return *this;
}

// ---- MULTITIMER ------------------------------------------------------------

namespace {

int index_of(TIMERIDS id) { return static_cast<int>(id); }

bool in_range(TIMERIDS id, TIMERIDS low, TIMERIDS high) {
  return index_of(id) >= index_of(low) && index_of(id) <= index_of(high);
}

// A part is DEFAULT .. LAST; anything else would time a slot that does not
// exist (or the total twice).
bool check_part(const char* operation, TIMERIDS id) {
  if (in_range(id, TIMERIDS::DEFAULT, TIMERIDS::LAST)) return true;
  PK_REPORT(errShowBug, "%s: invalid part %d", operation, index_of(id));
  return false;
}

}  // namespace

EXPSMOOTHEDTIMER& MultiTimerSlots::operator[](TIMERIDS id) {
  if (!in_range(id, TIMERIDS::TOTAL, TIMERIDS::LAST)) rt_raise(RTERR_OUT_OF_BOUNDS);
  // TOTAL (-1) maps to element 0, DEFAULT to 1 and LAST (9) to 10.
  return slot[index_of(id) - kLow];
}

const EXPSMOOTHEDTIMER& MultiTimerSlots::operator[](TIMERIDS id) const {
  if (!in_range(id, TIMERIDS::TOTAL, TIMERIDS::LAST)) rt_raise(RTERR_OUT_OF_BOUNDS);
  return slot[index_of(id) - kLow];
}

void MULTITIMER::BEGIN_TIMESTEP() {
  // Only the current times are cleared; the smoothed figures carry over between timesteps.
  for (EXPSMOOTHEDTIMER& t : TIMERS.slot) t.CUR_TIME = 0;
  TIMERS[TIMERIDS::TOTAL].START();
  SUBTIMER = TIMERIDS::DEFAULT;
  ENABLED = -1;
}

TIMERIDS MULTITIMER::SUBSTART(TIMERIDS NEW_SUBTIMER) {
  // A refused nested start returns DEFAULT, and SUBSTOP ignores that value, so the outer part
  // keeps running.
  if (SUBTIMER != TIMERIDS::DEFAULT) return TIMERIDS::DEFAULT;
  if (!check_part("MULTITIMER.SUBSTART", NEW_SUBTIMER)) return TIMERIDS::DEFAULT;
  SUBTIMER = NEW_SUBTIMER;
  TIMERS[NEW_SUBTIMER].START();
  return NEW_SUBTIMER;
}

void MULTITIMER::SUBSTOP(TIMERIDS CUR_SUBTIMER) {
  // Between timesteps SUBTIMER is NONE, which has no timer to stop.
  if (CUR_SUBTIMER != SUBTIMER || !in_range(SUBTIMER, TIMERIDS::PAUSE, TIMERIDS::LAST)) return;
  TIMERS[SUBTIMER].STOP();
  SUBTIMER = TIMERIDS::DEFAULT;
}

TIMERIDS MULTITIMER::SWITCH(TIMERIDS NEW_SUBTIMER) {
  if (SUBTIMER == TIMERIDS::NONE || NEW_SUBTIMER == TIMERIDS::NONE) return TIMERIDS::NONE;
  if (!check_part("MULTITIMER.SWITCH", NEW_SUBTIMER)) return SUBTIMER;
  // One reading for both, so that no time falls between the two parts.
  double now = timer_clock();
  if (SUBTIMER != TIMERIDS::DEFAULT) TIMERS[SUBTIMER].CUR_TIME += now;
  if (NEW_SUBTIMER != TIMERIDS::DEFAULT) TIMERS[NEW_SUBTIMER].CUR_TIME -= now;
  // Passing the returned part to a later SWITCH resumes it.
  return std::exchange(SUBTIMER, NEW_SUBTIMER);
}

void MULTITIMER::ADD_TIME(TIMERIDS TO_SUBTIMER, double AMOUNT) {
  if (!in_range(TO_SUBTIMER, TIMERIDS::TOTAL, TIMERIDS::LAST)) {
    PK_REPORT(errShowBug, "MULTITIMER.ADD_TIME: invalid part %d", index_of(TO_SUBTIMER));
    return;
  }
  // FINISH_TIMESTEP subtracts the named parts from the total, so without this the default part
  // would shrink by AMOUNT.
  TIMERS[TIMERIDS::TOTAL].CUR_TIME += AMOUNT;
  TIMERS[TO_SUBTIMER].CUR_TIME += AMOUNT;
}

void MULTITIMER::FINISH_TIMESTEP(double HALFLIFE, int32_t UPDATE_DISPLAY) {
  if (!ENABLED) return;
  // A part left running still holds minus its start reading and would distort the sums below.
  if (index_of(SUBTIMER) > 0) TIMERS[SUBTIMER].STOP();
  EXPSMOOTHEDTIMER& total = TIMERS[TIMERIDS::TOTAL];
  total.STOP();
  // Time spent paused does not count in the total; the default part gets
  // whatever no named part claimed.
  total.CUR_TIME -= TIMERS[TIMERIDS::PAUSE].CUR_TIME;
  // With 16 ms elapsed, 2 paused, and parts of 5 and 4, the total is 14 and the default part gets
  // 5.
  double unclaimed = total.CUR_TIME;
  for (int id = index_of(TIMERIDS::FIRST); id <= index_of(TIMERIDS::LAST); id++) {
    unclaimed -= TIMERS[static_cast<TIMERIDS>(id)].CUR_TIME;
  }
  TIMERS[TIMERIDS::DEFAULT].CUR_TIME = unclaimed;
  for (EXPSMOOTHEDTIMER& t : TIMERS.slot) t.FINISH_TIMESTEP(HALFLIFE, UPDATE_DISPLAY);
  ENABLED = 0;
  // NONE makes SUBSTART, SUBSTOP and SWITCH do nothing until the next BEGIN_TIMESTEP.
  SUBTIMER = TIMERIDS::NONE;
}

// ---- Clock overhead --------------------------------------------------------

double MEASURE_TIMER_OVERHEAD() {
  constexpr int kAttempts = 5, kMaxReadings = 2000;
  constexpr double kLongEnough = 0.001;
  double best = 1e99;
  for (int attempt = 0; attempt < kAttempts; attempt++) {
    double start = timer_clock();
    double last = start;
    int count = 0;
    while (count < kMaxReadings) {
      last = timer_clock();
      count++;
      // Checking only now and then keeps the check out of the measurement.
      if (count % 256 == 1 && last - start > kLongEnough) break;
    }
    // The loop body runs at least once, so count is not zero. The minimum is kept because
    // interruptions only lengthen an attempt.
    best = std::min(best, (last - start) / count);
  }
  return best;
}

}  // namespace pk
