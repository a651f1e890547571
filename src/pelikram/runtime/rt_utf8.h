// The library's one UTF-8 codec: the strict validating automaton, the
// encoder, and a decoder that replaces ill-formed input with U+FFFD.
//
// Well-formed UTF-8 is that of RFC 3629 (the Unicode Standard's table of
// well-formed byte sequences): no overlong forms, no encoded surrogates
// U+D800-U+DFFF, nothing above U+10FFFF, no stray or missing continuation
// bytes. Every reader of UTF-8 in the library goes through the automaton
// here, so all of them accept and refuse exactly the same bytes.
//
// Replacement, where a reader must go on (text files opened with an
// encoding): each maximal subpart of an ill-formed sequence becomes one
// U+FFFD, as the Unicode Standard recommends and as Python's
// errors="replace", ICU and the WHATWG Encoding Standard do. "C0 80" gives
// two U+FFFD, "ED A0 80" three, "F7 BF BF BF" four, a character cut off
// by the end of the input one.
//
// Thread safety: everything here is a pure function of its arguments or of
// a decoder object owned by its caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pk {

// Automaton states: between characters, and refused (the state stays so).
constexpr uint32_t UTF8_ACCEPT = 0;
constexpr uint32_t UTF8_REJECT = 12;
constexpr uint32_t UNICODE_REPLACEMENT = 0xFFFD;

