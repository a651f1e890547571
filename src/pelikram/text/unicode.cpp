// Conversions between UTF-8, wide text and Latin-1.
#include "pelikram/text/unicode.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "pelikram/base/debug.h"
#include "pelikram/text/compose_table.h"

namespace pk {

namespace {

// The automaton of the run-time layer's codec validates; these names keep
// the loops below short.
constexpr uint32_t ACCEPT = UTF8_ACCEPT;
constexpr uint32_t REJECT = UTF8_REJECT;

inline uint32_t step(uint32_t state, uint32_t* cp, unsigned char byte) {
  return utf8_step(state, cp, byte);
}

// Eight bytes at p are all ASCII (the caller knows they lie inside the text).
inline bool all_ascii8(const unsigned char* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return (w & 0x8080808080808080ull) == 0;
}

// Characters in well-formed text: the bytes that are no continuation byte.
// Eight bytes at a time: a continuation byte (10xxxxxx) has its top bit set
// and the one below it clear; the multiplication sums the eight 0/1 marks
// into the top byte.
size_t count_valid(const unsigned char* p, size_t n) {
  size_t continuations = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    uint64_t marks = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
    continuations += static_cast<size_t>((marks * 0x0101010101010101ull) >> 56);
  }
  for (; i < n; ++i) continuations += (p[i] & 0xC0) == 0x80;
  return n - continuations;
}

// Validates the n bytes at p: the character count, -(characters before the
// invalid byte) - 2, or -1 when the text ends inside a character. Runs of
// ASCII between characters are skipped eight bytes at a time. A count that
// does not fit the 32-bit result (texts of over 2 GiB) also gives -1.
int32_t count_chars(const unsigned char* p, size_t n) {
  // Well-formed text, the common case, is only counted; the walk below
  // finds where other text goes wrong.
  if (utf8_is_valid(p, n)) {
    size_t count = count_valid(p, n);
    return count > INT32_MAX - 1 ? -1 : static_cast<int32_t>(count);
  }
  uint32_t state = ACCEPT, cp = 0;
  int64_t count = 0;
  for (size_t i = 0; i < n;) {
    if (state == ACCEPT && i + 8 <= n && all_ascii8(p + i)) {
      count += 8;
      i += 8;
      continue;
    }
    state = step(state, &cp, p[i++]);
    if (state == REJECT) return count > INT32_MAX - 2 ? -1 : static_cast<int32_t>(-count - 2);
    if (state == ACCEPT) ++count;
  }
  if (state != ACCEPT || count > INT32_MAX - 1) return -1;
  return static_cast<int32_t>(count);
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the character starting at p by the non-validating rule of
// utf8_charnum/utf8_offset, never stepping over the terminating zero.
int32_t walk_len(const unsigned char* p) {
  if (p[0] < 0x80 || p[1] == 0) return 1;
  if (!is_continuation(p[2])) return 2;
  if (!is_continuation(p[3])) return 3;
  return 4;
}

// Emits one character (or composed pair) of a wide text: returns the code
// unit to write and advances *in past what it consumed.
char16_t next_composed(const char16_t** in) {
  const char16_t* p = *in;
  char16_t composed = p[1] ? compose_unicode_pair(p[0], p[1]) : 0;
  if (composed) {
    *in = p + 2;
    return composed;
  }
  *in = p + 1;
  return p[0];
}

// Zero bytes are characters like any other in the library's strings but end
// the text for the zero-terminated routines, so the string operations work
// piece by piece between zero bytes and keep the zero bytes. Calls FN on each
// zero-terminated piece of S in turn while it answers true.
template <class Fn>
bool for_each_segment(const std::string& s, Fn fn) {
  for (size_t start = 0;;) {
    const char* seg = s.c_str() + start;
    if (!fn(seg)) return false;
    start += strlen(seg) + 1;
    if (start > s.size()) return true;
  }
}

// Appends the Latin-1 form of valid UTF-8; false when the decoder refuses it.
bool append_latin1(const char* utf8, std::string* out) {
  int32_t n = utf8_length(utf8);
  char16_t* wide = n < 0 ? nullptr : utf8_decode(utf8);
  if (!wide) return false;
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(n) + 1);
  int32_t written = wstring_to_latin1(wide, out->data() + at, n + 1);
  free(wide);
  out->resize(at + static_cast<size_t>(written));
  return true;
}

// Appends UTF-8 text in the locale's multibyte encoding; false (with
// *decoded cleared when the text was not UTF-8) when it cannot.
bool append_mbs(const char* utf8, std::string* out, bool* decoded) {
  char16_t* wide = utf8_decode(utf8);
  if (!wide) {
    *decoded = false;
    return false;
  }
  // The C library converts from wchar_t, which is wider than our units;
  // surrogates never occur in decoded text, so each unit widens as is.
  std::vector<wchar_t> wchars;
  for (const char16_t* p = wide; *p; ++p) wchars.push_back(static_cast<wchar_t>(*p));
  wchars.push_back(0);
  free(wide);
  size_t size = wcstombs(nullptr, wchars.data(), 0);
  if (size == static_cast<size_t>(-1)) return false;
  std::string converted(size + 1, '\0');
  if (wcstombs(converted.data(), wchars.data(), size + 1) == static_cast<size_t>(-1)) return false;
  out->append(converted.data(), size);
  return true;
}

}  // namespace

