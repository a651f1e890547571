// Splitting, picking pieces, word wrapping and mapping lines back.
#include "pelikram/text/split.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace pk {
namespace {

// The array starts out with bounds 5 to 9, so each caller also checks that SPLIT replaces old
// contents and bounds instead of adding to them. The pieces come back as a plain vector, which
// compares directly with an expected list and can be looped over.
std::vector<std::string> split(const std::string& in, const std::string& sep) {
  RArray<std::string> pieces;
  pieces.redim(5, 9);  // whatever it held is discarded
  SPLIT(in, pieces, sep);
  EXPECT_EQ(pieces.lb(), 0);
  return pieces.items();
}

TEST(SplitText, PiecesAroundSeparators) {
  using V = std::vector<std::string>;
  const struct {
    const char* in;
    const char* sep;
    V pieces;
  } cases[] = {
      {"", ",", V{""}},
      {"abc", ",", V{"abc"}},
      {"a,b,c", ",", V{"a", "b", "c"}},
      {"a,b,", ",", V{"a", "b", ""}},
      {",a", ",", V{"", "a"}},
      {"a,,b", ",", V{"a", "", "b"}},
      {",", ",", V{"", ""}},
      {"a\nb", "\n", V{"a", "b"}},
      {"a,b", "", V{"a,b"}},  // an empty separator is never found
      // After a longer separator the next piece starts one byte after its
      // first byte, and the search goes on from there.
      {"a::b", "::", V{"a", ":b"}},
      {"a:::b", "::", V{"a", "", ":b"}},
      {"ab", "abc", V{"ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.in << "\" by \"" << c.sep << '"');
    EXPECT_EQ(split(c.in, c.sep), c.pieces);
  }
  EXPECT_EQ(split(std::string("a\0b", 3), std::string("\0", 1)), (V{"a", "b"}));
}

TEST(SplitTextChunk, IndexFromEitherEnd) {
  // Indices count from 0 at the front and from -1 at the back, so with three pieces -3 is the
  // first, while 3 and -4 fall outside and give the default. The two extreme values guard the
  // index arithmetic against overflow.
  const struct {
    int32_t index;
    const char* piece;
  } cases[] = {
      {0, "a"}, {1, "b"}, {2, "c"}, {3, "none"}, {-1, "c"},
      {-3, "a"}, {-4, "none"}, {INT32_MIN, "none"}, {INT32_MAX, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(SPLIT_CHUNK("a,b,c", c.index, ",", "none"), c.piece);
  }
  // Index 0 exists even here, since empty text is one empty piece, so the default is not used.
  EXPECT_EQ(SPLIT_CHUNK("", 0, ",", "none"), "");
  EXPECT_EQ(SPLIT_CHUNK("x/y", -1, "/"), "y");
}

TEST(WordWrap, BreaksAtSpacesWithinHalfTheWidth) {
  const struct {
    const char* text;
    int32_t wid;
    const char* wrapped;
  } cases[] = {
      {"short\ntext", 20, "short\ntext"},  // not longer than WID: unchanged
      {"abcdefghij klm", 10, "abcdefghij\nklm"},  // the space at 11 is eaten
      {"abcdefghijklmnopqrstuvwxy", 10, "abcdefghij\nklmnopqrst\nuvwxy"},
      {"the quick brown fox", 10, "the quick\nbrown fox"},
      {"a bcdefghijklmno", 10, "a bcdefghi\njklmno"},  // space too far back: hard break
      {"abcd efghijklmno", 10, "abcd\nefghijklmn\no"},  // position 5 is within WID \ 2
      {"abc\ndefghijklmnop", 10, "abc\ndefghijklm\nnop"},
      {"abcdefghij\nklm", 10, "abcdefghij\nklm"},  // a SEP right after WID bytes is kept
      {"abcdefghij\n\nk", 10, "abcdefghij\n\nk"},
      {"abcdefghij ", 10, "abcdefghij\n"},  // a final space becomes a final break
      {"aaaa bbbb cccc", 4, "aaaa\nbbbb\ncccc"},
      {"ab cd", 1, "a\nb\nc\nd"},
      {"abc", 0, "a\nb\nc"},  // a width below 1 counts as 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" " << c.wid);
    EXPECT_EQ(WORDWRAP(c.text, c.wid, "\n"), c.wrapped);
  }
  EXPECT_EQ(WORDWRAP("one two three", 5, "|"), "one|two|three");
  // A separator longer than one byte is never found in the text: a line
  // break already there is an ordinary byte.
  EXPECT_EQ(WORDWRAP("one two three", 5, "<br>"), "one<br>two<br>three");
  EXPECT_EQ(WORDWRAP("ab\ncdefgh", 4, "<br>"), "ab\nc<br>defg<br>h");
  EXPECT_EQ(WORDWRAP(std::string("ab\0cdefgh", 9), 4, "<br>"),
            std::string("ab\0c<br>defg<br>h", 17));  // nor is a zero byte
}

TEST(WordWrap, NoLineLongerThanWidth) {
  // The fixed seed makes each run produce the same 500 texts, so a failing round can be repeated.
  std::mt19937 rng(7);
  const char alphabet[] = "abc  \n";
  for (int round = 0; round < 500; ++round) {
    std::string text(rng() % 80, ' ');
    // The modulus 6 covers the six characters and leaves out the terminating zero. Two of the six
    // are spaces, so about a third of the text can be broken at.
    for (char& c : text) c = alphabet[rng() % 6];
    int32_t wid = 1 + static_cast<int32_t>(rng() % 12);
    std::string wrapped = WORDWRAP(text, wid, "\n");
    for (const std::string& line : split(wrapped, "\n"))
      ASSERT_LE(line.size(), static_cast<size_t>(wid)) << '"' << text << "\" " << wid;
  }
}

TEST(SplitLinePositions, MapsWrappedLinesBack) {
  // The double space and the final space are the hard cases: a space turned into a break is
  // missing from the lines, so the starts must step over it.
  const std::string text = "the quick brown fox\njumps over  the lazy dog ";
  for (int32_t wid : {1, 3, 5, 8, 13, 100}) {
    SCOPED_TRACE(wid);
    RArray<std::string> lines;
    SPLIT(WORDWRAP(text, wid, "\n"), lines, "\n");
    RArray<int32_t> starts;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SPLIT_LINE_POSITIONS(text, lines, starts, "\n"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(starts.lb(), 0);
    ASSERT_EQ(starts.ub(), lines.ub());
    for (int32_t i = 0; i <= lines.ub(); ++i) {
      if (i > 0) {
        // A start may lie beyond the end of the previous line, by the separator or eaten space,
        // but lines must not overlap.
        EXPECT_GE(starts[i], starts[i - 1] + static_cast<int32_t>(lines[i - 1].size()));
      }
      EXPECT_EQ(text.substr(static_cast<size_t>(starts[i]), lines[i].size()), lines[i]) << i;
    }
    // The last line has to reach the end of the text exactly, or a lost tail would go unnoticed.
    EXPECT_EQ(starts[lines.ub()] + lines[lines.ub()].size(), text.size());
  }
}

TEST(SplitLinePositions, ReportsLinesThatDoNotFit) {
  const struct {
    const char* text;
    std::vector<std::string> lines;
    std::vector<int32_t> starts;
  } cases[] = {
      {"abc def", {"abc", "de"}, {0, 4}},           // lines end before the text
      {"abc", {"abc", "x"}, {0}},                  // lines go on after the text
      {"abcdef", {"abc", "def", "gh"}, {0, 3}},     // too many lines
      {"abc", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RArray<std::string> lines;
    // For the row without lines this is redim(0, -1), an empty array.
    lines.redim(0, static_cast<int32_t>(c.lines.size()) - 1);
    for (size_t i = 0; i < c.lines.size(); ++i) lines[static_cast<int32_t>(i)] = c.lines[i];
    RArray<int32_t> starts;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SPLIT_LINE_POSITIONS(c.text, lines, starts, "\n"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "(BUG) ERROR: split_line_positions buggy or called with bad args\n");
    // Only as many starts are compared as the row lists. For "abc" with lines "abc" and "x" that
    // is just the first, and the entry of the line that did not fit is left unchecked.
    std::vector<int32_t> filled(starts.items().begin(),
                                starts.items().begin() + static_cast<long>(c.starts.size()));
    EXPECT_EQ(filled, c.starts);  // what was filled in stays
  }
}

TEST(SplitLinePositions, EmptyTextIsOneEmptyLine) {
  RArray<std::string> lines;
  SPLIT("", lines, "\n");
  RArray<int32_t> starts;
  EXPECT_EQ(SPLIT_LINE_POSITIONS("", lines, starts, "\n"), -1);
  EXPECT_EQ(starts.items(), std::vector<int32_t>{0});
}

}  // namespace
}  // namespace pk
