// UTF-8 validation and decoding, wide text, Latin-1 and the locale.
#include "pelikram/text/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "pelikram/text/compose_table.h"

namespace pk {
namespace {

// The buffers returned by utf8_decode and utf8_encode are released with free, not delete. Holding
// them in these pointers also releases them when a failed ASSERT leaves a test early.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using WidePtr = std::unique_ptr<char16_t, FreeDeleter>;
using BytePtr = std::unique_ptr<char, FreeDeleter>;

// Only the bytes before the first zero are decoded, since the text is passed as a C string. A
// failed decode is recorded and gives an empty string, so the calling test carries on.
std::u16string decode(const std::string& s, int32_t* length = nullptr) {
  WidePtr w(utf8_decode(s.c_str(), length));
  EXPECT_NE(w, nullptr) << "decoding " << s;
  return w ? std::u16string(w.get()) : u"";
}

// ---- The exhaustive check against Python's strict decoder ----------------

// One section of the expectation file: the expected utf8_length of every
// byte string whose first length-1 bytes lie in a listed prefix range.
struct Section {
  // Number of bytes in each string of the section, the varying last byte included.
  int length = 0;
  // Each row holds 256 results, indexed by the last byte of the string.
  std::vector<std::vector<int>> rows;
  // Both ends are included. A prefix is the leading bytes read as one number, first byte highest,
  // and many prefixes can share a row.
  struct Range {
    uint32_t first, last;
    size_t row;
  };
  std::vector<Range> ranges;
};

// Undoes the run-length form value*count: "1*128 -2*128" would become 128 ones followed by 128
// times -2.
std::vector<int> parse_row(std::istringstream& in) {
  std::vector<int> row;
  std::string run;
  while (in >> run) {
    size_t star = run.find('*');
    int value = std::stoi(run.substr(0, star));
    int count = std::stoi(run.substr(star + 1));
    row.insert(row.end(), static_cast<size_t>(count), value);
  }
  return row;
}

// Reads the file line by line: L opens a section, and R and P add a row or a prefix range to the
// latest one, so an L must come before them. Lines with another tag, or none, are ignored. If the
// file cannot be opened the result is empty, and the caller stops at its check of the section
// count.
std::vector<Section> load_expectations() {
  std::ifstream file(PK_SOURCE_DIR "/tests/text/fixtures/utf8_expectations.txt");
  EXPECT_TRUE(file.good());
  std::vector<Section> sections;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "L") {
      sections.emplace_back();
      in >> sections.back().length;
    } else if (tag == "R") {
      size_t id;
      in >> id;
      // Rows must be numbered 0, 1, 2 and so on, because a range uses this number as an index into
      // them.
      EXPECT_EQ(id, sections.back().rows.size());
      sections.back().rows.push_back(parse_row(in));
      EXPECT_EQ(sections.back().rows.back().size(), 256u);
    } else if (tag == "P") {
      // Prefixes are written in hexadecimal and the row number in decimal, so the base has to be
      // switched back in between.
      Section::Range r;
      in >> std::hex >> r.first >> r.last >> std::dec >> r.row;
      sections.back().ranges.push_back(r);
    }
  }
  return sections;
}

// Checks utf8_length and utf8_decode on one byte string; returns false and
// describes the first mismatch in `why`.
bool agrees(const std::string& bytes, int expected, std::string* why) {
  int32_t got = utf8_length(bytes.c_str());
  // A failed decode must leave the count alone, so -7 has to survive exactly when the expected
  // result is negative.
  int32_t count = -7;
  WidePtr w(utf8_decode(bytes.c_str(), &count));
  bool ok = got == expected && (w != nullptr) == (expected >= 0) &&
            (expected < 0 ? count == -7 : count == expected);
  // A lone four-byte character decodes to "?".
  if (ok && expected == 1 && bytes.size() == 4 && bytes.find('\0') == std::string::npos)
    ok = w.get()[0] == u'?' && w.get()[1] == 0;
  if (!ok) {
    std::ostringstream msg;
    // The loop variable is unsigned because a negative char would print as ffffffe9 instead of e9.
    for (unsigned char c : bytes) msg << std::hex << int(c) << ' ';
    msg << std::dec << "expected " << expected << " got " << got << " count " << count;
    *why = msg.str();
  }
  return ok;
}

