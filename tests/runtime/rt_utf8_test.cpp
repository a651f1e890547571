// The UTF-8 codec: replacement of ill-formed input by U+FFFD, checked
// against the Unicode Standard's examples and against a second decoder
// written straight from the table of well-formed byte sequences; and the
// encoding-aware text files that read and write through it.
#include "pelikram/runtime/rt_utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pelikram/runtime/rt_file.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

constexpr uint32_t R = UNICODE_REPLACEMENT;

std::u32string decode(const std::string& bytes) {
  std::u32string out;
  Utf8Decoder d;
  uint32_t c;
  for (size_t i = 0; i < bytes.size(); ++i) {
    switch (d.feed(static_cast<unsigned char>(bytes[i]), &c)) {
      case Utf8Decoder::MORE: break;
      case Utf8Decoder::CHAR: out += static_cast<char32_t>(c); break;
      case Utf8Decoder::AGAIN:
        out += static_cast<char32_t>(c);
        --i;
        break;
    }
  }
  if (d.finish(&c)) out += static_cast<char32_t>(c);
  return out;
}

TEST(Utf8Replacement, MaximalSubpartsBecomeOneReplacementEach) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u32string chars;
  } cases[] = {
      {"valid", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'a', 0xE9, 0x20AC, 0x1F600}},
      {"overlong two bytes", "\xC0\x80", {R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"never a lead byte", "\xF7\xBF\xBF\xBF", {R, R, R, R}},
      {"stray continuation", "a\x80z", {U'a', R, U'z'}},
      {"cut by the end", "ok\xE2\x82", {U'o', U'k', R}},
      {"cut by the next character", "\xE2\x82z\xF0\x9F\x98", {R, U'z', R}},
      // The Unicode Standard's own example of the practice.
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {U'a', R, R, R, U'b', R, U'c', R, R, U'd'}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.chars) << c.name;
}

// A second decoder, written from the table of well-formed byte sequences
// rather than from the automaton: at each position take the longest prefix
// of a well-formed sequence; a complete one is a character, anything else
// one U+FFFD for its bytes (at least one).
std::u32string reference_decode(const std::string& s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned b0 = p[i];
    int need = 0;
    unsigned lo = 0x80, hi = 0xBF, mask = 0;
    if (b0 < 0x80) {
      out += static_cast<char32_t>(b0);
      ++i;
      continue;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1, mask = 0x1F;
    if (b0 >= 0xE0 && b0 <= 0xEF) need = 2, mask = 0x0F;
    if (b0 >= 0xF0 && b0 <= 0xF4) need = 3, mask = 0x07;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    size_t len = 1;
    uint32_t cp = b0 & mask;
    bool complete = need > 0;
    for (int k = 0; k < need; ++k, lo = 0x80, hi = 0xBF) {
      if (i + len >= n || p[i + len] < lo || p[i + len] > hi) {
        complete = false;
        break;
      }
      cp = cp << 6 | (p[i + len] & 0x3F);
      ++len;
    }
    out += complete ? static_cast<char32_t>(cp) : static_cast<char32_t>(R);
    i += len;
  }
  return out;
}

// Every string of up to four bytes over the bytes where the rules change.
TEST(Utf8Replacement, AgreesWithTheTableOfWellFormedSequences) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  const size_t k = sizeof edges;
  int mismatches = 0;
  for (int len = 1; len <= 4; ++len) {
    size_t total = 1;
    for (int i = 0; i < len; ++i) total *= k;
    std::string s(static_cast<size_t>(len), '\0');
    for (size_t code = 0; code < total && mismatches < 5; ++code) {
      for (size_t i = 0, c = code; i < s.size(); ++i, c /= k) s[i] = static_cast<char>(edges[c % k]);
      if (decode(s) != reference_decode(s)) {
        ADD_FAILURE() << "bytes " << testing::PrintToString(s);
        ++mismatches;
      }
    }
  }
}

// Only the N bytes given are looked at, whatever follows them in memory
// (here continuation bytes, or the end of a character cut at N).
TEST(Utf8Validation, LooksAtTheGivenBytesOnly) {
  auto valid = [](const std::string& bytes, size_t n) {
    return utf8_is_valid(reinterpret_cast<const unsigned char*>(bytes.data()), n);
  };
  for (size_t n = 0; n < 40; ++n) {
    EXPECT_TRUE(valid(std::string(n, 'a') + "\x80\x80", n)) << n;
    if (n > 0) {
      EXPECT_FALSE(valid(std::string(n - 1, 'a') + "\xC3\xA9", n)) << n;
    }
  }
}

// Zero bytes over the stack below the caller: what a later call finds
// there without writing it first is then zeros, which read as ASCII.
[[gnu::noinline]] void zero_the_stack_below() {
  volatile unsigned char area[16384];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = 0;
}

