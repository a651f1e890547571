// Geometry and numeric helpers: see geometry.h.
#include "pelikram/num/geometry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "pelikram/base/debug.h"

namespace pk {

namespace {

// Integer words wrap around on overflow, as the engine's integer code always
// did; going through unsigned arithmetic keeps that defined.
int32_t wrap_add(int32_t a, int32_t b) {
  // Converting the unsigned sum back to int32_t keeps the low 32 bits, so INT32_MAX + 1 gives
  // INT32_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// The most negative word has no positive counterpart: wrap_sub(0, INT32_MIN) is INT32_MIN again,
// so a result can still be negative for that one input.
int32_t wrap_abs(int32_t a) { return a < 0 ? wrap_sub(0, a) : a; }

// -1 has all bits set, so the bitwise operators act as logical ones on these results: ~(-1) is 0.
int32_t yesno(bool b) { return b ? -1 : 0; }

// A zero divisor would stop the process with a floating-point signal; the
// caller's bug is reported instead. INT_MIN % -1 is mathematically 0 but
// traps on x86, so it is answered directly.
int32_t checked_mod(int32_t a, int32_t b) {
  if (b == 0) {
    showbug("XYPair MOD: division by zero");
    return 0;
  }
  if (b == -1) return 0;
  return a % b;
}

std::string format_float(float f) {
  char buf[48];
  snprintf(buf, sizeof buf, "%.7g", static_cast<double>(f));
  std::string s = buf;
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// ---- XYPAIR ----------------------------------------------------------------

bool operator<(const XYPAIR& a, const XYPAIR& b) { return a.X < b.X && a.Y < b.Y; }
// These relations form only a partial order. For (1,5) and (2,3) neither <= nor >= holds, so !(a
// <= b) does not mean a > b, and the operators do not suit sorting or ordered containers.
bool operator<=(const XYPAIR& a, const XYPAIR& b) { return a.X <= b.X && a.Y <= b.Y; }
bool operator>(const XYPAIR& a, const XYPAIR& b) { return a.X > b.X && a.Y > b.Y; }
bool operator>=(const XYPAIR& a, const XYPAIR& b) { return a.X >= b.X && a.Y >= b.Y; }
bool operator<(const XYPAIR& a, int32_t n) { return a.X < n && a.Y < n; }
bool operator<=(const XYPAIR& a, int32_t n) { return a.X <= n && a.Y <= n; }
bool operator>(const XYPAIR& a, int32_t n) { return a.X > n && a.Y > n; }
bool operator>=(const XYPAIR& a, int32_t n) { return a.X >= n && a.Y >= n; }
bool operator==(const XYPAIR& a, const XYPAIR& b) { return a.X == b.X && a.Y == b.Y; }
// Being the negation of ==, this is true as soon as one component differs, whereas the ordering
// relations need both components to agree.
bool operator!=(const XYPAIR& a, const XYPAIR& b) { return !(a == b); }

XYPAIR operator+(const XYPAIR& a, const XYPAIR& b) {
  return {wrap_add(a.X, b.X), wrap_add(a.Y, b.Y)};
}
XYPAIR operator-(const XYPAIR& a, const XYPAIR& b) {
  return {wrap_sub(a.X, b.X), wrap_sub(a.Y, b.Y)};
}
XYPAIR abs(const XYPAIR& a) { return {wrap_abs(a.X), wrap_abs(a.Y)}; }
XYPAIR operator%(const XYPAIR& a, const XYPAIR& b) {
  return {checked_mod(a.X, b.X), checked_mod(a.Y, b.Y)};
}
XYPAIR operator%(const XYPAIR& a, int32_t n) {
  // Each component is checked separately, so n == 0 is reported twice and gives (0,0).
  return {checked_mod(a.X, n), checked_mod(a.Y, n)};
}

std::string STR(const XYPAIR& a) { return std::to_string(a.X) + "," + std::to_string(a.Y); }
std::string STR(const WHSIMPLE& a) { return std::to_string(a.W) + "*" + std::to_string(a.H); }
XYPAIR::operator std::string() const { return STR(*this); }

// ---- FLOAT2 ----------------------------------------------------------------

FLOAT2& operator+=(FLOAT2& a, const FLOAT2& b) {
  a.X += b.X;
  a.Y += b.Y;
  return a;
}
bool operator==(const FLOAT2& a, const FLOAT2& b) { return a.X == b.X && a.Y == b.Y; }
bool operator!=(const FLOAT2& a, const FLOAT2& b) { return a.X != b.X || a.Y != b.Y; }

FLOAT2 operator+(const FLOAT2& a, double d) {
  // The sum is formed in double and rounded to float once, at the end; the other operators taking
  // a double do the same.
  return {static_cast<float>(a.X + d), static_cast<float>(a.Y + d)};
}
FLOAT2 operator-(const FLOAT2& a, double d) {
  return {static_cast<float>(a.X - d), static_cast<float>(a.Y - d)};
}
FLOAT2 operator*(const FLOAT2& a, double d) {
  return {static_cast<float>(a.X * d), static_cast<float>(a.Y * d)};
}
FLOAT2 operator/(const FLOAT2& a, double d) {
  return {static_cast<float>(a.X / d), static_cast<float>(a.Y / d)};
}
FLOAT2 operator*(const FLOAT2& a, const FLOAT2& b) { return {a.X * b.X, a.Y * b.Y}; }
FLOAT2 operator/(const FLOAT2& a, const FLOAT2& b) { return {a.X / b.X, a.Y / b.Y}; }

std::string STR(const FLOAT2& a) { return format_float(a.X) + "," + format_float(a.Y); }
FLOAT2::operator std::string() const { return STR(*this); }

// ---- RECTTYPE --------------------------------------------------------------

bool operator==(const RECTTYPE& a, const RECTTYPE& b) {
  // Comparing bytes equals comparing fields here: four int32_t members fill the 16 bytes without
  // padding, and an integer has one bit pattern per value. A float or padded member would break
  // this.
  return memcmp(&a, &b, sizeof(RECTTYPE)) == 0;
}
bool operator!=(const RECTTYPE& a, const RECTTYPE& b) { return !(a == b); }
RECTTYPE operator+(const RECTTYPE& a, const RECTTYPE& b) {
  return {wrap_add(a.X, b.X), wrap_add(a.Y, b.Y), wrap_add(a.WIDE, b.WIDE),
          wrap_add(a.HIGH, b.HIGH)};
}
RECTTYPE operator*(const RECTTYPE& a, int32_t n) {
  // The corner is scaled along with the size: 1,2,w3,h4 times 2 is 2,4,w6,h8.
  return {wrap_mul(a.X, n), wrap_mul(a.Y, n), wrap_mul(a.WIDE, n), wrap_mul(a.HIGH, n)};
}

std::string STR(const RECTTYPE& r) {
  return std::to_string(r.X) + "," + std::to_string(r.Y) + ",w" + std::to_string(r.WIDE) +
         ",h" + std::to_string(r.HIGH);
}
RECTTYPE::operator std::string() const { return STR(*this); }

// ---- Directions ------------------------------------------------------------

int32_t XYPAIR_DIRECTION(const XYPAIR& V, int32_t AXIS, int32_t DEFAULT) {
  // AXIS 0 looks only at X and AXIS 1 only at Y. A zero component, or any other AXIS, falls
  // through to DEFAULT.
  if (AXIS == 0) {
    if (V.X < 0) return DIR_LEFT;
    if (V.X > 0) return DIR_RIGHT;
  } else if (AXIS == 1) {
    if (V.Y < 0) return DIR_UP;
    if (V.Y > 0) return DIR_DOWN;
  }
  return DEFAULT;
}

int32_t XYPAIR_TO_DIRECTION(const XYPAIR& V) {
  if (V.X == 0 && V.Y == 0) return DIR_NONE;
  // Compared in 64 bits so that the most negative word has its true size.
  if (std::abs(int64_t{V.Y}) < std::abs(int64_t{V.X})) return V.X < 0 ? DIR_LEFT : DIR_RIGHT;
  // Reached when the vertical part is at least as large as the horizontal one, so exact diagonals
  // count as vertical: (3,-3) gives DIR_UP.
  return V.Y < 0 ? DIR_UP : DIR_DOWN;
}

void XYPAIR_MOVE(XYPAIR& V, int32_t DIRECTION, int32_t AMOUNT) {
  switch (DIRECTION) {
    case DIR_UP: V.Y = wrap_sub(V.Y, AMOUNT); break;
    case DIR_RIGHT: V.X = wrap_add(V.X, AMOUNT); break;
    case DIR_DOWN: V.Y = wrap_add(V.Y, AMOUNT); break;
    case DIR_LEFT: V.X = wrap_sub(V.X, AMOUNT); break;
    // DIR_NONE lands here too: it is reported like any other unknown direction and V stays
    // unchanged.
    default: showbug(("xypair_move: invalid direction " + std::to_string(DIRECTION)).c_str());
  }
}

int32_t DIRX(int32_t DIRN, int32_t DIST) {
  // DIRX and DIRY together give the offset of a step: direction 3 with DIST 5 gives -5 and 0.
  // Unlike XYPAIR_MOVE, they answer 0 for an unknown direction without reporting it.
  if (DIRN == DIR_LEFT) return wrap_sub(0, DIST);
  if (DIRN == DIR_RIGHT) return DIST;
  return 0;
}

int32_t DIRY(int32_t DIRN, int32_t DIST) {
  if (DIRN == DIR_UP) return wrap_sub(0, DIST);
  if (DIRN == DIR_DOWN) return DIST;
  return 0;
}

int32_t XYPAIR_MANHATTAN_DISTANCE(const XYPAIR& V1, const XYPAIR& V2) {
  XYPAIR d = abs(V2 - V1);
  return wrap_add(d.X, d.Y);
}

int32_t XYPAIR_DISTANCE_SQUARED(const XYPAIR& V1, const XYPAIR& V2) {
  XYPAIR d = V2 - V1;
  // The result is exact while both component differences lie within +-32767, since 2 * 32767 *
  // 32767 still fits in 32 bits; larger differences can wrap.
  return wrap_add(wrap_mul(d.X, d.X), wrap_mul(d.Y, d.Y));
}

// ---- Clamps and counters ---------------------------------------------------

int32_t SMALL(int32_t N1, int32_t N2) { return N1 < N2 ? N1 : N2; }
int32_t LARGE(int32_t N1, int32_t N2) { return N1 > N2 ? N1 : N2; }

int32_t BOUND(int32_t N, int32_t LOWEST, int32_t HIGHEST) {
  // The upper limit is tested first. With crossed limits, N above HIGHEST gives HIGHEST and any
  // other N gives LOWEST.
  if (N > HIGHEST) return HIGHEST;
  if (N < LOWEST) return LOWEST;
  return N;
}

int64_t BOUND(int64_t N, int64_t LOWEST, int64_t HIGHEST) {
  if (N > HIGHEST) return HIGHEST;
  if (N < LOWEST) return LOWEST;
  return N;
}

void CLAMP_VALUE(int32_t& VALUE, int32_t MIN, int32_t MAX, const std::string& ARGNAME) {
  int32_t old = VALUE;
  // The second test sees the result of the first, so crossed limits end at MAX: -5 with MIN 10 and
  // MAX 0 becomes 10, then 0. BOUND would return 10 for the same input.
  if (VALUE < MIN) VALUE = MIN;
  if (VALUE > MAX) VALUE = MAX;
  // A message is written only when the value really changed; the old value was kept for it.
  if (VALUE != old) {
    DEBUG("Clamped invalid " + ARGNAME + " value " + std::to_string(old) + " to " +
          std::to_string(VALUE));
  }
}

namespace {

// The wrap-around step in a type wide enough that neither the sum nor the
// range size can overflow, so the full range of the narrower type works too.
template <class Wide, class T>
bool loop_step(T& value, T min, T max, T inc) {
  if (max < min) return false;
  Wide r = Wide{max} - Wide{min} + 1;
  Wide x = Wide{value} + Wide{inc} - Wide{min};
  // C++ remainders take the sign of the dividend, so r is added and the remainder taken again to
  // land in 0 .. r - 1. For 3 .. 7, value 3 and inc -1: r is 5, x is -1, the offset becomes 4 and
  // the result 7. A value that starts outside the range is folded into it the same way.
  value = static_cast<T>(Wide{min} + ((x % r) + r) % r);
  return true;
}

// The 64-bit step without a wider type (32-bit targets have no 128-bit
// integers): the same arithmetic modulo the range size, term by term.
uint64_t mod_range(int64_t v, uint64_t r) {
  if (v >= 0) return static_cast<uint64_t>(v) % r;
  const uint64_t u = static_cast<uint64_t>(-(v + 1));  // -v - 1, which cannot overflow
  // Maps a negative v to its non-negative remainder. For v = -7 and r = 5, u is 6, u % r is 1, and
  // the result is 3, as -7 + 10 = 3.
  return r - 1 - u % r;
}

// Needs a < r and b < r. Comparing a with r - b avoids forming a + b, which could pass 2^64: for a
// = 4, b = 3, r = 5 the test 4 >= 2 holds and the result is 2.
uint64_t add_mod(uint64_t a, uint64_t b, uint64_t r) { return a >= r - b ? a - (r - b) : a + b; }

bool loop_step64(int64_t& value, int64_t min, int64_t max, int64_t inc) {
  if (max < min) return false;
  // Unsigned arithmetic gives the range size even when max - min exceeds the signed range; only
  // the full 64-bit range wraps to 0, and that must be caught before any remainder is taken.
  const uint64_t r = static_cast<uint64_t>(max) - static_cast<uint64_t>(min) + 1;
  if (r == 0) {  // all 2^64 values: plain wrap-around
    value = static_cast<int64_t>(static_cast<uint64_t>(value) + static_cast<uint64_t>(inc));
    return true;
  }
  const uint64_t m = mod_range(min, r);
  uint64_t x = add_mod(mod_range(value, r), mod_range(inc, r), r);
  // Subtracts min modulo r by adding its complement. When m is 0 the complement would be r itself,
  // which add_mod does not accept, so 0 is passed instead.
  x = add_mod(x, m == 0 ? 0 : r - m, r);
  // x can exceed the largest int64_t, so it is added to min as unsigned and converted back
  // afterwards.
  value = static_cast<int64_t>(static_cast<uint64_t>(min) + x);
  return true;
}

void report_empty_range(long long min, long long max) {
  PK_REPORT(errShowBug, "loopvar: empty range %lld to %lld", min, max);
}

}  // namespace

void LOOPVAR(int32_t& VALUE, int32_t MIN, int32_t MAX, int32_t INC) {
  // 64-bit intermediates hold every sum of 32-bit arguments; the 64-bit overload needs the
  // term-by-term version instead.
  if (!loop_step<int64_t>(VALUE, MIN, MAX, INC)) report_empty_range(MIN, MAX);
}

void LOOPVAR(int64_t& VALUE, int64_t MIN, int64_t MAX, int64_t INC) {
  if (!loop_step64(VALUE, MIN, MAX, INC)) report_empty_range(MIN, MAX);
}

int32_t BITCOUNT(uint32_t V) { return std::popcount(V); }

// An integer is its own ceiling.
int32_t CEILING(int32_t N) { return N; }

// ---- Rectangles and collisions ---------------------------------------------

void CORNERS_TO_RECT(const XYPAIR& P1, const XYPAIR& P2, RECTTYPE& RESULT) {
  // The corners may come in any order: (10,2) and (4,7) give 4,2,w6,h5. The larger coordinates lie
  // just outside the resulting rectangle.
  RESULT.X = SMALL(P1.X, P2.X);
  RESULT.Y = SMALL(P1.Y, P2.Y);
  RESULT.WIDE = wrap_abs(wrap_sub(P1.X, P2.X));
  RESULT.HIGH = wrap_abs(wrap_sub(P1.Y, P2.Y));
}

void CORNERS_TO_RECT_INCLUSIVE(const XYPAIR& P1, const XYPAIR& P2, RECTTYPE& RESULT) {
  CORNERS_TO_RECT(P1, P2, RESULT);
  // One more in each direction takes in the far corner's own row and column, so two equal points
  // give a 1 by 1 rectangle.
  RESULT.WIDE = wrap_add(RESULT.WIDE, 1);
  RESULT.HIGH = wrap_add(RESULT.HIGH, 1);
}

// The edge sums are taken in 64 bits: a rectangle near the end of the
// coordinate range must not wrap around onto the other side.
int32_t RECT_COLLIDE_POINT(const RECTTYPE& R, const XYPAIR& P) {
  return yesno(P.X >= R.X && int64_t{P.X} < int64_t{R.X} + R.WIDE && P.Y >= R.Y &&
               int64_t{P.Y} < int64_t{R.Y} + R.HIGH);
}

int32_t RECT_COLLIDE_RECT(const RECTTYPE& R1, const RECTTYPE& R2) {
  auto overlap = [](int64_t p1, int64_t len1, int64_t p2, int64_t len2) {
    // Compares twice the distance between the centres with the sum of the lengths; doubling avoids
    // halves. Edges that merely touch do not overlap: spans 0 .. 10 and 10 .. 15 give 15 < 15,
    // which is false.
    return std::abs(2 * p1 + len1 - 2 * p2 - len2) < len1 + len2;
  };
  return yesno(overlap(R1.X, R1.WIDE, R2.X, R2.WIDE) && overlap(R1.Y, R1.HIGH, R2.Y, R2.HIGH));
}

int32_t RECT_COLLIDE_POINT_VERTICAL_CHUNK(const RECTTYPE& R, const XYPAIR& P,
                                          int32_t CHUNK_SPACING) {
  if (!RECT_COLLIDE_POINT(R, P)) return -1;
  if (CHUNK_SPACING == 0) {
    DEBUG("divide by 0: chunk_spacing=0");
    return -1;
  }
  // The collision test above guarantees P.Y >= R.Y, so the dividend is not negative. With R.Y 10,
  // P.Y 47 and spacing 16 the chunk is 37 / 16 = 2, counting from 0.
  return static_cast<int32_t>((int64_t{P.Y} - R.Y) / CHUNK_SPACING);
}

// ---- Relative positions ----------------------------------------------------

namespace {
constexpr int64_t kRelPosUnit = 10100000;
constexpr int64_t kMaxOffset = 50000;
constexpr int64_t kMaxCode = 26;
}  // namespace

void RELPOS_DECODE(int32_t POS, int32_t& OFFSET, int32_t& ALIGN, int32_t& ANCHOR,
                   int32_t& SHOW) {
  // Shifting by the largest offset keeps negative offsets with their own code. For 40399980 the
  // shifted value is 40449980, so high is 4 and low is 49980 - 50000 = -20; ALIGN and ANCHOR both
  // come out as 1.
  int64_t shifted = int64_t{POS} + kMaxOffset;
  int64_t high = shifted / kRelPosUnit;
  int64_t low = shifted % kRelPosUnit - kMaxOffset;
  // A negative code counts as a huge unsigned one: a plain coordinate.
  if (high < 0 || high > kMaxCode || low < -kMaxOffset || low > kMaxOffset) {
    // Plain coordinates get the same fields as code 0. Division truncates toward zero, so -60000
    // also yields high 0; it is the test on low that sends it here.
    OFFSET = POS;
    ALIGN = 0;
    ANCHOR = 0;
    SHOW = 1;
    return;
  }
  OFFSET = static_cast<int32_t>(low);
  ALIGN = static_cast<int32_t>((high % 9) / 3);
  ANCHOR = static_cast<int32_t>(high % 3);
  SHOW = high < 9 ? 1 : high < 18 ? 0 : 2;
}

int32_t RELATIVE_POS(int32_t POS, int32_t PAGEWIDTH, int32_t OBJWIDTH) {
  int32_t offset, align, anchor, show;
  RELPOS_DECODE(POS, offset, align, anchor, show);
  int64_t ret = offset;
  // ALIGN picks the page's start, middle or end, and ANCHOR the object's. Offset -20 with both at
  // 1, page 320 and object 100 gives -20 + 160 - 50 = 90.
  if (align == 1) ret += PAGEWIDTH / 2;
  if (align == 2) ret += PAGEWIDTH;
  if (anchor == 1) ret -= OBJWIDTH / 2;
  if (anchor == 2) ret -= OBJWIDTH;
  // The order of these three steps decides what happens to an object larger than the page. For
  // page 100 and object 150, SHOW 2 ends at -50, keeping the far edge on the page, while SHOW 0
  // raises that to 0 and keeps the near edge. SHOW 1 is not limited.
  if (show == 2 && ret < 0) ret = 0;
  if (show != 1) ret = std::min(ret, int64_t{PAGEWIDTH} - OBJWIDTH);
  if (show == 0 && ret < 0) ret = 0;
  return static_cast<int32_t>(ret);
}

XYPAIR RELATIVE_POS(const XYPAIR& POS, const XYPAIR& PAGESIZE, const XYPAIR& OBJSIZE) {
  return {RELATIVE_POS(POS.X, PAGESIZE.W, OBJSIZE.W), RELATIVE_POS(POS.Y, PAGESIZE.H, OBJSIZE.H)};
}

// ---- Floating point --------------------------------------------------------

int32_t ISNAN(double N) { return yesno(std::isnan(N)); }
int32_t ISNAN(float N) { return yesno(std::isnan(N)); }

int32_t ISFINITE(double N) {
  constexpr double kMax = std::numeric_limits<double>::max();
  // NaN fails both comparisons and an infinity fails one of them, so each gives 0.
  return yesno(N >= -kMax && N <= kMax);
}
int32_t ISFINITE(float N) {
  constexpr float kMax = std::numeric_limits<float>::max();
  return yesno(N >= -kMax && N <= kMax);
}

double FUZZYTHRESHOLD(double VALUE, double LOW, double HIGH) {
  if (HIGH < LOW) {
    // Negating all three turns a falling ramp into a rising one: VALUE 2.5 with LOW 10 and HIGH 0
    // becomes -2.5 between -10 and 0, giving 0.75.
    VALUE = -VALUE;
    LOW = -LOW;
    HIGH = -HIGH;
  }
  // For ordinary numbers, equal limits are settled by these two tests before the division; a VALUE
  // equal to both gives 0.
  if (VALUE <= LOW) return 0.0;
  if (VALUE >= HIGH) return 1.0;
  return (VALUE - LOW) / (HIGH - LOW);
}

}  // namespace pk
