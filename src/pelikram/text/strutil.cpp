// Small text operations on the library's strings.
#include "pelikram/text/strutil.h"

#include <algorithm>

#include "pelikram/base/boolean.h"

namespace pk {

namespace {

// Searches, reshapes and captions byte strings, building results as new strings and leaving the
// inputs untouched. The helpers in the unnamed namespace hold the shared bounds logic: prefix,
// suffix, skipping and word searches compare through one bounded match, and both pad operations
// share the clip and fill steps. Callers see 1-based positions, while std::string works 0-based,
// so code crossing between them adds or subtracts one. The marker-delimited chunk functions rest
// on INSTR and inherit its rule that an empty needle is never found.
int32_t len32(const std::string& s) { return static_cast<int32_t>(s.size()); }

// S holds X at 0-based POS0; never reads past the end of S.
bool matches_at(const std::string& s, size_t pos0, const std::string& x) {
  // The order matters: sizes are unsigned, so POS0 must be checked before the subtraction, which
  // would otherwise wrap to a huge value. An empty X matches at every POS0 up to and including the
  // end.
  return pos0 <= s.size() && s.size() - pos0 >= x.size() && s.compare(pos0, x.size(), x) == 0;
}

bool contains_byte(const std::string& set, char c) { return set.find(c) != std::string::npos; }

// The string both pad operations start from: the part of S that survives
// clipping to SIZE.
std::string clipped(const std::string& S, int32_t SIZE, CLIPDIR CLIP) {
  // A negative SIZE counts as 0, which leaves nothing of S. Every CLIP other than CLIPRIGHT,
  // CLIPNONE included, keeps the rightmost bytes, so callers must handle CLIPNONE beforehand.
  size_t size = static_cast<size_t>(std::max(SIZE, 0));
  if (S.size() <= size) return S;
  if (CLIP == CLIPRIGHT) return S.substr(0, size);
  return S.substr(S.size() - size);
}

std::string fill(const char* PAD_CHAR, int32_t SIZE, size_t have) {
  // SIZE < 0 is ruled out before the cast and HAVE >= SIZE before the subtraction, as either would
  // give an enormous unsigned count.
  if (!PAD_CHAR || !*PAD_CHAR || SIZE < 0 || have >= static_cast<size_t>(SIZE)) return "";
  return std::string(static_cast<size_t>(SIZE) - have, *PAD_CHAR);
}

std::string decimal(int32_t n) { return std::to_string(n); }

}  // namespace

bool char_is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool char_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool char_is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
unsigned char char_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
unsigned char char_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

std::string LCASE(const std::string& S) {
  std::string r = S;
  for (char& c : r) c = static_cast<char>(char_lower(static_cast<unsigned char>(c)));
  return r;
}

std::string trim_spaces(const std::string& S) {
  size_t first = S.find_first_not_of(' ');
  // Text made only of spaces ends here, so the backward search below is sure to find a byte. For "
  // ab " the first is 2 and the last 3, giving length 2.
  if (first == std::string::npos) return "";
  return S.substr(first, S.find_last_not_of(' ') - first + 1);
}

std::string UCASE(const std::string& S) {
  std::string r = S;
  for (char& c : r) c = static_cast<char>(char_upper(static_cast<unsigned char>(c)));
  return r;
}

std::string RPAD(const std::string& S, const char* PAD_CHAR, int32_t SIZE, CLIPDIR CLIP) {
  // This exit must come before clipping, which would shorten the string even for CLIPNONE. Past
  // it, a CLIPNONE string is shorter than SIZE and is only padded.
  if (CLIP == CLIPNONE && S.size() >= static_cast<size_t>(std::max(SIZE, 0))) return S;
  std::string t = clipped(S, SIZE, CLIP);
  return t + fill(PAD_CHAR, SIZE, t.size());
}

std::string LPAD(const std::string& S, const char* PAD_CHAR, int32_t SIZE, CLIPDIR CLIP) {
  if (CLIP == CLIPNONE && S.size() >= static_cast<size_t>(std::max(SIZE, 0))) return S;
  std::string t = clipped(S, SIZE, CLIP);
  return fill(PAD_CHAR, SIZE, t.size()) + t;
}

std::string RLPAD(const std::string& S, const char* PAD_CHAR, int32_t PAD_RIGHT,
                  int32_t PAD_LEFT, CLIPDIR CLIP) {
  // The right pad uses CLIPNONE so that CLIP acts once, on the final width PAD_LEFT. "ab" padded
  // with spaces to 4 and then 6 gets two on each side; a PAD_LEFT no larger than the right-padded
  // length adds nothing on the left.
  return LPAD(RPAD(S, PAD_CHAR, PAD_RIGHT, CLIPNONE), PAD_CHAR, PAD_LEFT, CLIP);
}

std::string TITLECASE(const std::string& WORD) {
  std::string r = LCASE(WORD);
  if (!r.empty()) r[0] = static_cast<char>(char_upper(static_cast<unsigned char>(r[0])));
  return r;
}

// Unlike TITLECASE, this leaves the bytes after the first alone: "HELLO" becomes "hELLO".
std::string UNTITLECASE(const std::string& WORD) {
  std::string r = WORD;
  if (!r.empty()) r[0] = static_cast<char>(char_lower(static_cast<unsigned char>(r[0])));
  return r;
}

std::string ROTASCII(const std::string& S, int32_t O) {
  // Only O modulo 256 matters; reducing first keeps the sum from overflowing.
  int shift = ((O % 256) + 256) % 256;
  std::string r = S;
  // The mask wraps within one byte, so negative rotations work: O = -1 gives shift 255, and 'B'
  // (66) becomes 321 & 255 = 65, 'A'.
  for (char& c : r) c = static_cast<char>((static_cast<unsigned char>(c) + shift) & 0xFF);
  return r;
}

std::string ESCAPE_STRING(const std::string& S, const std::string& CHARS) {
  std::string r;
  r.reserve(S.size());
  for (char c : S) {
    // A backslash already in S is doubled only when CHARS lists it, so include it there if the
    // result must be unescaped unambiguously.
    if (contains_byte(CHARS, c)) r += '\\';
    r += c;
  }
  return r;
}

std::string EXCLUDE(const std::string& S, const std::string& X) {
  std::string r;
  for (char c : S)
    if (!contains_byte(X, c)) r += c;
  return r;
}

std::string EXCLUSIVE(const std::string& S, const std::string& X) {
  std::string r;
  for (char c : S)
    if (contains_byte(X, c)) r += c;
  return r;
}

std::string SPECIAL_CHAR_SANITIZE(const std::string& S) {
  std::string r;
  for (char ch : S) {
    // Where plain char is signed, bytes from 128 up are negative and would never equal the codes
    // compared below.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 32 && c <= 126)
      r += ch;
    else if (c == 134 || c == 169)
      r += "(C)";
  }
  return r;
}

std::string escape_unprintable(const std::string& S, bool KEEP_HIGH) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(S.size());
  for (char ch : S) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Byte 127 is escaped even with KEEP_HIGH. A backslash is printable and stays single, so a
    // literal "\x0A" in S looks the same as an escaped line feed.
    if ((c >= 32 && c <= 126) || (KEEP_HIGH && c >= 128)) {
      r += ch;
    } else {
      r += "\\x";
      // The high four bits come first: byte 10 gives digits 0 and A. C must be unsigned here, or
      // the shift could yield a negative index.
      r += kHex[c >> 4];
      r += kHex[c & 15];
    }
  }
  return r;
}