// A byte that is not ASCII in either half of a block of 16 is seen, also
// with nothing but zeros (ASCII) in memory the check might look at instead.
TEST(Utf8Validation, EveryByteOfABlockIsLookedAt) {
  for (size_t at = 0; at < 16; ++at) {
    std::string block(16, 'a');
    block[at] = '\xFF';
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    zero_the_stack_below();
    const bool valid = utf8_is_valid(p, block.size());
    EXPECT_FALSE(valid) << at;
  }
}

// The block-wise validation against the automaton a byte at a time, on
// texts long enough for whole blocks: runs of ASCII and of characters of
// every length, now and then a byte from anywhere, at any position.
TEST(Utf8Validation, BlocksAgreeWithTheAutomatonByteByByte) {
  const std::string pieces[] = {"abcdefghijklmnop", "x", "\xC3\xA9", "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"};
  auto valid = [](const std::string& t) {
    return utf8_is_valid(reinterpret_cast<const unsigned char*>(t.data()), t.size());
  };
  // A character begun or broken at every place of a block, before a run of
  // ASCII long enough to fill the next block.
  for (size_t at = 0; at < 34; ++at) {
    const std::string before(at, 'a'), after(40, 'b');
    for (const char* bad : {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xED\xA0", "\xFF"})
      EXPECT_FALSE(valid(before + bad + after)) << at << " " << testing::PrintToString(bad);
    for (const char* good : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
      EXPECT_TRUE(valid(before + good + after)) << at << " " << testing::PrintToString(good);
    // A whole block of ASCII inside a character, its continuation after.
    for (size_t run : {15, 16, 17, 31, 32})
      EXPECT_FALSE(valid(before + "\xE2" + std::string(run, 'c') + "\x82\xAC" + after)) << at;
  }
  std::mt19937 rng(3629);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    while (text.size() < 4 + rng() % 60) text += pieces[rng() % std::size(pieces)];
    if (rng() % 2) text[rng() % text.size()] = static_cast<char>(rng());
    if (rng() % 4 == 0) text.resize(rng() % (text.size() + 1));  // perhaps inside a character
    uint32_t state = UTF8_ACCEPT, cp = 0;
    for (unsigned char b : text) state = utf8_step(state, &cp, b);
    bool valid = state == UTF8_ACCEPT;
    ASSERT_EQ(utf8_is_valid(reinterpret_cast<const unsigned char*>(text.data()), text.size()), valid)
        << testing::PrintToString(text);
    if (!valid) continue;
    // Well-formed text decodes the same straight from the lead bytes.
    std::u32string chars;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    while (p < reinterpret_cast<const unsigned char*>(text.data()) + text.size())
      chars += static_cast<char32_t>(utf8_next_valid(p));
    ASSERT_EQ(chars, decode(text)) << testing::PrintToString(text);
  }
}

TEST(Utf8Encoding, ScalarValuesAndTheirLengths) {
  struct Case {
    uint32_t ch;
    std::string bytes;
  } cases[] = {
      {0x41, "A"},          {0x7F, "\x7F"},        {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},  {0x800, "\xE0\xA0\x80"}, {0xD800, "\xED\xA0\x80"},  // as the text API wants
      {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, ""},
  };
  for (const Case& c : cases) {
    unsigned char buf[4];
    int32_t n = utf8_encode_char(buf, c.ch);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)), c.bytes) << c.ch;
    EXPECT_EQ(utf8_charlen(c.ch), n) << c.ch;
  }
  EXPECT_EQ(utf8_scalar(0xD800), R);
  EXPECT_EQ(utf8_scalar(0xDFFF), R);
  EXPECT_EQ(utf8_scalar(0x110000), R);
  EXPECT_EQ(utf8_scalar(0x10FFFF), 0x10FFFFu);
}

// ---- text files opened with an encoding ----

std::wstring read_wide_line(const std::string& path, RtEncoding enc) {
  int fnum = 0;
  EXPECT_EQ(rt_file_open(path, RtMode::Input, RtAccess::Default, &fnum, enc), 0);
  std::wstring line;
  EXPECT_EQ(rt_file_wline_input(fnum, &line), 0);
  rt_file_close(fnum);
  return line;
}

