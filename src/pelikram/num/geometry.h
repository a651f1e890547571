// Geometry and numeric helpers shared by the whole library.
//
// Integer points and sizes (XYPAIR), float pairs (FLOAT2) and integer
// rectangles (RECTTYPE) with their operators and printable forms, the
// four-way direction numbering (0 up, 1 right, 2 down, 3 left, -1 none), the
// encoded relative positions used to place an object on a page, clamps,
// wrap-around counters, collision tests, bit counting and floating-point
// classification. Everything here is pure except where an argument is taken
// by reference and updated; nothing keeps state. Booleans are -1 / 0.
//
// Integer arithmetic wraps around at 32 bits like the rest of the engine's
// integer code, instead of being undefined on overflow.
//
// Thread safety: pure functions and value types; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace pk {

struct XYSIMPLE {
  int32_t X, Y;
};
struct WHSIMPLE {
  int32_t W, H;
};

// One pair of words under several names: a point (X, Y), a size (W, H or
// WIDE, HIGH), a two-element array N, or the plain records XY and WH.
struct XYPAIR {
  union {
    struct {
      int32_t X, Y;
    };
    struct {
      int32_t W, H;
    };
    struct {
      int32_t WIDE, HIGH;
    };
    int32_t N[2];
    XYSIMPLE XY;
    WHSIMPLE WH;
  };

  XYPAIR() = default;
  constexpr XYPAIR(int32_t x, int32_t y) : X(x), Y(y) {}
  explicit operator std::string() const;
};
static_assert(sizeof(XYPAIR) == 8);

// A pair of floats: X, Y, also W, H and U, V.
struct FLOAT2 {
  union {
    struct {
      float X, Y;
    };
    struct {
      float W, H;
    };
    struct {
      float U, V;
    };
  };

  FLOAT2() = default;
  constexpr FLOAT2(float x, float y) : X(x), Y(y) {}
  explicit operator std::string() const;
};
static_assert(sizeof(FLOAT2) == 8);

// An integer rectangle covering X <= x < X + WIDE, Y <= y < Y + HIGH.
// TOPLEFT (also XY) and SIZE (also WH) view the corner and the size as pairs;
// W and H name WIDE and HIGH.
struct RECTTYPE {
  union {
    struct {
      int32_t X, Y;
    };
    XYPAIR TOPLEFT;
    XYPAIR XY;
  };
  union {
    struct {
      int32_t WIDE, HIGH;
    };
    struct {
      int32_t W, H;
    };
    XYPAIR SIZE;
    XYPAIR WH;
  };

  RECTTYPE() = default;
  constexpr RECTTYPE(int32_t x, int32_t y, int32_t wide, int32_t high)
      : X(x), Y(y), WIDE(wide), HIGH(high) {}
  explicit operator std::string() const;
};
static_assert(sizeof(RECTTYPE) == 16);
// Typed arrays move their elements as raw bytes.
static_assert(std::is_trivially_copyable_v<XYPAIR> && std::is_trivially_copyable_v<FLOAT2> &&
              std::is_trivially_copyable_v<RECTTYPE>);

// Directions.
enum : int32_t { DIR_NONE = -1, DIR_UP = 0, DIR_RIGHT = 1, DIR_DOWN = 2, DIR_LEFT = 3 };

// ---- XYPAIR operators ------------------------------------------------------

// The relations hold only if they hold for both components.
bool operator<(const XYPAIR& a, const XYPAIR& b);
bool operator<=(const XYPAIR& a, const XYPAIR& b);
bool operator>(const XYPAIR& a, const XYPAIR& b);
bool operator>=(const XYPAIR& a, const XYPAIR& b);
bool operator<(const XYPAIR& a, int32_t n);
bool operator<=(const XYPAIR& a, int32_t n);
bool operator>(const XYPAIR& a, int32_t n);
bool operator>=(const XYPAIR& a, int32_t n);
bool operator==(const XYPAIR& a, const XYPAIR& b);
bool operator!=(const XYPAIR& a, const XYPAIR& b);

XYPAIR operator+(const XYPAIR& a, const XYPAIR& b);
XYPAIR operator-(const XYPAIR& a, const XYPAIR& b);
XYPAIR abs(const XYPAIR& a);
// Truncating remainder (the sign follows the dividend). A zero divisor is a
// caller's bug: it is reported and that component becomes 0.
XYPAIR operator%(const XYPAIR& a, const XYPAIR& b);
XYPAIR operator%(const XYPAIR& a, int32_t n);
inline XYPAIR MOD(const XYPAIR& a, const XYPAIR& b) { return a % b; }
inline XYPAIR MOD(const XYPAIR& a, int32_t n) { return a % n; }

// "3,-4"
std::string STR(const XYPAIR& a);
// "30*40"
std::string STR(const WHSIMPLE& a);