int32_t INSTR(int32_t START, const std::string& S, const std::string& X) {
  if (S.empty() || X.empty() || START < 1 || START > len32(S)) return 0;
  size_t at = S.find(X, static_cast<size_t>(START - 1));
  return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
}

int32_t INSTR(const std::string& S, const std::string& X) { return INSTR(1, S, X); }

int32_t INSTR_NTH(int32_t START, const std::string& S, const std::string& SUBSTRING,
                  int32_t NTH) {
  if (NTH < 1) return 0;
  int32_t pos = INSTR(START, S, SUBSTRING);
  // Resuming one byte after the last hit, not after the whole needle, is what counts overlaps:
  // "aa" in "aaa" is found at 1 and then 2. Once INSTR answers 0 the loop stops, so the search
  // cannot restart from the beginning.
  for (int32_t n = 1; n < NTH && pos > 0; ++n) pos = INSTR(pos + 1, S, SUBSTRING);
  return pos;
}

int32_t INSTR_NTH(const std::string& S, const std::string& SUBSTRING, int32_t NTH) {
  return INSTR_NTH(1, S, SUBSTRING, NTH);
}

int32_t LENGTH_MATCHING(const std::string& S1, const std::string& S2) {
  size_t n = std::min(S1.size(), S2.size());
  size_t i = 0;
  while (i < n && S1[i] == S2[i] && S1[i] != 0) ++i;
  return static_cast<int32_t>(i);
}

