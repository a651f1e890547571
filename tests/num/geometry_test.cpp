// Tests of the geometry and numeric helpers.
#include "pelikram/num/geometry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace pk {

// Readable values in failure messages.
inline void PrintTo(const XYPAIR& v, std::ostream* os) { *os << STR(v); }
// GoogleTest looks for PrintTo in the namespace of the printed type, so these overloads stand in
// pk itself and not in the unnamed namespace below.
inline void PrintTo(const FLOAT2& v, std::ostream* os) { *os << STR(v); }
inline void PrintTo(const RECTTYPE& v, std::ostream* os) { *os << STR(v); }

namespace {

using ::testing::HasSubstr;

// The ends of the 32-bit range drive the wrap-around cases below. The magnitude of kMin is one
// more than kMax, so it has no positive counterpart in int32_t.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Runs `fn` and returns what it printed on stdout.
template <class Fn>
std::string captured(Fn fn) {
  // GoogleTest allows one stdout capture at a time, so `fn` must not call captured() itself. Its
  // return value is dropped; callers bring results out through variables captured by reference.
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// ---- Value types -----------------------------------------------------------

TEST(XYPairTest, AliasViewsShareTheTwoWords) {
  XYPAIR p{3, -4};
  EXPECT_EQ(p.W, 3);
  EXPECT_EQ(p.H, -4);
  EXPECT_EQ(p.WIDE, 3);
  EXPECT_EQ(p.HIGH, -4);
  EXPECT_EQ(p.N[0], 3);
  EXPECT_EQ(p.N[1], -4);
  EXPECT_EQ(p.XY.X, 3);
  EXPECT_EQ(p.WH.H, -4);
  // Reads alone would also pass if each view held its own copy. Writing through one view and
  // reading through another shows that they share storage.
  p.N[1] = 9;
  EXPECT_EQ(p.Y, 9);
  p.WH.W = 7;
  EXPECT_EQ(p.X, 7);
  static_assert(offsetof(XYPAIR, X) == 0 && offsetof(XYPAIR, Y) == 4);
}

TEST(RectTypeTest, AliasViewsAndLayout) {
  RECTTYPE r{1, 2, 30, 40};
  EXPECT_EQ(r.W, 30);
  EXPECT_EQ(r.H, 40);
  EXPECT_EQ(r.TOPLEFT, (XYPAIR{1, 2}));
  EXPECT_EQ(r.XY, (XYPAIR{1, 2}));
  EXPECT_EQ(r.SIZE, (XYPAIR{30, 40}));
  EXPECT_EQ(r.WH.H, 40);
  // Writing a whole pair through SIZE must change the last two words only, and the write to
  // TOPLEFT.Y below must reach the plain Y.
  r.SIZE = XYPAIR{5, 6};
  EXPECT_EQ(r.WIDE, 5);
  EXPECT_EQ(r.HIGH, 6);
  r.TOPLEFT.Y = -8;
  EXPECT_EQ(r.Y, -8);
  static_assert(offsetof(RECTTYPE, X) == 0 && offsetof(RECTTYPE, Y) == 4 &&
                offsetof(RECTTYPE, WIDE) == 8 && offsetof(RECTTYPE, HIGH) == 12);
}

TEST(Float2Test, AliasViews) {
  FLOAT2 f{1.5f, -2.0f};
  EXPECT_EQ(f.W, 1.5f);
  EXPECT_EQ(f.U, 1.5f);
  EXPECT_EQ(f.H, -2.0f);
  EXPECT_EQ(f.V, -2.0f);
}

// ---- XYPAIR operators ------------------------------------------------------

TEST(XYPairTest, RelationsHoldOnlyForBothComponents) {
  // The relations are a partial order, so a false `<` does not imply a true `>=`. For {1,3}
  // against {2,2}, X is less and Y is greater, and all four answers are false.
  struct Case {
    XYPAIR a, b;
    bool lt, le, gt, ge;
  } cases[] = {
      {{1, 1}, {2, 2}, true, true, false, false},
      {{1, 3}, {2, 2}, false, false, false, false},  // mixed: nothing holds
      {{2, 2}, {2, 2}, false, true, false, true},
      {{2, 5}, {2, 4}, false, false, false, true},
      {{3, 5}, {2, 4}, false, false, true, true},
      {{3, 4}, {2, 4}, false, false, false, true},  // one component equal: not greater
      {{1, 4}, {2, 4}, false, true, false, false},  // nor less
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(STR(c.a) + " vs " + STR(c.b));
    EXPECT_EQ(c.a < c.b, c.lt);
    EXPECT_EQ(c.a <= c.b, c.le);
    EXPECT_EQ(c.a > c.b, c.gt);
    EXPECT_EQ(c.a >= c.b, c.ge);
    // Equality needs no column of its own: `<=` and `>=` can both hold only when both components
    // match.
    EXPECT_EQ(c.a == c.b, c.le && c.ge);
    EXPECT_EQ(c.a != c.b, !(c.le && c.ge));
  }
}

TEST(XYPairTest, RelationsAgainstAnInteger) {
  // Both components must satisfy the relation with the integer. With {1,5}, `< 5` fails because of
  // Y alone, and `> 1` fails because of X alone.
  XYPAIR a{1, 5};
  EXPECT_FALSE(a < 5);
  EXPECT_TRUE(a <= 5);
  EXPECT_TRUE(a > 0);
  EXPECT_FALSE(a > 1);
  EXPECT_TRUE(a >= 1);
  EXPECT_FALSE(a >= 2);
  // Either component on the boundary decides alone.
  struct Case {
    XYPAIR a;
    int32_t n;
    bool lt, le, gt, ge;
  } cases[] = {
      {{5, 1}, 5, false, true, false, false}, {{1, 5}, 5, false, true, false, false},
      {{5, 9}, 5, false, false, false, true}, {{9, 5}, 5, false, false, false, true},
      {{4, 4}, 5, true, true, false, false},  {{6, 6}, 5, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(STR(c.a) + " vs " + std::to_string(c.n));
    EXPECT_EQ(c.a < c.n, c.lt);
    EXPECT_EQ(c.a <= c.n, c.le);
    EXPECT_EQ(c.a > c.n, c.gt);
    EXPECT_EQ(c.a >= c.n, c.ge);
  }
}

TEST(XYPairTest, ArithmeticWrapsAround) {
  EXPECT_EQ((XYPAIR{5, -3} - XYPAIR{7, -10}), (XYPAIR{-2, 7}));
  // kMin - 1 comes out as kMax, and kMax + 1 as kMin. The other component is unaffected, so
  // nothing is carried between the two words.
  EXPECT_EQ((XYPAIR{kMin, 0} - XYPAIR{1, 0}), (XYPAIR{kMax, 0}));
  EXPECT_EQ((XYPAIR{kMax, 1} + XYPAIR{1, 1}), (XYPAIR{kMin, 2}));
  EXPECT_EQ(abs(XYPAIR{-3, 4}), (XYPAIR{3, 4}));
  // 2147483648 does not fit in 32 bits, so the absolute value of kMin stays kMin. Callers cannot
  // count on a result that is never negative.
  EXPECT_EQ(abs(XYPAIR{kMin, 0}), (XYPAIR{kMin, 0}));
}

TEST(XYPairTest, ModTruncatesWithTheDividendsSign) {
  EXPECT_EQ((XYPAIR{7, -7} % 3), (XYPAIR{1, -1}));
  EXPECT_EQ((XYPAIR{7, -7} % -3), (XYPAIR{1, -1}));
  // The pair form divides component by component: 10 % 4 is 2, and 11 % -5 is 1 because the sign
  // follows the 11.
  EXPECT_EQ(MOD(XYPAIR{10, 11}, XYPAIR{4, -5}), (XYPAIR{2, 1}));
  // In plain C++ kMin % -1 is undefined, since the quotient 2147483648 overflows, and on some
  // processors it traps. The operator has to give the mathematical remainder 0.
  EXPECT_EQ((XYPAIR{kMin, 5} % -1), (XYPAIR{0, 0}));
}

TEST(XYPairTest, ModByZeroIsReportedNotACrash) {
  XYPAIR r;
  // Only X has a zero divisor. It yields 0 and a message, while Y is still computed as 8 % 3 = 2.
  std::string out = captured([&] { r = XYPAIR{7, 8} % XYPAIR{0, 3}; });
  EXPECT_EQ(r, (XYPAIR{0, 2}));
  EXPECT_THAT(out, HasSubstr("XYPair MOD: division by zero"));
}

TEST(StringFormsTest, AllValueTypes) {
  EXPECT_EQ(STR(XYPAIR{3, -4}), "3,-4");
  EXPECT_EQ(std::string(XYPAIR{kMin, kMax}), "-2147483648,2147483647");
  // The WH view has a string form of its own, with `*` between the numbers, although it shares its
  // words with the pair.
  EXPECT_EQ(STR(XYPAIR{30, 40}.WH), "30*40");
  EXPECT_EQ(STR(RECTTYPE{1, 2, 30, 40}), "1,2,w30,h40");
  EXPECT_EQ(std::string(RECTTYPE{-1, 0, 0, -5}), "-1,0,w0,h-5");
  // Floats are written with up to seven significant digits and no trailing zeros. 1234567 just
  // fits, while 12345678 needs eight digits and becomes 1.234568e+07. The sign of negative zero is
  // kept.
  struct Case {
    FLOAT2 f;
    const char* text;
  } cases[] = {
      {{1.5f, -2.0f}, "1.5,-2"},
      {{0.1f, 100.0f}, "0.1,100"},
      {{1234567.0f, 12345678.0f}, "1234567,1.234568e+07"},
      {{1.0f / 3.0f, -0.0f}, "0.3333333,-0"},
      {{std::numeric_limits<float>::infinity(), 1e-8f}, "inf,1e-08"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.f), c.text);
}

// ---- FLOAT2 and RECTTYPE operators -----------------------------------------

TEST(Float2Test, Arithmetic) {
  FLOAT2 a{1.0f, 2.0f};
  a += FLOAT2{0.5f, -1.0f};
  EXPECT_EQ(a, (FLOAT2{1.5f, 1.0f}));
  // From here on `a` is {1.5, 1} and stays so: the binary operators return a new value, and only
  // `+=` above changed it.
  EXPECT_EQ(a + 1.0, (FLOAT2{2.5f, 2.0f}));
  EXPECT_EQ(a - 0.5, (FLOAT2{1.0f, 0.5f}));
  EXPECT_EQ(a * 2.0, (FLOAT2{3.0f, 2.0f}));
  EXPECT_EQ(a / 4.0, (FLOAT2{0.375f, 0.25f}));
  EXPECT_EQ((a * FLOAT2{2.0f, 3.0f}), (FLOAT2{3.0f, 3.0f}));
  EXPECT_EQ((a / FLOAT2{0.5f, 4.0f}), (FLOAT2{3.0f, 0.25f}));
  // Combined in double, then rounded once to float.
  FLOAT2 third = FLOAT2{1.0f, 1.0f} / 3.0;
  EXPECT_EQ(third.X, static_cast<float>(1.0 / 3.0));
}

TEST(Float2Test, EqualityNeedsBothComponents) {
  float nan = std::nanf("");
  EXPECT_TRUE((FLOAT2{1, 2}) == (FLOAT2{1, 2}));
  EXPECT_TRUE((FLOAT2{1, 2}) != (FLOAT2{1, 3}));
  EXPECT_TRUE((FLOAT2{0, 2}) != (FLOAT2{1, 2}));
  EXPECT_FALSE((FLOAT2{1, 2}) != (FLOAT2{1, 2}));
  // A NaN differs even from itself, so a pair that holds one is unequal to an identical pair. A
  // comparison of bytes would give the opposite answer here.
  EXPECT_FALSE((FLOAT2{nan, 2}) == (FLOAT2{nan, 2}));
  EXPECT_TRUE((FLOAT2{nan, 2}) != (FLOAT2{nan, 2}));
}

TEST(RectTypeTest, OperatorsAndByteEquality) {
  RECTTYPE a{1, 2, 3, 4};
  EXPECT_TRUE(a == (RECTTYPE{1, 2, 3, 4}));
  EXPECT_TRUE(a != (RECTTYPE{1, 2, 3, 5}));
  EXPECT_FALSE(a != (RECTTYPE{1, 2, 3, 4}));
  EXPECT_EQ((a + RECTTYPE{10, 20, 30, 40}), (RECTTYPE{11, 22, 33, 44}));
  EXPECT_EQ(a * -3, (RECTTYPE{-3, -6, -9, -12}));
  // Twice kMax is 4294967294, which wraps to -2 in 32 bits.
  EXPECT_EQ((RECTTYPE{kMax, 0, 0, 0}) * 2, (RECTTYPE{-2, 0, 0, 0}));
}

// ---- Directions ------------------------------------------------------------

TEST(DirectionTest, XYPairDirection) {
  // Axis 0 looks at X alone and gives 3 for negative, 1 for positive; axis 1 looks at Y alone and
  // gives 0 for negative, 2 for positive. A zero component or another axis gives the default, so
  // {5,5} on axis 2 returns the -1 passed in.
  struct Case {
    XYPAIR v;
    int32_t axis, dflt, want;
  } cases[] = {
      {{-2, 5}, 0, 9, 3}, {{2, 5}, 0, 9, 1},  {{0, 5}, 0, 9, 9}, {{5, -2}, 1, 9, 0},
      {{5, 2}, 1, 9, 2},  {{5, 0}, 1, 9, 9},  {{5, 5}, 2, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XYPAIR_DIRECTION(c.v, c.axis, c.dflt), c.want) << STR(c.v) << " axis " << c.axis;
  }
}

TEST(DirectionTest, ToDirectionTiesGoVertical) {
  // The component with the larger magnitude picks the axis and its sign picks the direction; {0,0}
  // has none and gives -1. For {kMin,kMax} the magnitudes are 2147483648 and 2147483647, so X
  // wins. A 32-bit absolute value would wrap to a negative number and lose that comparison.
  struct Case {
    XYPAIR v;
    int32_t want;
  } cases[] = {
      {{3, -3}, 0},  {{-3, 3}, 2},   {{-5, 2}, 3},   {{5, -2}, 1},  {{0, 0}, -1},
      {{0, -1}, 0},  {{1, 0}, 1},    {{kMin, kMax}, 3},  // |kMin| is the larger
      {{kMax, kMin}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(XYPAIR_TO_DIRECTION(c.v), c.want) << STR(c.v);
}

TEST(DirectionTest, MoveInEachDirection) {
  struct Case {
    // Direction 0 lowers Y, 1 raises X, 2 raises Y and 3 lowers X, the same numbering that the two
    // functions above return.
    int32_t dir;
    XYPAIR want;
  } cases[] = {{0, {10, 17}}, {1, {13, 20}}, {2, {10, 23}}, {3, {7, 20}}};
  for (const Case& c : cases) {
    XYPAIR v{10, 20};
    XYPAIR_MOVE(v, c.dir, 3);
    EXPECT_EQ(v, c.want) << "direction " << c.dir;
  }
}

TEST(DirectionTest, MoveWithInvalidDirectionReportsAndLeavesThePair) {
  // These are the neighbours of the valid range 0 to 3. The -1 is also what XYPAIR_TO_DIRECTION
  // returns for {0,0}, so that result must be checked before it is used for a move.
  for (int32_t dir : {4, -1}) {
    XYPAIR v{10, 20};
    std::string out = captured([&] { XYPAIR_MOVE(v, dir, 1); });
    EXPECT_EQ(v, (XYPAIR{10, 20}));
    EXPECT_THAT(out, HasSubstr("xypair_move: invalid direction " + std::to_string(dir) + "\n"));
    EXPECT_THAT(out, HasSubstr("(BUG)"));
  }
}

TEST(DirectionTest, DirXAndDirY) {
  // The amount keeps its sign in direction 1 and is negated in direction 3. Vertical directions
  // add nothing to X, just as horizontal ones add nothing to Y.
  EXPECT_EQ(DIRX(1, 5), 5);
  EXPECT_EQ(DIRX(3, 5), -5);
  EXPECT_EQ(DIRX(0, 5), 0);
  EXPECT_EQ(DIRX(2, 5), 0);
  EXPECT_EQ(DIRY(0, 5), -5);
  EXPECT_EQ(DIRY(2, 5), 5);
  EXPECT_EQ(DIRY(1, 5), 0);
  // Unlike in XYPAIR_MOVE, an invalid direction simply counts as no movement here.
  EXPECT_EQ(DIRY(-1, 5), 0);
}

TEST(DirectionTest, Distances) {
  // The differences are 4 and 5, which give 4 + 5 = 9 and 16 + 25 = 41.
  EXPECT_EQ(XYPAIR_MANHATTAN_DISTANCE({1, 2}, {-3, 7}), 9);
  EXPECT_EQ(XYPAIR_DISTANCE_SQUARED({1, 2}, {-3, 7}), 41);
  // 65536^2 wraps to 0 in 32 bits.
  EXPECT_EQ(XYPAIR_DISTANCE_SQUARED({0, 0}, {65536, 0}), 0);
  // 46341 is the smallest whole number whose square exceeds kMax: 2147488281 - 4294967296 =
  // -2147479015. Distances this long cannot be compared by their squares.
  EXPECT_EQ(XYPAIR_DISTANCE_SQUARED({0, 0}, {46341, 0}), -2147479015);
}

// ---- Clamps and counters ---------------------------------------------------

TEST(ClampTest, SmallLargeBound) {
  // The order is that of signed values, not of magnitudes: -3 is the smaller although 3 is more
  // than 2.
  EXPECT_EQ(SMALL(-3, 2), -3);
  EXPECT_EQ(LARGE(-3, 2), 2);
  EXPECT_EQ(BOUND(5, 0, 10), 5);
  EXPECT_EQ(BOUND(-5, 0, 10), 0);
  EXPECT_EQ(BOUND(-5, 3, 10), 3);
  EXPECT_EQ(BOUND(int64_t{-5}, int64_t{3}, int64_t{10}), 3);
  EXPECT_EQ(BOUND(15, 0, 10), 10);
  EXPECT_EQ(BOUND(5, 10, 0), 0);  // HIGHEST is tested first
  // The 64-bit form must not narrow its value first: the low 32 bits of 2^40 are all zero, so a
  // narrowed value would give 0 instead of kMax.
  EXPECT_EQ(BOUND(int64_t{1} << 40, int64_t{0}, int64_t{kMax}), int64_t{kMax});
  EXPECT_EQ(BOUND(-(int64_t{1} << 40), int64_t{kMin}, int64_t{0}), int64_t{kMin});
}

TEST(ClampTest, ClampValueLogsOnlyAChange) {
  int32_t v = 15;
  std::string out = captured([&] { CLAMP_VALUE(v, 0, 10, "speed"); });
  EXPECT_EQ(v, 10);
  // The whole output is compared, not just a part, so the message text and its newline are fixed
  // by this test.
  EXPECT_EQ(out, "Clamped invalid speed value 15 to 10\n");

  v = 5;
  out = captured([&] { CLAMP_VALUE(v, 0, 10, "speed"); });
  EXPECT_EQ(v, 5);
  EXPECT_EQ(out, "");

  v = -7;
  out = captured([&] { CLAMP_VALUE(v, 0, 10, "angle"); });
  EXPECT_EQ(v, 0);
  EXPECT_EQ(out, "Clamped invalid angle value -7 to 0\n");

  v = 5;  // MAX wins when MIN > MAX
  // The message is captured only to keep it out of the test output; just the value is checked.
  captured([&] { CLAMP_VALUE(v, 8, 2, "x"); });
  EXPECT_EQ(v, 2);
}

TEST(ClampTest, LoopVarWrapsIntoTheRange) {
  // The result is the offset from min plus the step, taken modulo max - min + 1 and never
  // negative, then added to min. For 0 in 0..9 with step -23, -23 modulo 10 is 7. A value that
  // starts outside is brought in even by a step of 0, as 20 becomes 0. The full range has 2^32
  // values, a size that does not fit in 32 bits.
  struct Case {
    int32_t value, min, max, inc, want;
  } cases[] = {
      {9, 0, 9, 1, 0},          {0, 0, 9, -1, 9},   {0, 0, 9, -23, 7},  {5, 0, 9, 0, 5},
      {3, 1, 3, 1, 1},          {-5, -5, -3, -1, -3}, {4, 4, 4, 100, 4},  {20, 0, 9, 0, 0},
      {kMax, kMin, kMax, 1, kMin}, {kMin, 0, kMax, -1, kMax},
      {kMax, kMax - 1, kMax, kMax, kMax - 1},
  };
  for (const Case& c : cases) {
    int32_t v = c.value;
    std::string out = captured([&] { LOOPVAR(v, c.min, c.max, c.inc); });
    EXPECT_EQ(v, c.want) << c.value << " in " << c.min << ".." << c.max << " + " << c.inc;
    EXPECT_EQ(out, "");  // a range that is not empty is nothing to report
  }
}

TEST(ClampTest, LoopVar64) {
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  // A step may be longer than the range. From -2^40 to 2^40 there are 2^41 + 1 values, so stepping
  // back by 2^41 equals going forward by one, and 5 becomes 6. The full range has 2^64 values,
  // more than a 64-bit integer can count.
  struct Case {
    int64_t value, min, max, inc, want;
  } cases[] = {
      {9, 0, 9, 1, 0},
      {int64_t{1} << 40, 0, (int64_t{1} << 40) - 1, 3, 3},
      {kMax64, kMin64, kMax64, 1, kMin64},
      // Negative values, bounds and steps.
      {-3, -5, 5, -4, 4},
      {0, -10, -1, 1, -9},
      {5, -(int64_t{1} << 40), int64_t{1} << 40, -(int64_t{1} << 41), 6},
      {kMin64, kMin64, 0, -1, 0},
      {-7, -9, -7, kMin64, -9},
  };
  for (const Case& c : cases) {
    int64_t v = c.value;
    std::string out = captured([&] { LOOPVAR(v, c.min, c.max, c.inc); });
    EXPECT_EQ(v, c.want) << c.value << " in " << c.min << ".." << c.max << " + " << c.inc;
    EXPECT_EQ(out, "");
  }
}

TEST(ClampTest, LoopVarWithAnEmptyRangeReportsAndLeavesTheValue) {
  int32_t v = 5;
  // 3 to 2 is the nearest thing to a valid range that is still empty: its size comes out as 0,
  // which cannot serve as a divisor.
  std::string out = captured([&] { LOOPVAR(v, 3, 2, 1); });
  EXPECT_EQ(v, 5);
  EXPECT_THAT(out, HasSubstr("loopvar: empty range 3 to 2"));
  int64_t w = 5;
  out = captured([&] { LOOPVAR(w, int64_t{10}, int64_t{0}, int64_t{1}); });
  EXPECT_EQ(w, 5);
  EXPECT_THAT(out, HasSubstr("loopvar: empty range 10 to 0"));
}

TEST(ClampTest, BitCountAndCeiling) {
  EXPECT_EQ(BITCOUNT(0xFFFFFFFFu), 32);
  EXPECT_EQ(BITCOUNT(0), 0);
  // The top bit counts like the others, so a value that would be negative as a signed integer
  // needs no special handling.
  EXPECT_EQ(BITCOUNT(0x80000001u), 2);
  EXPECT_EQ(BITCOUNT(0x00F0F000u), 8);
  EXPECT_EQ(CEILING(-7), -7);
  EXPECT_EQ(CEILING(kMax), kMax);
}

// ---- Rectangles and collisions ---------------------------------------------

TEST(RectTest, CornersToRect) {
  RECTTYPE r;
  // The corners may come in either order on each axis. Here X takes its minimum from the second
  // corner and Y from the first, and the size is the plain difference, 3 by 3.
  CORNERS_TO_RECT({5, 1}, {2, 4}, r);
  EXPECT_EQ(r, (RECTTYPE{2, 1, 3, 3}));
  // The inclusive form counts both end cells, so each side is one longer. Two equal coordinates
  // therefore give a size of 1 instead of 0.
  CORNERS_TO_RECT_INCLUSIVE({5, 1}, {2, 4}, r);
  EXPECT_EQ(r, (RECTTYPE{2, 1, 4, 4}));
  CORNERS_TO_RECT({3, 3}, {3, 3}, r);
  EXPECT_EQ(r, (RECTTYPE{3, 3, 0, 0}));
  CORNERS_TO_RECT_INCLUSIVE({-1, 7}, {-4, 7}, r);
  EXPECT_EQ(r, (RECTTYPE{-4, 7, 4, 1}));
}

TEST(RectTest, CollidePointEdges) {
  // The near edges belong to the rectangle and the far edges do not: X runs from 10 to 14 and Y
  // from 20 to 22. A hit is reported as -1, the value with all bits set, so callers should test
  // for nonzero and not for 1.
  RECTTYPE r{10, 20, 5, 3};
  struct Case {
    XYPAIR p;
    int32_t want;
  } cases[] = {
      {{10, 20}, -1}, {{14, 22}, -1}, {{15, 20}, 0}, {{10, 23}, 0}, {{9, 21}, 0}, {{12, 19}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RECT_COLLIDE_POINT(r, c.p), c.want) << STR(c.p);
  // The far edge is not wrapped around onto negative coordinates.
  EXPECT_EQ(RECT_COLLIDE_POINT({kMax - 1, 0, 10, 10}, {kMax, 5}), -1);
  EXPECT_EQ(RECT_COLLIDE_POINT({kMax - 1, 0, 10, 10}, {kMin, 5}), 0);
  // With no width or height even the rectangle's own corner lies outside.
  EXPECT_EQ(RECT_COLLIDE_POINT({0, 0, 0, 0}, {0, 0}), 0);
}

TEST(RectTest, CollideRectNeedsAreaOverlap) {
  struct Case {
    RECTTYPE a, b;
    int32_t want;
  } cases[] = {
      {{0, 0, 10, 10}, {10, 0, 5, 5}, 0},     // touching edge
      {{0, 0, 10, 10}, {9, 9, 5, 5}, -1},     // corner overlap
      {{0, 0, 10, 10}, {0, 10, 10, 10}, 0},   // touching below
      {{0, 0, 10, 10}, {2, 2, 3, 3}, -1},     // contained
      {{0, 0, 10, 10}, {-5, -5, 30, 30}, -1}, // containing
      {{0, 0, 10, 10}, {20, 0, 5, 5}, 0},     // apart
      {{kMax - 10, 0, 10, 10}, {kMin, 0, 10, 10}, 0},  // far apart, no wrap-around
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RECT_COLLIDE_RECT(c.a, c.b), c.want) << STR(c.a) << " / " << STR(c.b);
    // Each pair is also tried the other way round, since the answer must not depend on which
    // rectangle comes first.
    EXPECT_EQ(RECT_COLLIDE_RECT(c.b, c.a), c.want) << STR(c.b) << " / " << STR(c.a);
  }
}

TEST(RectTest, VerticalChunk) {
  // The rectangle covers Y 100 to 139. The chunk is the distance from the top divided by the
  // spacing and truncated: 119 gives 19 / 10 = 1, and 139 gives 3. A point outside on either axis
  // gives -1, so chunk 0 is a hit.
  RECTTYPE r{0, 100, 50, 40};
  EXPECT_EQ(RECT_COLLIDE_POINT_VERTICAL_CHUNK(r, {10, 100}, 10), 0);
  EXPECT_EQ(RECT_COLLIDE_POINT_VERTICAL_CHUNK(r, {10, 119}, 10), 1);
  EXPECT_EQ(RECT_COLLIDE_POINT_VERTICAL_CHUNK(r, {10, 139}, 10), 3);
  EXPECT_EQ(RECT_COLLIDE_POINT_VERTICAL_CHUNK(r, {10, 140}, 10), -1);
  EXPECT_EQ(RECT_COLLIDE_POINT_VERTICAL_CHUNK(r, {60, 110}, 10), -1);
  int32_t got = 0;
  // The point lies inside, so only the zero spacing can cause the -1. `got` starts at 0 so that an
  // untouched variable would not pass.
  std::string out = captured([&] { got = RECT_COLLIDE_POINT_VERTICAL_CHUNK(r, {10, 110}, 0); });
  EXPECT_EQ(got, -1);
  EXPECT_EQ(out, "divide by 0: chunk_spacing=0\n");
}

// ---- Relative positions ----------------------------------------------------

// Builds a position the documented way.
int32_t encode(int32_t offset, int32_t align, int32_t anchor, int32_t show) {
  // SHOW 1 is group 0, so with align and anchor 0 the code is 0 and the position is just the
  // offset. Centre on centre is 3 + 1 = 4 steps, or 40400000.
  int32_t group = show == 1 ? 0 : show == 0 ? 1 : 2;
  return offset + 10100000 * (9 * group + 3 * align + anchor);
}

TEST(RelPosTest, DecodeRoundTripsEveryCode) {
  for (int32_t show : {0, 1, 2}) {
    for (int32_t align = 0; align < 3; align++) {
      for (int32_t anchor = 0; anchor < 3; anchor++) {
        // -50000 and 50000 are the outermost offsets a code can carry. With code 1, offset -1
        // gives 10099999, so the decoder has to find the nearest multiple of 10100000; truncating
        // would find code 0.
        for (int32_t offset : {-50000, -1, 0, 7, 50000}) {
          int32_t o, al, an, sh;
          RELPOS_DECODE(encode(offset, align, anchor, show), o, al, an, sh);
          EXPECT_EQ(o, offset);
          EXPECT_EQ(al, align);
          EXPECT_EQ(an, anchor);
          EXPECT_EQ(sh, show);
        }
      }
    }
  }
}

TEST(RelPosTest, PlainCoordinatesDecodeToThemselves) {
  // 10150001 and 50560000: offsets beyond 50000 on a code above 0.
  for (int32_t pos : {100, 0, -50000, -50001, -60000, 272700000, 10150001, 50560000, kMax, kMin}) {
    int32_t o, al, an, sh;
    RELPOS_DECODE(pos, o, al, an, sh);
    EXPECT_EQ(o, pos);
    EXPECT_EQ(al, 0);
    EXPECT_EQ(an, 0);
    EXPECT_EQ(sh, 1);
  }
}

TEST(RelPosTest, RelativePos) {
  // Align picks the start, middle or end of the page, and anchor the same point of the object,
  // which is subtracted: 320 / 2 - 50 / 2 = 135. SHOW 0 and 2 then keep the result between 0 and
  // page - obj. If the object is too wide, those limits cross: 100 - 150 = -50, and SHOW decides
  // whether 0 or -50 wins.
  struct Case {
    int32_t pos, page, obj, want;
  } cases[] = {
      {100, 320, 50, 100},
      {40400000, 320, 50, 135},               // centre on centre
      {encode(0, 2, 2, 1), 320, 50, 270},     // right on right
      {encode(-10, 2, 0, 1), 320, 50, 310},   // just left of the right edge
      {encode(30, 0, 0, 0), 100, 150, 0},     // wider than the page, left wins
      {encode(30, 0, 0, 2), 100, 150, -50},   // right wins
      {encode(300, 0, 0, 0), 320, 50, 270},   // kept on the page
      {encode(-30, 0, 0, 0), 320, 50, 0},
      {encode(-30, 0, 0, 2), 320, 50, 0},
      {encode(300, 0, 0, 1), 320, 50, 300},   // SHOW 1 never clamps
      {encode(0, 1, 1, 1), 321, 51, 135},     // divisions truncate
      {-60000, 320, 50, -60000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RELATIVE_POS(c.pos, c.page, c.obj), c.want) << c.pos;
  }
}

TEST(RelPosTest, PairFormUsesWidthsForXAndHeightsForY) {
  // X is 160 - 25 = 135 and Y is 200 - 20 = 180. The sizes differ on each axis, so using the width
  // for Y would show up as 270.
  XYPAIR got = RELATIVE_POS(XYPAIR{encode(0, 1, 1, 1), encode(0, 2, 2, 1)}, XYPAIR{320, 200},
                            XYPAIR{50, 20});
  EXPECT_EQ(got, (XYPAIR{135, 180}));
}

// ---- Floating point --------------------------------------------------------

TEST(FloatTest, IsNanAndIsFinite) {
  // True is -1 and false is 0, as in the collision tests. Infinity is neither NaN nor finite, and
  // the largest finite values guard against a range check that is too narrow. The float calls are
  // repeated because their limit is far below that of double.
  const double dinf = std::numeric_limits<double>::infinity();
  const float finf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(ISNAN(std::nan("")), -1);
  EXPECT_EQ(ISNAN(std::nanf("")), -1);
  EXPECT_EQ(ISNAN(1.0), 0);
  EXPECT_EQ(ISNAN(dinf), 0);
  EXPECT_EQ(ISFINITE(dinf), 0);
  EXPECT_EQ(ISFINITE(-dinf), 0);
  EXPECT_EQ(ISFINITE(std::nan("")), 0);
  EXPECT_EQ(ISFINITE(std::numeric_limits<double>::max()), -1);
  EXPECT_EQ(ISFINITE(-std::numeric_limits<double>::max()), -1);
  EXPECT_EQ(ISFINITE(0.0), -1);
  EXPECT_EQ(ISFINITE(finf), 0);
  EXPECT_EQ(ISFINITE(std::nanf("")), 0);
  EXPECT_EQ(ISFINITE(std::numeric_limits<float>::max()), -1);
  EXPECT_EQ(ISFINITE(-std::numeric_limits<float>::max()), -1);
  EXPECT_EQ(ISFINITE(-1.5f), -1);
}

TEST(FloatTest, FuzzyThreshold) {
  // The result is (value - low) / (high - low), held between 0 and 1. With low above high the
  // scale runs backwards: (2 - 10) / (0 - 10) = 0.8. Equal thresholds would divide by zero, so
  // they act as a step instead: 3 gives 0 and 4 gives 1.
  struct Case {
    double value, low, high, want;
  } cases[] = {
      {5, 0, 10, 0.5}, {5, 10, 0, 0.5}, {3, 3, 3, 0.0}, {4, 3, 3, 1.0}, {-1, 0, 10, 0.0},
      {11, 0, 10, 1.0}, {2, 10, 0, 0.8}, {12, 10, 0, 0.0}, {-2, 10, 0, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(FUZZYTHRESHOLD(c.value, c.low, c.high), c.want)
        << c.value << " in " << c.low << ".." << c.high;
  }
}

}  // namespace
}  // namespace pk