TEST(Utf8Automaton, AgreesWithStrictDecoderOnEveryShortSequence) {
  std::vector<Section> sections = load_expectations();
  ASSERT_EQ(sections.size(), 4u);
  // Mismatches are counted and only the first is described. An EXPECT for each string could print
  // millions of failures.
  size_t checked = 0, mismatches = 0;
  std::string first_mismatch;
  for (const Section& sec : sections) {
    for (const Section::Range& r : sec.ranges) {
      ASSERT_LT(r.row, sec.rows.size());
      // The 64-bit counter can pass any 32-bit last value. A 32-bit one would wrap to 0 after
      // 0xFFFFFFFF and never end the loop.
      for (uint64_t prefix = r.first; prefix <= r.last; ++prefix) {
        std::string bytes(static_cast<size_t>(sec.length), '\0');
        // Spreads the prefix over the leading bytes, highest first: with length 3 and prefix
        // 0xE282 the shifts are 8 and 0, giving E2 and then 82. With length 1 there is no prefix
        // byte.
        for (int i = 0; i < sec.length - 1; ++i)
          bytes[static_cast<size_t>(i)] = static_cast<char>(prefix >> (8 * (sec.length - 2 - i)));
        for (int last = 0; last < 256; ++last) {
          bytes.back() = static_cast<char>(last);
          std::string why;
          // The increment runs only when agrees returned false, and it yields 0 only once, so the
          // first description is kept.
          if (!agrees(bytes, sec.rows[r.row][static_cast<size_t>(last)], &why) &&
              mismatches++ == 0)
            first_mismatch = why;
          // The total is checked at the end, so a range absent from the file fails the test
          // instead of passing unnoticed.
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "first: " << first_mismatch;
  // Every 1-3 byte string plus the 16384 unfinished 3-byte characters.
  EXPECT_EQ(checked, 256u + 65536u + 16777216u + 16384u * 256u);
}

// ---- Lengths and decoding --------------------------------------------------

TEST(Utf8Length, CountsAndNegativeResults) {
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},
      {"\xC3", -1},                  // ends inside a character
      {"A\xFF", -3},                 // one character before the invalid byte
      {"\xFF", -2},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4},
      {"ab\xE2\x82", -1},
      {"ab\xE2\x82" "c", -4},        // two complete characters before the break
      {"\xC0\x80", -2},              // overlong
      {"\xED\xA0\x80", -2},          // surrogate
      {"\xF4\x90\x80\x80", -2},      // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", 1},       // U+10FFFF itself
      {"\x80", -2},                  // stray continuation byte
      // Runs of ASCII, eight bytes and more, inside and after characters.
      {"\xC3" "abcdefgh", -2},        // a lead byte cut short by a run
      {"\xE2\x82" "abcdefghij", -2},
      {"abcdefghijklmnop\xFF", -18},
      {"\xC3\xA9" "abcdefgh\xC3\xA9" "abcdefgh" "\xFF", -20},
      {"abcdefghi\xC3", -1},
      {"\x80" "abcdefg", -2},          // a stray byte at either end of eight
      {"abcdefg" "\x80", -9},
      {"abcdefg\xC3\xA9" "bcdefgh", 15},  // a continuation byte first of the next eight
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8_length(c.text), c.expected);
  }
  EXPECT_EQ(utf8_length(nullptr), 0);
}

TEST(Utf8Decode, RejectsInvalidAndLeavesLengthAlone) {
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ab\xC3"}) {
    SCOPED_TRACE(bad);
    // An arbitrary value that the failing call must not overwrite.
    int32_t length = 1234;
    EXPECT_EQ(utf8_decode(bad, &length), nullptr);
    EXPECT_EQ(length, 1234);
  }
}

TEST(Utf8Decode, ValuesAndLength) {
  int32_t length = -1;
  // The length counts characters, not bytes: eleven bytes give five. The four-byte character does
  // not fit one 16-bit unit and becomes a single "?".
  EXPECT_EQ(decode("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", &length), u"A\u00E9\u20AC?z");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(decode("", &length), u"");
  EXPECT_EQ(length, 0);
  // Set away from 0 so that the check below proves the call stored the length.
  length = 9;
  WidePtr null_input(utf8_decode(nullptr, &length));
  ASSERT_NE(null_input, nullptr);
  EXPECT_EQ(null_input.get()[0], 0);
  EXPECT_EQ(length, 0);
}