int32_t SKIP_OVER(const std::string& TEXT, int32_t& IDX, const char* TOK, int32_t MAXSKIPS) {
  // An empty token must be refused because it would match forever without moving IDX. An IDX just
  // past the end is accepted but matches nothing.
  if (TEXT.empty() || !TOK || !*TOK || IDX < 1 || IDX > len32(TEXT) + 1) return 0;
  std::string tok(TOK);
  int32_t skips = 0;
  while (matches_at(TEXT, static_cast<size_t>(IDX - 1), tok)) {
    IDX += len32(tok);
    ++skips;
    // SKIPS is at least 1 here, so a MAXSKIPS of 0 or less never equals it and sets no limit. With
    // "ab" in "ababc" from IDX 1, two skips leave IDX at 5.
    if (skips == MAXSKIPS) break;
  }
  return skips;
}

// An empty PREFIX matches any string, unlike in INSTR, where an empty needle is not found;
// ENDS_WITH treats an empty SUFFIX the same way.
int32_t STARTS_WITH(const std::string& S, const std::string& PREFIX) {
  return yes_no(matches_at(S, 0, PREFIX));
}

int32_t ENDS_WITH(const std::string& S, const std::string& SUFFIX) {
  return yes_no(S.size() >= SUFFIX.size() && matches_at(S, S.size() - SUFFIX.size(), SUFFIX));
}

int32_t FIND_ON_WORD_BOUNDARY_EXCLUDING(const std::string& HAYSTACK, const std::string& NEEDLE,
                                        const std::string& EXCLUDEWORD) {
  // If NEEDLE itself begins with EXCLUDEWORD, each match would also be an excluded place and
  // nothing could be found, so the exclusion is switched off.
  bool excluding = !EXCLUDEWORD.empty() && !matches_at(NEEDLE, 0, EXCLUDEWORD);
  bool boundary = true;
  for (size_t i = 0; i < HAYSTACK.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(HAYSTACK[i]);
    // A match must begin on an ASCII letter or digit, so a NEEDLE starting with any other byte is
    // never found. Bytes from 128 up count as separators, and a letter right after one starts a
    // word.
    bool alnum = char_is_letter(c) || char_is_digit(c);
    if (alnum && boundary && !NEEDLE.empty() && matches_at(HAYSTACK, i, NEEDLE) &&
        !(excluding && matches_at(HAYSTACK, i, EXCLUDEWORD)))
      return static_cast<int32_t>(i + 1);
    boundary = !alnum;
  }
  return 0;
}

int32_t FIND_ON_WORD_BOUNDARY(const std::string& HAYSTACK, const std::string& NEEDLE) {
  return FIND_ON_WORD_BOUNDARY_EXCLUDING(HAYSTACK, NEEDLE, "");
}

