// Integer and yes/no parsing.
#include "pelikram/text/parsing.h"

#include <gtest/gtest.h>

#include <climits>

namespace pk {
namespace {

// Checks how text becomes an integer, a yes/no value or a word with a number. The functions answer
// -1 for success or yes and 0 for refusal or no. Outputs and defaults start at values that no case
// expects, such as 99, so a failed parse that still stores something shows up. The strict integer
// syntax tested first is also the one SPLIT_STR_INT applies to its number.
struct IntCase {
  const char* text;
  // Nonzero also refuses leading whitespace and needless leading zeros, so "007" passes only when
  // this is 0.
  int32_t strict;
  bool ok;
  // Compared only when ok is true; refused rows hold 0 as filler.
  int32_t value;
};

TEST(ParseInt, LenientAndStrictSyntax) {
  const IntCase cases[] = {
      {"42", 0, true, 42},
      {"-42", 0, true, -42},
      {" \t\n\v\f\r7", 0, true, 7},  // every whitespace byte may lead
      {"7 ", 0, false, 0},             // but none may trail
      {"", 0, false, 0},
      {"   ", 0, false, 0},
      {"-", 0, false, 0},
      {"+5", 0, false, 0},
      {"- 5", 0, false, 0},
      {"12abc", 0, false, 0},
      {"1.5", 0, false, 0},
      {"007", 0, true, 7},  // leading zeros are fine when lenient
      {"-0", 0, true, 0},
      {"0", 1, true, 0},
      {"-0", 1, true, 0},
      {"-17", 1, true, -17},
      {" 5", 1, false, 0},
      {"\t5", 1, false, 0},
      {"+5", 1, false, 0},
      {"-", 1, false, 0},
      {"05", 1, false, 0},
      {"-05", 1, false, 0},
      {"00", 1, false, 0},
      {"0x10", 1, false, 0},
      {"\xB2", 0, false, 0},  // superscript two in Latin-1 is not a digit
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" strict=" << c.strict);
    int32_t value = 12345;
    EXPECT_EQ(PARSE_INT(c.text, &value, c.strict), c.ok ? -1 : 0);
    EXPECT_EQ(value, c.ok ? c.value : 12345);  // untouched on refusal
    // The same text through the form with a default: -99 must come back for each refusal.
    EXPECT_EQ(STR2INT(c.text, -99, c.strict), c.ok ? c.value : -99);
  }
}

TEST(ParseInt, WrapsAroundInThirtyTwoBits) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MIN},
      {"4294967295", -1},
      {"4294967296", 0},
      {"9999999999", 1410065407},  // 9999999999 mod 2^32
      {"-4294967297", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t value = 0;
    EXPECT_EQ(PARSE_INT(c.text, &value, 1), -1);
    // The value is kept modulo 2^32 and read as signed. 2147483648 is 2^31 and becomes INT32_MIN;
    // 9999999999 less twice 4294967296 is 1410065407. Too many digits are therefore no reason for
    // refusal, even in strict mode.
    EXPECT_EQ(value, c.value);
  }
}

TEST(ParseInt, NullTextAndNullResult) {
  EXPECT_EQ(PARSE_INT(nullptr, nullptr, 0), 0);
  EXPECT_EQ(STR2INT(static_cast<const char*>(nullptr), 8), 8);
  EXPECT_EQ(PARSE_INT("12", nullptr, 0), -1);  // checking without storing
  // The literal is in two pieces because "\03" would be read as one octal escape. Length 4 takes
  // in the zero and the 3 behind it.
  EXPECT_EQ(STR2INT(std::string("12\0" "3", 4)), 12);  // a C string ends at zero
}

TEST(Str2Bool, WordsNumbersAndDefault) {
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"yes", -1}, {"TRUE", -1}, {"  On  ", -1}, {"YeS", -1},
      {"no", 0},   {"False", 0}, {" OFF", 0},    {"1", -1},
      {"-3", -1},  {"0", 0},     {" 000 ", 0},   {"\t1", -1},
      {"", 7},     {"    ", 7},  {"maybe", 7},   {"y", 7},
      {"1x", 7},   {"\tyes", 7},  // only spaces are trimmed before the words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    // The default 7 differs from both -1 and 0, so it shows that the text was not understood.
    // Numbers may follow a tab, as in "\t1", but words may not.
    EXPECT_EQ(STR2BOOL(c.text, 7), c.expected);
  }
}

TEST(SplitStrInt, LettersThenStrictNumber) {
  const struct {
    const char* text;
    int32_t ok;
    const char* action;
    int32_t arg;
  } cases[] = {
      {"a1", -1, "a", 1},
      {"abcd-12", -1, "abcd", -12},
      {"map0", -1, "map", 0},
      {"abcde1", 0, "abcd", 99},  // the fifth letter spoils the number
      {"ab01", 0, "ab", 99},      // leading zero
      {"ab", 0, "ab", 99},        // no number
      {"ab 1", 0, "ab", 99},
      {"12", 0, "(untouched)", 99},
      {"", 0, "(untouched)", 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string action = "(untouched)";
    int32_t arg = 99;
    // At most four letters go to action and the rest must be a strict number: "abcde1" leaves
    // "e1", which fails. The letters are stored even then, while arg keeps its 99. Text without a
    // leading letter leaves both alone.
    EXPECT_EQ(SPLIT_STR_INT(c.text, action, arg), c.ok);
    EXPECT_EQ(action, c.action);
    EXPECT_EQ(arg, c.arg);
  }
  std::string action;
  int32_t arg = 0;
  EXPECT_EQ(SPLIT_STR_INT(nullptr, action, arg), 0);
}

}  // namespace
}  // namespace pk
