// Find and replace, newline normalisation.
#include "pelikram/text/replace.h"

#include <gtest/gtest.h>

#include <vector>

#include "pelikram/text/cstring_glue.h"

namespace pk {
namespace {

// Checks in-place replacement through REPLACESTR, in its fixed-text and callback forms, and the
// two newline converters. REPLACESTR edits the string it is given and returns the number of
// replacements, so the tests compare both. The callback tests pass a Recorder through the untyped
// argument, and record_and_number fills it while the replacement runs.
TEST(ReplaceStr, FixedText) {
  const struct {
    const char* buffer;
    const char* what;
    const char* with;
    // A negative limit means no limit and 0 replaces nothing. With 2, "aaa" has two bytes doubled
    // and the last one kept, giving "aaaaa".
    int32_t maxtimes;
    int32_t caseless;
    const char* result;
    int32_t count;
  } cases[] = {
      {"aaa", "a", "aa", -1, 0, "aaaaaa", 3},  // inserted text is not searched again
      {"aaa", "a", "aa", 2, 0, "aaaaa", 2},
      {"aaa", "a", "b", 0, 0, "aaa", 0},
      {"aaa", "aa", "b", -1, 0, "ba", 1},
      {"abcabc", "bc", "", -1, 0, "aa", 2},
      {"abc", "", "x", -1, 0, "abc", 0},  // an empty needle is never found
      {"", "a", "x", -1, 0, "", 0},
      {"Hello HELLO hello", "hello", "bye", -1, 0, "Hello HELLO bye", 1},
      {"Hello HELLO hello", "hello", "bye", -1, -1, "bye bye bye", 3},
      {"xAx", "a", "ab", -1, 1, "xabx", 1},
      {"a.b.c", ".", "..", -1, 0, "a..b..c", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buffer << " / " << c.what << " / " << c.with);
    // REPLACESTR changes its first argument, so each row works on its own copy.
    std::string buffer = c.buffer;
    EXPECT_EQ(REPLACESTR(buffer, c.what, std::string(c.with), c.maxtimes, c.caseless), c.count);
    EXPECT_EQ(buffer, c.result);
  }
}

TEST(ReplaceStr, ZeroBytesAreOrdinary) {
  // The explicit length keeps the zero bytes; built from the literal alone, the string would end
  // after "a".
  std::string buffer("a\0b\0c", 5);
  EXPECT_EQ(REPLACESTR(buffer, std::string("\0", 1), std::string("--")), 2);
  EXPECT_EQ(buffer, "a--b--c");
}

// Records each match it is given and numbers the replacements.
struct Recorder {
  std::vector<std::string> seen;
};

// The push comes before size() is read, so numbering starts at 1. The cast is unchecked: arg must
// point to a live Recorder.
std::string record_and_number(const std::string& original, void* arg) {
  auto* rec = static_cast<Recorder*>(arg);
  rec->seen.push_back(original);
  return "<" + std::to_string(rec->seen.size()) + ">";
}

TEST(ReplaceStr, CallbackSeesStoredCase) {
  Recorder rec;
  std::string buffer = "Cat cAT dog CAT";
  // The needle is "cat", but the callback receives the bytes found in the buffer.
  EXPECT_EQ(REPLACESTR(buffer, "cat", record_and_number, &rec, -1, 1), 3);
  EXPECT_EQ(buffer, "<1> <2> dog <3>");
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"Cat", "cAT", "CAT"}));
}

TEST(ReplaceStr, CallbackResultContainingNeedleIsNotRescanned) {
  Recorder rec;
  std::string buffer = "<<";
  // "<1>" holds "<" again; scanning it would loop for ever.
  EXPECT_EQ(REPLACESTR(buffer, "<", record_and_number, &rec), 2);
  EXPECT_EQ(buffer, "<1><2>");
}

TEST(ReplaceStr, GetReplacementIgnoresOriginal) {
  std::string with = "xyz";
  EXPECT_EQ(_GET_REPLACEMENT("abc", &with), "xyz");
  EXPECT_EQ(_GET_REPLACEMENT("abc", nullptr), "");
}

TEST(ReplaceStr, NoCallbackReplacesNothing) {
  std::string buffer = "abc";
  // The cast gives the null pointer the callback type, so this call takes the callback form.
  EXPECT_EQ(REPLACESTR(buffer, "b", static_cast<ReplaceFunc>(nullptr), nullptr), 0);
  EXPECT_EQ(buffer, "abc");
}

// CR LF counts as one newline. In "\r\r\n\n" the first CR stays, then the pair and the last LF
// each become one newline.
TEST(NormalizeNewlines, OnlyCrLfAndLf) {
  const struct {
    const char* text;
    const char* newline;
    const char* result;
  } cases[] = {
      {"a\r\nb\nc\rd", "\n", "a\nb\nc\rd"},  // a lone CR stays
      {"a\r\nb\nc\rd", "\r\n", "a\r\nb\r\nc\rd"},
      {"a\r\nb\nc", "<br>", "a<br>b<br>c"},
      {"\r\r\n\n", "\r\n", "\r\r\n\r\n"},
      {"", "\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NORMALIZE_NEWLINES(c.text, c.newline), c.result);
  }
}

// CR LF collapses to a single LF, while LF CR gives two because the CR there starts a newline of
// its own.
TEST(StripCarriageReturns, EveryCrBecomesLf) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"\r\r\n", "\n\n"},
      {"\n\r", "\n\n"},   {"abc", "abc"},   {"", ""},
      {"x\r", "x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The conversion works in place, so the literal is first copied to a writable buffer.
    char buf[32];
    snprintf(buf, sizeof buf, "%s", c.text);
    strip_carriage_returns(buf);
    EXPECT_STREQ(buf, c.result);
  }
  strip_carriage_returns(nullptr);  // nothing to do, no crash
}

}  // namespace
}  // namespace pk
