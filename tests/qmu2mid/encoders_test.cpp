// The big-endian and variable-length number encoders of the MIDI writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmu2mid/qmu2mid.h"

namespace {

// Checks how numbers become MIDI bytes, from tables of values and the exact bytes expected. The
// encoders leave their results in shared buffers: SETBIGVAL and SETVARVAL both fill BIGNUM, and
// SETSMALLVAL fills SMALLNUM. Each result must therefore be read before the next call that uses
// the same buffer.
std::vector<int> big() { return {pk::BIGNUM[0], pk::BIGNUM[1], pk::BIGNUM[2], pk::BIGNUM[3]}; }

TEST(Encoders, BigAndSmallNumbersAreBigEndian) {
  struct Case {
    int32_t value;
    std::vector<int> big;
    std::vector<int> small;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0}, {0, 0}},
      {0x25, {0, 0, 0, 0x25}, {0, 0x25}},
      {0x12345678, {0x12, 0x34, 0x56, 0x78}, {0x56, 0x78}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}},
      {INT32_MIN, {0x80, 0, 0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    pk::SETBIGVAL(c.value);
    EXPECT_EQ(big(), c.big) << c.value;
    // The small form keeps the low 16 bits and drops the rest without complaint, so 0x12345678
    // gives 56 78 and INT32_MIN gives 0 0.
    pk::SETSMALLVAL(c.value);
    EXPECT_EQ((std::vector<int>{pk::SMALLNUM[0], pk::SMALLNUM[1]}), c.small) << c.value;
  }
}

// The examples of the Standard MIDI File description, one per boundary.
TEST(Encoders, VariableLengthQuantities) {
  struct Case {
    int32_t value;
    std::vector<int> encoded;
  };
  // Each byte carries seven bits, and all but the last have the high bit set: 0x80 is 1 * 128 + 0,
  // hence 81 00.
  const Case cases[] = {
      {0, {0x00}},
      {0x40, {0x40}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x2000, {0xC0, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x100000, {0xC0, 0x80, 0x00}},
      {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0x08000000, {0xC0, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    pk::SETBIGVAL(-1);  // stale bytes must not matter
    int32_t n = pk::SETVARVAL(c.value);
    // Fatal on a mismatch, because n decides how much of BIGNUM is read next.
    ASSERT_EQ(n, static_cast<int32_t>(c.encoded.size())) << c.value;
    std::vector<int> got(pk::BIGNUM, pk::BIGNUM + n);
    EXPECT_EQ(got, c.encoded) << c.value;
  }
}

// Values without a 4-byte encoding are a caller's bug: reported, clamped,
// never written past the buffer.
TEST(Encoders, VariableLengthOutOfRangeIsReportedAndClamped) {
  struct Case {
    int32_t value;
    std::vector<int> encoded;
  };
  // Too large a value becomes 0x0FFFFFFF, and a negative one becomes 0 in a single byte.
  const Case cases[] = {
      {0x10000000, {0xFF, 0xFF, 0xFF, 0x7F}},
      {INT32_MAX, {0xFF, 0xFF, 0xFF, 0x7F}},
      {-1, {0x00}},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    int32_t n = pk::SETVARVAL(c.value);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("SETVARVAL: " + std::to_string(c.value) + " does not fit"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.rfind("(BUG)", 0), 0u) << printed;
    ASSERT_EQ(n, static_cast<int32_t>(c.encoded.size()));
    EXPECT_EQ(std::vector<int>(pk::BIGNUM, pk::BIGNUM + n), c.encoded);
  }
}

}  // namespace