namespace utf8_tables {

// Each byte falls into one of 12 classes; a state is a multiple of 12, so
// state + class indexes the transition table. The seven states besides
// accept and reject track which continuation bytes the current character
// still needs. Classes: 0 ASCII, 1 80-8F, 9 90-9F, 7 A0-BF, 8 never valid
// (C0 C1 F5-FF), 2 C2-DF, 10 E0, 3 E1-EC EE EF, 4 ED, 11 F0, 6 F1-F3, 5 F4.
inline constexpr uint8_t kClass[256] = {
    // 00-7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 80-BF
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    // C0-DF
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // E0-EF
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3,
    // F0-FF
    11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

// Transitions, one row of 12 classes per state.
inline constexpr uint8_t kTransition[9 * 12] = {
    // class: 0   1   2   3   4   5   6   7   8   9  10  11
    /*  0 */ 0, 12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72,  // between characters
    /* 12 */ 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // refused
    /* 24 */ 12, 0, 12, 12, 12, 12, 12, 0, 12, 0, 12, 12,  // one more 80-BF
    /* 36 */ 12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,  // two more 80-BF
    /* 48 */ 12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12,  // after E0: A0-BF
    /* 60 */ 12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,  // after ED: 80-9F
    /* 72 */ 12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // after F0: 90-BF
    /* 84 */ 12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // after F1-F3: 80-BF
    /* 96 */ 12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // after F4: 80-8F
};

// The same automaton for validating fast: the row of a byte packs, for
// every state, the next state, as 6-bit offsets (state / 12 * 6), so one
// table look-up and one shift make a step and the look-up does not wait
// for the state. Offset 0 is accept, offset 6 reject.
constexpr uint64_t shift_row(unsigned byte) {
  uint64_t row = 0;
  for (unsigned k = 0; k < 9; ++k) {
    uint64_t next = kTransition[12 * k + kClass[byte]] / 12;
    row |= (next * 6) << (6 * k);
  }
  return row;
}
constexpr auto make_shift_rows() {
  struct Rows {
    uint64_t row[256];
  } rows{};
  for (unsigned b = 0; b < 256; ++b) rows.row[b] = shift_row(b);
  return rows;
}
inline constexpr auto kShiftRows = make_shift_rows();

}  // namespace utf8_tables

// True when the n bytes at p are well-formed UTF-8 (the automaton's answer,
// taken a block at a time).
bool utf8_is_valid(const unsigned char* p, size_t n);

// The code point of the character at p, which starts a well-formed
// sequence (as utf8_is_valid found); advances p past it.
inline uint32_t utf8_next_valid(const unsigned char*& p) {
  uint32_t b0 = p[0];
  if (b0 < 0x80) {
    p += 1;
    return b0;
  }
  if (b0 < 0xE0) {
    uint32_t cp = (b0 & 0x1F) << 6 | (p[1] & 0x3Fu);
    p += 2;
    return cp;
  }
  if (b0 < 0xF0) {
    uint32_t cp = (b0 & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    p += 3;
    return cp;
  }
  uint32_t cp = (b0 & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  p += 4;
  return cp;
}

// Feeds one byte to the automaton and answers the new state; *cp
// accumulates the code point of the current character, complete when the
// answer is UTF8_ACCEPT. (The class numbers make 0xFF >> class mask exactly
// the payload bits of a lead byte.)
inline uint32_t utf8_step(uint32_t state, uint32_t* cp, unsigned char byte) {
  uint32_t cls = utf8_tables::kClass[byte];
  *cp = state == UTF8_ACCEPT ? (0xFFu >> cls) & byte : (byte & 0x3Fu) | (*cp << 6);
  return utf8_tables::kTransition[state + cls];
}

// Bytes needed to encode ch: 1 below U+0080, 2 below U+0800, 3 below
// U+10000, 4 up to U+10FFFF, 0 above.
constexpr int32_t utf8_charlen(uint32_t ch) {
  return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : ch <= 0x10FFFF ? 4 : 0;
}

// Writes ch's UTF-8 bytes (no terminating zero) into dest, which has room
// for 4; answers their count, 0 (nothing written) above U+10FFFF.
// Surrogates are encoded like any other three-byte character: callers that
// must write well-formed text pass utf8_scalar(ch) instead.
inline int32_t utf8_encode_char(unsigned char* dest, uint32_t ch) {
  int32_t len = utf8_charlen(ch);
  switch (len) {
    case 1:
      dest[0] = static_cast<unsigned char>(ch);
      break;
    case 2:
      dest[0] = static_cast<unsigned char>(0xC0 | (ch >> 6));
      dest[1] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
      break;
    case 3:
      dest[0] = static_cast<unsigned char>(0xE0 | (ch >> 12));
      dest[1] = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
      dest[2] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
      break;
    case 4:
      dest[0] = static_cast<unsigned char>(0xF0 | (ch >> 18));
      dest[1] = static_cast<unsigned char>(0x80 | ((ch >> 12) & 0x3F));
      dest[2] = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
      dest[3] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
      break;
    default:
      break;
  }
  return len;
}

// ch when it is a Unicode scalar value (at most U+10FFFF, not a surrogate),
// else U+FFFD: what a writer of well-formed text puts in its place.
constexpr uint32_t utf8_scalar(uint32_t ch) {
  return ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF) ? UNICODE_REPLACEMENT : ch;
}

// Decodes a stream of bytes one at a time, replacing what is ill-formed
// (see the top of this file). Owned by one reader.
class Utf8Decoder {
 public:
  enum Result {
    MORE,   // the character goes on: feed the next byte
    CHAR,   // *out is the next character; the byte is used up
    AGAIN,  // *out is U+FFFD for what came before; feed this byte again
  };
  Result feed(unsigned char byte, uint32_t* out) {
    uint32_t before = state_;
    state_ = utf8_step(state_, &cp_, byte);
    if (state_ == UTF8_ACCEPT) {
      *out = cp_;
      return CHAR;
    }
    if (state_ != UTF8_REJECT) return MORE;
    state_ = UTF8_ACCEPT;
    *out = UNICODE_REPLACEMENT;
    // A byte that cannot start a character is a subpart of its own; one
    // that cannot go on with the current character may start the next.
    return before == UTF8_ACCEPT ? CHAR : AGAIN;
  }
  // At the end of the input: true, with *out = U+FFFD, when a character
  // was cut off. The decoder is then ready for new input.
  bool finish(uint32_t* out) {
    bool cut = state_ != UTF8_ACCEPT;
    state_ = UTF8_ACCEPT;
    if (cut) *out = UNICODE_REPLACEMENT;
    return cut;
  }
  bool between_characters() const { return state_ == UTF8_ACCEPT; }

 private:
  uint32_t state_ = UTF8_ACCEPT;
  uint32_t cp_ = 0;
};

}  // namespace pk