TEST(Utf8Encode, EveryBmpCharacterRoundTrips) {
  // Starts at 1 because character 0 encodes to a zero byte, which would read back as an empty
  // string.
  for (uint32_t ch = 1; ch <= 0xFFFF; ++ch) {
    if (ch >= 0xD800 && ch <= 0xDFFF) continue;  // not valid UTF-8 once encoded
    // Three bytes at most are written here, so the zeros left in the buffer terminate the string
    // for decode.
    unsigned char buf[5] = {};
    int32_t n = utf8_encode_char(buf, ch);
    ASSERT_EQ(n, utf8_charlen(ch));
    std::u16string back = decode(reinterpret_cast<char*>(buf));
    ASSERT_EQ(back.size(), 1u) << ch;
    ASSERT_EQ(back[0], ch);
  }
}

TEST(Utf8Encode, CharLengthsAndLimits) {
  const struct {
    // The rows sit on both sides of each change in length. The surrogate 0xD800 is encoded
    // although the decoder rejects the result, and values above 0x10FFFF produce no bytes.
    uint32_t ch;
    const char* bytes;
  } cases[] = {
      {0x41, "A"},           {0x7F, "\x7F"},           {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},   {0x800, "\xE0\xA0\x80"},  {0xD800, "\xED\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0x110000, ""},   {0xFFFFFFFF, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    unsigned char buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    int32_t n = utf8_encode_char(buf, c.ch);
    EXPECT_EQ(n, utf8_charlen(c.ch));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)), c.bytes);
    // With n at 4 the buffer is full and buf[4] would lie outside it.
    if (n < 4) {
      EXPECT_EQ(buf[n], 0xAA);  // nothing written beyond the character
    }
  }
}

TEST(Utf8Encode, BufferAndLength) {
  const char16_t text[] = u"A\u00E9\u20AC\xD83D";  // a lone surrogate unit
  int32_t length = 0;
  BytePtr out(utf8_encode(text, 4, &length));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out.get()), "A\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD");
  EXPECT_EQ(length, 10);  // nine bytes and the terminating zero
  for (int32_t len : {0, -5}) {
    BytePtr empty(utf8_encode(text, len, &length));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty.get()[0], 0);
    EXPECT_EQ(length, 1);
  }
  BytePtr partial(utf8_encode(text, 2, nullptr));
  EXPECT_EQ(std::string(partial.get()), "A\xC3\xA9");
  BytePtr one(utf8_encode(text + 1, 1, &length));
  EXPECT_EQ(std::string(one.get()), "\xC3\xA9");
  EXPECT_EQ(length, 3);
  BytePtr none(utf8_encode(nullptr, 4, &length));  // no input: empty, whatever the count
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none.get()[0], 0);
  EXPECT_EQ(length, 1);
}

TEST(Utf8Walk, CharnumAndOffset) {
  const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // offsets 0 1 3 6 10
  const int32_t starts[] = {0, 1, 3, 6, 10, 11};
  for (int32_t n = 0; n < 6; ++n) EXPECT_EQ(utf8_offset(text, n), starts[n]) << n;
  const struct {
    int32_t offset, charnum;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {6, 3}, {7, 4}, {10, 4}, {11, 5}};
  for (const auto& c : cases) EXPECT_EQ(utf8_charnum(text, c.offset), c.charnum) << c.offset;
  // Beyond the end both stop at the terminating zero.
  EXPECT_EQ(utf8_offset(text, 50), 11);
  EXPECT_EQ(utf8_charnum(text, 50), 5);
  EXPECT_EQ(utf8_offset("\xC3", 5), 1);  // a cut-off lead byte does not swallow the zero
  EXPECT_EQ(utf8_charnum("\xE2\x82", 9), 1);
  EXPECT_EQ(utf8_offset("abc", -2), 0);
  // A character ends where its continuation bytes do.
  EXPECT_EQ(utf8_offset("\xE2\x82z!", 1), 2);
  EXPECT_EQ(utf8_offset("\xF0\x9F\x98z!", 1), 3);
  EXPECT_EQ(utf8_charnum("\xE2\x82z!", 3), 2);
  // The last ASCII byte is a character of its own, whatever follows it.
  EXPECT_EQ(utf8_offset("\x7F\xBF!", 1), 1);
  EXPECT_EQ(utf8_charnum("\x7F\xBF!", 2), 2);
  EXPECT_EQ(utf8_offset(nullptr, 3), 0);
  EXPECT_EQ(utf8_charnum(nullptr, 3), 0);
}