std::string EXTRACT_STRING_CHUNK(const std::string& HAYSTACK, const std::string& START_NEEDLE,
                                 const std::string& END_NEEDLE, int32_t& SUCCESS,
                                 int32_t& FOUNDAT) {
  // Both outputs are reset first, so every early return reports failure with position 0.
  SUCCESS = NO;
  FOUNDAT = 0;
  int32_t startpos = INSTR(HAYSTACK, START_NEEDLE);
  if (startpos == 0) return "";
  // STARTPOS now names the first byte after the marker. For "a<b>c" with "<" and ">" it goes from
  // 2 to 3, the rest is "b>c", ENDPOS is 2, and the result is "b" with FOUNDAT 3. Adjacent markers
  // succeed with an empty chunk, so SUCCESS, not the text, tells whether one was found.
  startpos += len32(START_NEEDLE);
  std::string after = HAYSTACK.substr(static_cast<size_t>(startpos - 1));
  int32_t endpos = INSTR(after, END_NEEDLE);
  if (endpos == 0) return "";
  SUCCESS = YES;
  FOUNDAT = startpos;
  return after.substr(0, static_cast<size_t>(endpos - 1));
}

std::string REPLACE_STRING_CHUNK(const std::string& HAYSTACK, const std::string& START_NEEDLE,
                                 const std::string& END_NEEDLE, const std::string& NEW_CHUNK,
                                 int32_t& SUCCESS) {
  SUCCESS = NO;
  int32_t startpos = INSTR(HAYSTACK, START_NEEDLE);
  if (startpos == 0) return HAYSTACK;
  // The cut falls just behind the start marker, and the tail kept below begins with the end
  // marker, so both survive. "a<b>c" with NEW_CHUNK "xy" splits into "a<" and "b>c" and gives
  // "a<xy>c". If either marker is absent, HAYSTACK comes back unchanged.
  size_t split = static_cast<size_t>(startpos - 1) + START_NEEDLE.size();
  std::string before = HAYSTACK.substr(0, split);
  std::string after = HAYSTACK.substr(split);
  int32_t endpos = INSTR(after, END_NEEDLE);
  if (endpos == 0) return HAYSTACK;
  SUCCESS = YES;
  return before + NEW_CHUNK + after.substr(static_cast<size_t>(endpos - 1));
}

std::string SIGN_STRING(int32_t N, const std::string& NEG_STR, const std::string& ZERO_STR,
                        const std::string& POS_STR) {
  if (N < 0) return NEG_STR;
  return N == 0 ? ZERO_STR : POS_STR;
}

std::string ZERO_DEFAULT(int32_t N, const std::string& DEFAULT_CAPTION) {
  return N == 0 ? DEFAULT_CAPTION : decimal(N);
}

std::string DEFAULTINT(int32_t N, const std::string& DEFAULT_CAPTION, int32_t DEFAULT_VALUE) {
  return N == DEFAULT_VALUE ? DEFAULT_CAPTION : decimal(N);
}

std::string BLANK_DEFAULT(const std::string& S, const std::string& BLANKCAPTION) {
  return S.empty() ? BLANKCAPTION : S;
}

std::string CAPTION_OR_INT(const RArray<std::string>& CAPTIONS, int32_t N) {
  // The test uses the array's own bounds, since its lower bound need not be 0.
  if (N >= CAPTIONS.lb() && N <= CAPTIONS.ub()) return CAPTIONS[N];
  return decimal(N);
}

std::string SAFE_CAPTION(const RArray<std::string>& CAPTION_ARRAY, int32_t INDEX,
                         const std::string& DESCRIPTION) {
  if (INDEX >= CAPTION_ARRAY.lb() && INDEX <= CAPTION_ARRAY.ub()) return CAPTION_ARRAY[INDEX];
  return "Invalid " + DESCRIPTION + " " + decimal(INDEX);
}

std::string SAFE_CAPTIONZ(const RArray<const char*>& CAPTION_ARRAY, int32_t INDEX,
                          const std::string& DESCRIPTION) {
  if (INDEX >= CAPTION_ARRAY.lb() && INDEX <= CAPTION_ARRAY.ub()) {
    const char* caption = CAPTION_ARRAY[INDEX];
    // Building a std::string from a null pointer is undefined, hence the substitute.
    return caption ? caption : "";
  }
  return "Invalid " + DESCRIPTION + " " + decimal(INDEX);
}

}  // namespace pk