int32_t utf8_length(const char* s) {
  if (!s) return 0;
  return count_chars(reinterpret_cast<const unsigned char*>(s), strlen(s));
}

char16_t* utf8_decode(const char* input, int32_t* length) {
  if (!input) {
    char16_t* empty = static_cast<char16_t*>(calloc(1, sizeof(char16_t)));
    if (empty && length) *length = 0;
    return empty;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(input);
  const size_t n = strlen(input);
  int32_t count = count_chars(p, n);
  if (count < 0) return nullptr;
  char16_t* out = static_cast<char16_t*>(malloc((static_cast<size_t>(count) + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  if (length) *length = count;
  // The text is well-formed now: each character is decoded straight from
  // its lead byte.
  char16_t* w = out;
  const unsigned char* end = p + n;
  while (p < end) {
    if (p + 8 <= end && all_ascii8(p)) {
      for (size_t k = 0; k < 8; ++k) w[k] = p[k];
      w += 8;
      p += 8;
      continue;
    }
    uint32_t cp = utf8_next_valid(p);
    *w++ = cp > 0xFFFF ? u'?' : static_cast<char16_t>(cp);
  }
  *w = 0;
  return out;
}

char* utf8_encode(const char16_t* input, int32_t input_len, int32_t* length) {
  if (!input || input_len < 1) {
    char* empty = static_cast<char*>(calloc(1, 1));
    if (empty && length) *length = 1;
    return empty;
  }
  size_t count = 0;
  for (int32_t i = 0; i < input_len; ++i) count += static_cast<size_t>(utf8_charlen(input[i]));
  // The size is reported as a 32-bit count, so a larger buffer cannot be
  // described: treat it like running out of memory.
  if (count + 1 > static_cast<size_t>(INT32_MAX)) return nullptr;
  char* out = static_cast<char*>(malloc(count + 1));
  if (!out) return nullptr;
  unsigned char* w = reinterpret_cast<unsigned char*>(out);
  for (int32_t i = 0; i < input_len; ++i) w += utf8_encode_char(w, input[i]);
  *w = 0;
  if (length) *length = static_cast<int32_t>(count + 1);
  return out;
}

int32_t utf8_charnum(const char* s, int32_t offset) {
  if (!s) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  int32_t chars = 0;
  for (int64_t pos = 0; pos < offset && p[pos]; pos += walk_len(p + pos)) ++chars;
  return chars;
}

int32_t utf8_offset(const char* s, int32_t charnum) {
  if (!s) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  int64_t pos = 0;
  for (int32_t n = 0; n < charnum && p[pos] && pos <= INT32_MAX - 4; ++n) pos += walk_len(p + pos);
  return static_cast<int32_t>(pos);
}

char16_t compose_unicode_pair(char16_t base, char16_t mark) {
  int32_t lo = 0, hi = COMPOSE_TABLE_SIZE - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    const ComposePair& e = COMPOSE_TABLE[mid];
    if (e.base == base && e.mark == mark) return e.composed;
    if (e.base < base || (e.base == base && e.mark < mark))
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}

int32_t wstring_to_latin1(const char16_t* input, char* output, int32_t outsize) {
  if (!output || outsize <= 0) return 0;
  int32_t written = 0;
  for (const char16_t* in = input; in && *in && written < outsize - 1;) {
    char16_t ch = next_composed(&in);
    output[written++] = ch < 256 ? static_cast<char>(ch) : '?';
  }
  output[written] = 0;
  return written;
}

int32_t partially_normalise_unicode(const char16_t* input, char16_t* output, int32_t outsize) {
  if (!output || outsize <= 0) return 0;
  int32_t written = 0;
  for (const char16_t* in = input; in && *in && written < outsize - 1;)
    output[written++] = next_composed(&in);
  output[written] = 0;
  return written;
}

std::string UTF8_TO_LATIN1(const std::string& UTF8STRING) {
  if (UTF8STRING.empty()) return "";
  if (!for_each_segment(UTF8STRING, [](const char* seg) { return utf8_length(seg) >= 0; })) {
    std::string shown = UTF8STRING;  // a zero byte would cut the report line short
    shown.erase(std::remove(shown.begin(), shown.end(), '\0'), shown.end());
    DEBUG("utf8_length(" + shown + ") failed");
    return UTF8STRING;
  }
  std::string out;
  bool first = true;
  bool ok = for_each_segment(UTF8STRING, [&](const char* seg) {
    if (!first) out += '\0';
    first = false;
    return append_latin1(seg, &out);
  });
  return ok ? out : "[CORRUPTED]";
}

std::string LATIN1_TO_UTF8(const std::string& S) {
  std::string out;
  out.reserve(S.size());
  for (char c : S) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string UTF8_TO_MBS(const std::string& U8STR) {
  std::string out;
  bool first = true, decoded = true;
  bool ok = for_each_segment(U8STR, [&](const char* seg) {
    if (!first) out += '\0';
    first = false;
    return append_mbs(seg, &out, &decoded);
  });
  if (!decoded) DEBUG("utf8_decode failed");
  return ok ? out : U8STR;
}

}  // namespace pk