// ---- Composition and Latin-1 ----------------------------------------------

TEST(ComposeTable, ShapeOfGeneratedTable) {
  ASSERT_EQ(COMPOSE_TABLE_SIZE, 328);
  const std::set<uint16_t> marks = {0x300, 0x301, 0x302, 0x303, 0x304, 0x306,
                                    0x307, 0x308, 0x30A, 0x30B, 0x30C, 0x30F,
                                    0x311, 0x31B, 0x326, 0x327, 0x328};
  std::set<uint16_t> seen;
  for (int32_t i = 0; i < COMPOSE_TABLE_SIZE; ++i) {
    const ComposePair& e = COMPOSE_TABLE[i];
    seen.insert(e.mark);
    EXPECT_LT(e.composed, 0x500);
    if (i > 0) {
      const ComposePair& prev = COMPOSE_TABLE[i - 1];
      // The strict order by base and then mark also rules out a pair listed twice.
      EXPECT_TRUE(prev.base < e.base || (prev.base == e.base && prev.mark < e.mark)) << i;
    }
    EXPECT_EQ(compose_unicode_pair(e.base, e.mark), e.composed);  // the search finds each
  }
  EXPECT_EQ(seen, marks);
  // A mark can itself be the base of a pair.
  EXPECT_EQ(compose_unicode_pair(0x308, 0x301), 0x344);
  EXPECT_EQ(compose_unicode_pair(u'e', 0x301), 0xE9);
  // 0 means that the pair has no composed form.
  EXPECT_EQ(compose_unicode_pair(u'q', 0x301), 0);
  EXPECT_EQ(compose_unicode_pair(0, 0), 0);
  EXPECT_EQ(compose_unicode_pair(0xFFFF, 0xFFFF), 0);
}

