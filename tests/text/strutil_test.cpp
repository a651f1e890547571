// Filling, filters, searching, chunks and captions.
#include "pelikram/text/strutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <locale>

namespace pk {
namespace {

// Checks the byte-string helpers: padding, character classes, filters, searches, marker chunks and
// captions. Most tests walk a table of inputs and expected results, and no state passes from one
// test to another. Positions count from 1, with 0 for not found, and yes/no results are -1 and 0.
// Strings holding zero bytes are built with an explicit length, since a plain literal would be cut
// at the first one.
TEST(StrPad, FillAndClip) {
  const struct {
    const char* s;
    int32_t size;
    // The direction names the side that loses bytes, for both pad functions: "abcdef" at size 3
    // becomes "def" with CLIPLEFT and "abc" with CLIPRIGHT. When clipping, a negative size acts as
    // 0; with CLIPNONE it leaves the text alone.
    CLIPDIR clip;
    const char* rpad;
    const char* lpad;
  } cases[] = {
      {"ab", 5, CLIPNONE, "ab...", "...ab"},
      {"ab", 5, CLIPRIGHT, "ab...", "...ab"},
      {"abcdef", 3, CLIPNONE, "abcdef", "abcdef"},  // never shortened
      {"abcdef", 3, CLIPLEFT, "def", "def"},
      {"abcdef", 3, CLIPRIGHT, "abc", "abc"},
      {"abc", 3, CLIPLEFT, "abc", "abc"},
      {"", 2, CLIPNONE, "..", ".."},
      {"abc", 0, CLIPRIGHT, "", ""},
      {"abc", -4, CLIPLEFT, "", ""},
      {"abc", -4, CLIPNONE, "abc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " " << c.size << " " << c.clip);
    EXPECT_EQ(RPAD(c.s, ".", c.size, c.clip), c.rpad);
    EXPECT_EQ(LPAD(c.s, ".", c.size, c.clip), c.lpad);
  }
}

TEST(StrPad, FillByteIsFirstOfPadChar) {
  EXPECT_EQ(RPAD("a", "xy", 3, CLIPNONE), "axx");
  EXPECT_EQ(LPAD("a", "", 3, CLIPNONE), "a");  // nothing to fill with
  EXPECT_EQ(RPAD("a", nullptr, 3, CLIPNONE), "a");
  EXPECT_EQ(RPAD(std::string("a\0b", 3), "-", 5, CLIPNONE), std::string("a\0b--", 5));
}

// The text is filled on the left up to 4 bytes, then on the right up to 6, so "ab" gets two spaces
// on each side. Only the second size clips: eight bytes are cut to 6, not to 4.
TEST(StrPad, RlpadCentres) {
  EXPECT_EQ(RLPAD("ab", " ", 4, 6, CLIPNONE), "  ab  ");
  EXPECT_EQ(RLPAD("abcdefgh", " ", 4, 6, CLIPRIGHT), "abcdef");
  EXPECT_EQ(RLPAD("abcdefgh", " ", 4, 6, CLIPLEFT), "cdefgh");
}

// Every byte classified and case-mapped as the classic "C" locale does,
// whatever locale the process runs in; bytes above 127 are none of these.
TEST(StrChars, ClassesAndCaseOfEveryByteFollowTheCLocale) {
  const std::locale& c_locale = std::locale::classic();
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto c = static_cast<unsigned char>(b);
    const char ch = static_cast<char>(b);
    // The expectation for bytes from 128 up is fixed here rather than asked of the locale: no
    // class, and no change of case.
    const bool ascii = b < 128;
    EXPECT_EQ(char_is_letter(c), ascii && std::isalpha(ch, c_locale));
    EXPECT_EQ(char_is_digit(c), ascii && std::isdigit(ch, c_locale));
    EXPECT_EQ(char_is_space(c), ascii && std::isspace(ch, c_locale));
    EXPECT_EQ(char_lower(c), ascii ? static_cast<unsigned char>(std::tolower(ch, c_locale)) : c);
    EXPECT_EQ(char_upper(c), ascii ? static_cast<unsigned char>(std::toupper(ch, c_locale)) : c);
  }
  EXPECT_EQ(trim_spaces("  a b  "), "a b");
  EXPECT_EQ(trim_spaces("\ta "), "\ta");  // only spaces are trimmed
  EXPECT_EQ(trim_spaces("   "), "");
  EXPECT_EQ(trim_spaces("x"), "x");
}

TEST(StrFilters, Transform) {
  EXPECT_EQ(TITLECASE("hELLO wORLD"), "Hello world");
  EXPECT_EQ(TITLECASE(""), "");
  EXPECT_EQ(UNTITLECASE("HELLO"), "hELLO");
  EXPECT_EQ(UCASE("a\xE9z"), "A\xE9Z");  // bytes above 127 keep their case
  // The shift applies to byte values, not to the alphabet, so "z" moves on to "{" instead of
  // wrapping to "a".
  EXPECT_EQ(ROTASCII("abz", 1), "bc{");
  // Sums wrap modulo 256: 0xFF plus 1 is 0x00, and in the next check 0x00 minus 2 is 0xFE.
  EXPECT_EQ(ROTASCII(std::string("\xFF\x00", 2), 1), std::string("\x00\x01", 2));
  EXPECT_EQ(ROTASCII(std::string("\x00\x01", 2), -2), "\xFE\xFF");
  EXPECT_EQ(ROTASCII("a", INT_MIN), "a");  // -2^31 is a multiple of 256
  // 770 modulo 256 is 2, so "a" becomes "c".
  EXPECT_EQ(ROTASCII("a", 256 * 3 + 2), "c");
  // The second argument is a set of bytes, each of which gets a backslash put before it.
  EXPECT_EQ(ESCAPE_STRING("a\"b\\c", "\"\\"), "a\\\"b\\\\c");
  // EXCLUDE and EXCLUSIVE are complements: one drops the bytes in the set, the other keeps only
  // those, both in their original order.
  EXPECT_EQ(EXCLUDE("hello world", "lo"), "he wrd");
  EXPECT_EQ(EXCLUSIVE("hello world", "lo"), "llool");
  EXPECT_EQ(EXCLUDE(std::string("a\0b", 3), std::string("\0", 1)), "ab");
  // The tab, 0x7F and 0xE9 are dropped, while 0x86 and 0xA9 each turn into the three bytes "(C)".
  EXPECT_EQ(SPECIAL_CHAR_SANITIZE("a\tb~\x7F\x86x\xA9\xE9"), "ab~(C)x(C)");
  EXPECT_EQ(SPECIAL_CHAR_SANITIZE("\x1F a !\x7F"), " a !");  // space is the first kept
  // A backslash in the input is not escaped itself. The two in a row in the expected text are that
  // one and the one that opens \x00.
  EXPECT_EQ(escape_unprintable(std::string(" a~\\\0\x1F\x7F\x80\xE9\xFF", 10)),
            " a~\\\\x00\\x1F\\x7F\\x80\\xE9\\xFF");
  // With the flag set, bytes above 127 pass through so UTF-8 text stays readable, but control
  // bytes are still escaped.
  EXPECT_EQ(escape_unprintable("caf\xC3\xA9\n\x7F", true), "caf\xC3\xA9\\x0A\\x7F");
  EXPECT_EQ(escape_unprintable("\x80\xFF", true), "\x80\xFF");  // every high byte is kept
}

TEST(StrSearch, InstrFollowsTheFindRule) {
  EXPECT_EQ(INSTR("abcabc", "bc"), 2);
  // The start position is where the search begins, but the result still counts from the start of
  // the whole string.
  EXPECT_EQ(INSTR(3, "abcabc", "bc"), 5);
  EXPECT_EQ(INSTR(6, "abcabc", "c"), 6);
  EXPECT_EQ(INSTR(7, "abcabc", "c"), 0);  // beyond the end
  EXPECT_EQ(INSTR(0, "abcabc", "a"), 0);  // before the start
  EXPECT_EQ(INSTR("abc", ""), 0);
  EXPECT_EQ(INSTR("", "a"), 0);
  EXPECT_EQ(INSTR(std::string("a\0b", 3), "b"), 3);
}

// After a match the search goes on one byte later, not after the whole match, so "aa" is found in
// "aaa" at 1 and at 2. An nth below 1 finds nothing.
TEST(StrSearch, InstrNthCountsOverlaps) {
  const struct {
    int32_t start;
    const char* s;
    const char* sub;
    int32_t nth;
    int32_t expected;
  } cases[] = {
      {1, "aaa", "aa", 1, 1}, {1, "aaa", "aa", 2, 2}, {1, "aaa", "aa", 3, 0},
      {1, "a,b,c", ",", 2, 4}, {3, "a,b,c", ",", 1, 4}, {1, "a,b,c", ",", 0, 0},
      {1, "a,b,c", ",", -1, 0}, {1, "", ",", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " " << c.sub << " " << c.nth);
    EXPECT_EQ(INSTR_NTH(c.start, c.s, c.sub, c.nth), c.expected);
  }
  EXPECT_EQ(INSTR_NTH("x.y.z", ".", 2), 4);
}

TEST(StrSearch, LengthMatchingStopsAtZeroByte) {
  EXPECT_EQ(LENGTH_MATCHING("abcd", "abxd"), 2);
  EXPECT_EQ(LENGTH_MATCHING("abc", "abcdef"), 3);
  EXPECT_EQ(LENGTH_MATCHING("", "abc"), 0);
  // All four bytes are equal, yet the count is 2 because the zero byte ends the comparison.
  EXPECT_EQ(LENGTH_MATCHING(std::string("ab\0c", 4), std::string("ab\0c", 4)), 2);
}

TEST(StrSearch, SkipOver) {
  const struct {
    const char* text;
    int32_t idx;
    const char* tok;
    // Zero and negative values both mean no limit; 1 stops after a single token.
    int32_t maxskips;
    int32_t skips;
    // The index moves by skips times the token length: two skips of "ab" take it from 1 to 5. An
    // index outside the text comes back unchanged.
    int32_t idx_after;
  } cases[] = {
      {"ababx", 1, "ab", 0, 2, 5},  {"ababx", 1, "ab", -1, 2, 5}, {"ababx", 1, "ab", 1, 1, 3},
      {"ababx", 2, "ab", 0, 0, 2},  {"  x", 1, " ", 0, 2, 3},     {"aaa", 1, "a", 0, 3, 4},
      {"aaa", 4, "a", 0, 0, 4},     {"", 1, "a", 0, 0, 1},        {"aaa", 1, "", -1, 0, 1},
      {"aaa", 9, "a", 0, 0, 9},     {"aaa", -3, "a", 0, 0, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " " << c.idx << " " << c.tok);
    // SKIP_OVER moves the index through a reference, so it needs a variable of its own and not the
    // const table row.
    int32_t idx = c.idx;
    EXPECT_EQ(SKIP_OVER(c.text, idx, c.tok, c.maxskips), c.skips);
    EXPECT_EQ(idx, c.idx_after);
  }
  int32_t idx = 1;
  EXPECT_EQ(SKIP_OVER("aaa", idx, nullptr, 0), 0);  // no token at all
  EXPECT_EQ(idx, 1);
}

TEST(StrSearch, StartsAndEndsWith) {
  EXPECT_EQ(STARTS_WITH("foobar", "foo"), -1);
  EXPECT_EQ(STARTS_WITH("foobar", ""), -1);
  EXPECT_EQ(STARTS_WITH("fo", "foo"), 0);
  EXPECT_EQ(STARTS_WITH("xfoo", "foo"), 0);
  EXPECT_EQ(ENDS_WITH("foobar", "bar"), -1);
  EXPECT_EQ(ENDS_WITH("foobar", ""), -1);
  EXPECT_EQ(ENDS_WITH("ar", "bar"), 0);
  EXPECT_EQ(ENDS_WITH("x_debug.txt", "_debug.txt"), -1);
}

// Only the byte before a match is checked, so "foo" is found at the front of "foobar". An excluded
// word rules out matches where that word begins: in "foobar foo" position 1 is skipped and 8 is
// returned.
TEST(StrWordBoundary, StartOfWordOnly) {
  const struct {
    const char* haystack;
    const char* needle;
    const char* exclude;
    int32_t expected;
  } cases[] = {
      {"foobar", "foo", "", 1},
      {"afoo", "foo", "", 0},
      {"a foo", "foo", "", 3},
      {"a_foo", "foo", "", 3},  // underscore is not a word character
      {"1foo", "foo", "", 0},
      {"foobar foo", "foo", "foobar", 8},
      {"foobar", "foo", "foobar", 0},
      {"foobar", "foobar", "foo", 1},  // the needle begins with the excluded word
      {"x -y", "-y", "", 0},           // a needle not starting alphanumeric never matches
      {"abc", "", "", 0},
      {"ab", "abc", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.haystack << " / " << c.needle << " / " << c.exclude);
    EXPECT_EQ(FIND_ON_WORD_BOUNDARY_EXCLUDING(c.haystack, c.needle, c.exclude), c.expected);
    // An empty exclusion rules out nothing, so the plain search must agree. Other rows are left
    // out because their result may depend on the exclusion.
    if (!*c.exclude) {
      EXPECT_EQ(FIND_ON_WORD_BOUNDARY(c.haystack, c.needle), c.expected);
    }
  }
}

TEST(StrChunks, ExtractBetweenMarkers) {
  const struct {
    const char* haystack;
    const char* start;
    const char* end;
    const char* chunk;
    int32_t success;
    // Position of the first byte after the start marker: in "x[[one]]" the marker takes 2 and 3,
    // so this is 4. It is 0 on failure.
    int32_t foundat;
  } cases[] = {
      {"a<b>c", "<", ">", "b", -1, 3},
      {"a<>c", "<", ">", "", -1, 3},  // adjacent markers
      {"x[[one]]y[[two]]", "[[", "]]", "one", -1, 4},
      {"a<bc", "<", ">", "", 0, 0},
      {"abc>", "<", ">", "", 0, 0},
      {"a>b<c", "<", ">", "", 0, 0},  // the end marker must follow the start marker
      {"a<b", "<", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.haystack);
    // 5 is not an expected value of either output, so a call that left one unset would fail the
    // checks, also in the rows where no chunk is found.
    int32_t success = 5, foundat = 5;
    EXPECT_EQ(EXTRACT_STRING_CHUNK(c.haystack, c.start, c.end, success, foundat), c.chunk);
    EXPECT_EQ(success, c.success);
    EXPECT_EQ(foundat, c.foundat);
  }
}

TEST(StrChunks, ReplaceKeepsMarkersAndFirstPairOnly) {
  const struct {
    const char* haystack;
    const char* result;
    int32_t success;
  } cases[] = {
      {"a<b>c<d>", "a<NEW>c<d>", -1},
      {"<>", "<NEW>", -1},
      {"a<b", "a<b", 0},
      {"ab>", "ab>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.haystack);
    // Preset to a value that is neither -1 nor 0, to show that the flag is written even when the
    // haystack comes back unchanged.
    int32_t success = 5;
    EXPECT_EQ(REPLACE_STRING_CHUNK(c.haystack, "<", ">", "NEW", success), c.result);
    EXPECT_EQ(success, c.success);
  }
}

TEST(StrCaptions, DefaultsAndSigns) {
  EXPECT_EQ(SIGN_STRING(-5, "neg", "zero", "pos"), "neg");
  EXPECT_EQ(SIGN_STRING(0, "neg", "zero", "pos"), "zero");
  EXPECT_EQ(SIGN_STRING(INT_MAX, "neg", "zero", "pos"), "pos");
  EXPECT_EQ(ZERO_DEFAULT(0, "none"), "none");
  EXPECT_EQ(ZERO_DEFAULT(-12, "none"), "-12");
  // The last argument is the value that stands for "default"; with -1 there, 0 is printed as an
  // ordinary number.
  EXPECT_EQ(DEFAULTINT(-1, "default", -1), "default");
  EXPECT_EQ(DEFAULTINT(0, "default", -1), "0");
  EXPECT_EQ(DEFAULTINT(INT_MIN, "d", 0), "-2147483648");
  EXPECT_EQ(BLANK_DEFAULT("", "(blank)"), "(blank)");
  EXPECT_EQ(BLANK_DEFAULT("x", "(blank)"), "x");
}

TEST(StrCaptions, ArrayLookupsHonourBounds) {
  // The first argument is the lower bound, so these names have indexes -1 to 1 and the C strings
  // below have 1 and 2. The differing ranges make one index valid for one array and invalid for
  // the other.
  RArray<std::string> names(-1, {"minus", "zero", "one"});
  RArray<const char*> znames(1, {"first", nullptr});
  const struct {
    int32_t index;
    const char* caption_or_int;
    const char* safe;
    const char* safez;
  } cases[] = {
      {-2, "-2", "Invalid thing -2", "Invalid thing -2"},
      {-1, "minus", "minus", "Invalid thing -1"},
      {0, "zero", "zero", "Invalid thing 0"},
      {1, "one", "one", "first"},
      {2, "2", "Invalid thing 2", ""},  // a null C string reads as empty
      {3, "3", "Invalid thing 3", "Invalid thing 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // Out of bounds, this one falls back to the bare number, while the two safe forms build an
    // "Invalid" text from the description and the index.
    EXPECT_EQ(CAPTION_OR_INT(names, c.index), c.caption_or_int);
    EXPECT_EQ(SAFE_CAPTION(names, c.index, "thing"), c.safe);
    EXPECT_EQ(SAFE_CAPTIONZ(znames, c.index, "thing"), c.safez);
  }
  // An array that was never given bounds has no valid index, so even 0 gets the fallback text.
  RArray<std::string> unallocated;
  EXPECT_EQ(SAFE_CAPTION(unallocated, 0, "x"), "Invalid x 0");
}

}  // namespace
}  // namespace pk