TEST(EncodedTextFiles, IllFormedInputReadsAsReplacementCharacters) {
  struct Case {
    const char* name;
    RtEncoding enc;
    std::string bytes;
    std::wstring line;
  } cases[] = {
      {"utf8 overlong", RtEncoding::Utf8, "a\xC0\x80z", L"a\uFFFD\uFFFDz"},
      {"utf8 surrogate", RtEncoding::Utf8, "\xED\xA0\x80!", L"\uFFFD\uFFFD\uFFFD!"},
      {"utf8 beyond", RtEncoding::Utf8, "\xF7\xBF\xBF\xBFx", L"\uFFFD\uFFFD\uFFFD\uFFFDx"},
      {"utf8 cut before a line end", RtEncoding::Utf8, "\xE2\x82\nnext", L"\uFFFD"},
      {"utf8 cut by the end", RtEncoding::Utf8, "ok\xF0\x9F\x98", L"ok\uFFFD"},
      {"utf8 after a byte-order mark", RtEncoding::Utf8, "\xEF\xBB\xBF\xC3\xA9\xC3", L"\u00E9\uFFFD"},
      {"utf16 pair", RtEncoding::Utf16, std::string("\x3D\xD8\x00\xDE", 4), L"\U0001F600"},
      {"utf16 lone low", RtEncoding::Utf16, std::string("\x00\xDCz\0", 4), L"\uFFFDz"},
      {"utf16 high then text", RtEncoding::Utf16, std::string("\x00\xD8z\0y\0", 6), L"\uFFFDzy"},
      {"utf16 odd byte", RtEncoding::Utf16, std::string("z\0q", 3), L"z\uFFFD"},
      // The edges of the surrogate ranges: what lies just outside reads as
      // it is, the first and last pair as their characters.
      {"utf16 first and last pair", RtEncoding::Utf16, std::string("\x00\xD8\x00\xDC\xFF\xDB\xFF\xDF", 8),
       L"\U00010000\U0010FFFF"},
      {"utf16 around the surrogates", RtEncoding::Utf16, std::string("\xFF\xD7\x00\xE0\xFF\xDFz\0", 8),
       L"\uD7FF\uE000\uFFFDz"},
      {"utf16 high then high", RtEncoding::Utf16, std::string("\xFF\xDB\x00\xD8\x00\xDC", 6),
       L"\uFFFD\U00010000"},
      {"utf16 high then past the lows", RtEncoding::Utf16, std::string("\x00\xD8\x00\xE0", 4),
       L"\uFFFD\uE000"},
      {"utf32 beyond", RtEncoding::Utf32, std::string("\0\0\x11\0z\0\0\0", 8), L"\uFFFDz"},
      {"utf32 surrogate", RtEncoding::Utf32, std::string("\0\xD8\0\0", 4), L"\uFFFD"},
      {"utf32 cut", RtEncoding::Utf32, std::string("z\0\0\0q\0", 6), L"z\uFFFD"},
      {"utf32 cut after three bytes", RtEncoding::Utf32, std::string("z\0\0\0q\0\0", 7), L"z\uFFFD"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir.file("t"), c.bytes);
    EXPECT_EQ(read_wide_line(dir.file("t"), c.enc), c.line) << c.name;
  }
}

// A low surrogate after an ordinary character is alone, and replaced: it
// makes no pair with what stands before it.
TEST(EncodedTextFiles, ALowSurrogateAfterACharacterIsReplaced) {
  TempDir dir;
  int fnum = 0;
  ASSERT_EQ(
      rt_file_open(dir.file("w"), RtMode::Output, RtAccess::Default, &fnum, RtEncoding::Utf8), 0);
  EXPECT_EQ(rt_file_wwrite(fnum, std::wstring{L'a', static_cast<wchar_t>(0xDC00), L'b'}), 0);
  rt_file_close(fnum);
  EXPECT_EQ(read_file(dir.file("w")), "\xEF\xBB\xBF" "a\xEF\xBF\xBD" "b");
}

TEST(EncodedTextFiles, WritersReplaceWhatIsNoScalarValue) {
  struct Case {
    RtEncoding enc;
    std::string bytes;  // after the byte-order mark
  } cases[] = {
      {RtEncoding::Utf8, "a\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
      {RtEncoding::Utf16, std::string("a\0\xFD\xFF\xFD\xFF\xFF\xDB\xFF\xDF", 10)},
      {RtEncoding::Utf32, std::string("a\0\0\0\xFD\xFF\0\0\xFD\xFF\0\0\xFF\xFF\x10\0", 16)},
  };
  const size_t bom[] = {3, 2, 4};
  TempDir dir;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // A 16-bit wchar_t (Windows) holds no value beyond U+FFFF: there a lone
    // low and a lone high surrogate stand for the two that are no scalar
    // value, and U+10FFFF is a pair.
    const std::wstring text =
        sizeof(wchar_t) == 4
            ? std::wstring{L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                           static_cast<wchar_t>(0x10FFFF)}
            : std::wstring{L'a', static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xD800)} +
                  L"\U0010FFFF";
    int fnum = 0;
    ASSERT_EQ(rt_file_open(dir.file("w"), RtMode::Output, RtAccess::Default, &fnum, c.enc), 0);
    EXPECT_EQ(rt_file_wwrite(fnum, text), 0);
    rt_file_close(fnum);
    EXPECT_EQ(read_file(dir.file("w")).substr(bom[i]), c.bytes) << i;
    EXPECT_EQ(read_wide_line(dir.file("w"), c.enc), L"a\uFFFD\uFFFD\U0010FFFF") << i;
  }
}

}  // namespace