TEST(WstringToLatin1, ComposesAndLimits) {
  const struct {
    const char16_t* input;
    int32_t outsize;
    const char* output;
    int32_t written;
  } cases[] = {
      {u"e\u0301", 10, "\xE9", 1},
      {u"A\u0304", 10, "?", 1},  // composes to U+0100, outside Latin-1
      {u"\u20AC", 10, "?", 1},
      {u"a\u0308\u0301", 10, "\xE4?", 2},  // one level only: the second mark stays alone
      {u"abcde", 4, "abc", 3},
      {u"abcde", 1, "", 0},
      {u"", 10, "", 0},
      {u"\u00FF\u0100", 10, "\xFF?", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    char out[16];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(wstring_to_latin1(c.input, out, c.outsize), c.written);
    EXPECT_EQ(std::string(out), c.output);
    EXPECT_EQ(out[c.written + 1], 'X');  // nothing beyond the terminating zero
  }
  char untouched = 'X';
  EXPECT_EQ(wstring_to_latin1(u"abc", &untouched, 0), 0);
  EXPECT_EQ(wstring_to_latin1(u"abc", &untouched, -1), 0);
  EXPECT_EQ(untouched, 'X');
  EXPECT_EQ(wstring_to_latin1(u"abc", nullptr, 8), 0);
}

TEST(PartiallyNormalise, OneLevelAndLimits) {
  char16_t out[8];
  EXPECT_EQ(partially_normalise_unicode(u"e\u0301x\u0308\u0301", out, 8), 3);
  EXPECT_EQ(std::u16string(out), u"\u00E9x\u0344");
  EXPECT_EQ(partially_normalise_unicode(u"A\u0308\u0304", out, 8), 2);
  EXPECT_EQ(std::u16string(out), u"\u00C4\u0304");  // U+01DE is not formed
  EXPECT_EQ(partially_normalise_unicode(u"abcdef", out, 3), 2);
  EXPECT_EQ(std::u16string(out), u"ab");
  out[0] = u'Z';
  out[1] = u'Z';
  EXPECT_EQ(partially_normalise_unicode(u"abc", out, 1), 0);  // room for the zero only
  EXPECT_EQ(out[0], u'\0');
  EXPECT_EQ(out[1], u'Z');
  out[0] = u'Z';
  EXPECT_EQ(partially_normalise_unicode(u"abc", out, 0), 0);
  EXPECT_EQ(out[0], u'Z');
  EXPECT_EQ(partially_normalise_unicode(u"abc", nullptr, 8), 0);
  EXPECT_EQ(partially_normalise_unicode(nullptr, out, 8), 0);
  EXPECT_EQ(out[0], u'\0');
}

TEST(Latin1, Utf8ToLatin1) {
  // Zero bytes are joined on as strings, because a std::string made from a bare literal would end
  // at the first one.
  const std::string z(1, '\0');
  const struct {
    std::string input;
    std::string output;
    bool invalid;  // reported and given back unchanged
  } cases[] = {
      {"", "", false},
      {"plain", "plain", false},
      {"caf\xC3\xA9", "caf\xE9", false},
      {"e\xCC\x81", "\xE9", false},          // e + combining acute
      {"\xE2\x82\xAC", "?", false},          // euro sign
      {"A\xCC\x84", "?", false},              // composes outside Latin-1
      {"\xF0\x9F\x98\x80!", "?!", false},
      {"caf\xE9", "caf\xE9", true},           // already Latin-1
      // Zero bytes are characters too, not the end of the text.
      {"caf\xC3\xA9" + z + "x\xC3\xA9" + z, "caf\xE9" + z + "x\xE9" + z, false},
      {z + z, z + z, false},
      {"\xC3\xA9" + z + "\xE9", "\xC3\xA9" + z + "\xE9", true},  // invalid after the zero
      {"\xC3" + z + "\xA9", "\xC3" + z + "\xA9", true},  // a zero cannot sit inside a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The output is captured for valid rows as well, where it has to stay empty.
    testing::internal::CaptureStdout();
    EXPECT_EQ(UTF8_TO_LATIN1(c.input), c.output);
    std::string log = testing::internal::GetCapturedStdout();
    std::string shown = c.input;  // zero bytes are left out of the report line
    shown.erase(std::remove(shown.begin(), shown.end(), '\0'), shown.end());
    EXPECT_EQ(log, c.invalid ? "utf8_length(" + shown + ") failed\n" : "");
  }
}

TEST(Latin1, Latin1ToUtf8) {
  EXPECT_EQ(LATIN1_TO_UTF8("\xE9"), "\xC3\xA9");
  // Bytes below 0x80 stay single and the rest take two, so five bytes become seven.
  EXPECT_EQ(LATIN1_TO_UTF8(std::string("a\0\x7F\x80\xFF", 5)),
            std::string("a\0\x7F\xC2\x80\xC3\xBF", 7));
  // Latin-1 holds no combining marks, so nothing merges on the way back and all 256 bytes can
  // return unchanged.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(UTF8_TO_LATIN1(LATIN1_TO_UTF8(all)), all);  // every byte survives the trip
}

// Sets LC_CTYPE for one test and restores it.
class CtypeLocale {
 public:
  // The name is copied into a string before the locale changes, because a later setlocale call may
  // overwrite the text behind the returned pointer.
  explicit CtypeLocale(const char* name) : saved_(setlocale(LC_CTYPE, nullptr)) {
    ok_ = setlocale(LC_CTYPE, name) != nullptr;
  }
  // Runs on every way out of the scope, including a skipped test, so the locale does not leak into
  // other tests.
  ~CtypeLocale() { setlocale(LC_CTYPE, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

TEST(Utf8ToMbs, FollowsTheLocale) {
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC";
  {
    CtypeLocale utf8("C.UTF-8");
    if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(UTF8_TO_MBS(text), text);
    const std::string with_zero = text + std::string(1, '\0') + text;
    EXPECT_EQ(UTF8_TO_MBS(with_zero), with_zero);
  }
  {
    CtypeLocale c("C");
    EXPECT_EQ(UTF8_TO_MBS("plain"), "plain");
    EXPECT_EQ(UTF8_TO_MBS(text), text);  // not representable: unchanged
    // Above U+FFFF the wide text holds "?", which the locale can represent.
    EXPECT_EQ(UTF8_TO_MBS("smile \xF0\x9F\x98\x80"), "smile ?");
    // An empty piece before a zero byte is converted too (to nothing).
    EXPECT_EQ(UTF8_TO_MBS(std::string("\0smile \xF0\x9F\x98\x80", 11)),
              std::string("\0smile ?", 8));
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(UTF8_TO_MBS("bad\xFF"), "bad\xFF");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "utf8_decode failed\n");
}

}  // namespace
}  // namespace pk