// ---- FLOAT2 operators ------------------------------------------------------

FLOAT2& operator+=(FLOAT2& a, const FLOAT2& b);
bool operator==(const FLOAT2& a, const FLOAT2& b);
bool operator!=(const FLOAT2& a, const FLOAT2& b);
FLOAT2 operator+(const FLOAT2& a, double d);
FLOAT2 operator-(const FLOAT2& a, double d);
FLOAT2 operator*(const FLOAT2& a, double d);
FLOAT2 operator/(const FLOAT2& a, double d);
FLOAT2 operator*(const FLOAT2& a, const FLOAT2& b);
FLOAT2 operator/(const FLOAT2& a, const FLOAT2& b);
// Each component as by "%.7g": "1.5,-2"
std::string STR(const FLOAT2& a);

// ---- RECTTYPE operators ----------------------------------------------------

bool operator==(const RECTTYPE& a, const RECTTYPE& b);
bool operator!=(const RECTTYPE& a, const RECTTYPE& b);
RECTTYPE operator+(const RECTTYPE& a, const RECTTYPE& b);
RECTTYPE operator*(const RECTTYPE& a, int32_t n);
// "1,2,w30,h40"
std::string STR(const RECTTYPE& r);

// ---- Directions ------------------------------------------------------------

int32_t XYPAIR_DIRECTION(const XYPAIR& V, int32_t AXIS, int32_t DEFAULT);
int32_t XYPAIR_TO_DIRECTION(const XYPAIR& V);
void XYPAIR_MOVE(XYPAIR& V, int32_t DIRECTION, int32_t AMOUNT);
int32_t DIRX(int32_t DIRN, int32_t DIST);
int32_t DIRY(int32_t DIRN, int32_t DIST);
int32_t XYPAIR_MANHATTAN_DISTANCE(const XYPAIR& V1, const XYPAIR& V2);
int32_t XYPAIR_DISTANCE_SQUARED(const XYPAIR& V1, const XYPAIR& V2);

// ---- Clamps and counters ---------------------------------------------------

int32_t SMALL(int32_t N1, int32_t N2);
int32_t LARGE(int32_t N1, int32_t N2);
int32_t BOUND(int32_t N, int32_t LOWEST, int32_t HIGHEST);
int64_t BOUND(int64_t N, int64_t LOWEST, int64_t HIGHEST);
void CLAMP_VALUE(int32_t& VALUE, int32_t MIN, int32_t MAX, const std::string& ARGNAME);
// Adds INC and wraps into MIN .. MAX. An empty range (MAX < MIN) is a
// caller's bug: it is reported and VALUE is left alone.
void LOOPVAR(int32_t& VALUE, int32_t MIN, int32_t MAX, int32_t INC);
void LOOPVAR(int64_t& VALUE, int64_t MIN, int64_t MAX, int64_t INC);
int32_t BITCOUNT(uint32_t V);
int32_t CEILING(int32_t N);

// ---- Rectangles and collisions ---------------------------------------------

void CORNERS_TO_RECT(const XYPAIR& P1, const XYPAIR& P2, RECTTYPE& RESULT);
void CORNERS_TO_RECT_INCLUSIVE(const XYPAIR& P1, const XYPAIR& P2, RECTTYPE& RESULT);
int32_t RECT_COLLIDE_POINT(const RECTTYPE& R, const XYPAIR& P);
int32_t RECT_COLLIDE_RECT(const RECTTYPE& R1, const RECTTYPE& R2);
int32_t RECT_COLLIDE_POINT_VERTICAL_CHUNK(const RECTTYPE& R, const XYPAIR& P,
                                          int32_t CHUNK_SPACING);

// ---- Relative positions ----------------------------------------------------
//
// A position is a plain coordinate or OFFSET + 10100000 * code with
// -50000 <= OFFSET <= 50000 and code = 9 * group + 3 * ALIGN + ANCHOR
// (group 0: SHOW 1, group 1: SHOW 0, group 2: SHOW 2).

void RELPOS_DECODE(int32_t POS, int32_t& OFFSET, int32_t& ALIGN, int32_t& ANCHOR,
                   int32_t& SHOW);
int32_t RELATIVE_POS(int32_t POS, int32_t PAGEWIDTH, int32_t OBJWIDTH);
XYPAIR RELATIVE_POS(const XYPAIR& POS, const XYPAIR& PAGESIZE, const XYPAIR& OBJSIZE);

// ---- Floating point --------------------------------------------------------

int32_t ISNAN(double N);
int32_t ISNAN(float N);
int32_t ISFINITE(double N);
int32_t ISFINITE(float N);
double FUZZYTHRESHOLD(double VALUE, double LOW, double HIGH);

}  // namespace pk
