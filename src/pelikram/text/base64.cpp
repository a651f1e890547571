// Base64 (RFC 4648, standard alphabet) for byte strings.
#include "pelikram/text/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t INVALID = -1;

constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> values{};
  for (int8_t& v : values) v = INVALID;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}

constexpr std::array<int8_t, 256> kValues = make_values();

// Encoding twelve bits at a time: the two characters of every 12-bit value,
// as a 16-bit word in memory order.
constexpr std::array<uint16_t, 4096> make_pairs() {
  std::array<uint16_t, 4096> pairs{};
  for (unsigned v = 0; v < 4096; ++v) {
    auto first = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[v >> 6]));
    auto second = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[v & 63]));
    pairs[v] = std::endian::native == std::endian::little
                   ? static_cast<uint16_t>(first | second << 8)
                   : static_cast<uint16_t>(first << 8 | second);
  }
  return pairs;
}
constexpr std::array<uint16_t, 4096> kPairs = make_pairs();

// Decoding a whole group at once: per position in the group, each
// character's bits already in place in the three output bytes (as a
// little-endian word), or a mark in the fourth byte for characters outside
// the alphabet.
constexpr uint32_t kBadChar = 0x01000000;
using DecodeTable = std::array<uint32_t, 256>;
constexpr DecodeTable make_decode(int place) {
  DecodeTable t{};
  for (int ch = 0; ch < 256; ++ch) {
    int v = kValues[static_cast<size_t>(ch)];
    if (v == INVALID) {
      t[static_cast<size_t>(ch)] = kBadChar;
      continue;
    }
    uint32_t u = static_cast<uint32_t>(v);
    uint32_t bits = place == 0   ? u << 2
                    : place == 1 ? (u >> 4) | ((u & 15) << 12)
                    : place == 2 ? ((u >> 2) << 8) | ((u & 3) << 22)
                                 : u << 16;
    t[static_cast<size_t>(ch)] = bits;
  }
  return t;
}
constexpr DecodeTable kDecode0 = make_decode(0), kDecode1 = make_decode(1),
                      kDecode2 = make_decode(2), kDecode3 = make_decode(3);

inline uint64_t load_be64(const unsigned char* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return __builtin_bswap64(w);
}

// The value of the character at index i, INVALID past the end.
int value_at(const std::string& text, size_t i) {
  return i < text.size() ? kValues[static_cast<unsigned char>(text[i])] : INVALID;
}

}  // namespace

std::string BASE64ENCODE(const std::string& DECODED) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(DECODED.data());
  const size_t n = DECODED.size();
  std::string out((n + 2) / 3 * 4, '=');
  char* o = out.data();
  size_t i = 0;
  // Six bytes, four 12-bit values, eight characters per step; the 8-byte
  // load needs two bytes beyond the six.
  for (; i + 8 <= n; i += 6, o += 8) {
    uint64_t w = load_be64(in + i);
    uint64_t chars = uint64_t{kPairs[(w >> 52) & 0xFFF]} | uint64_t{kPairs[(w >> 40) & 0xFFF]} << 16 |
                     uint64_t{kPairs[(w >> 28) & 0xFFF]} << 32 | uint64_t{kPairs[(w >> 16) & 0xFFF]} << 48;
    if constexpr (std::endian::native == std::endian::big) chars = __builtin_bswap64(chars);
    memcpy(o, &chars, 8);
  }
  for (; i + 3 <= n; i += 3, o += 4) {
    uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[group >> 18];
    o[1] = kAlphabet[(group >> 12) & 63];
    o[2] = kAlphabet[(group >> 6) & 63];
    o[3] = kAlphabet[group & 63];
  }
  if (i < n) {  // a final group of one or two bytes; the "=" fill is already there
    uint32_t group = uint32_t{in[i]} << 16;
    if (i + 1 < n) group |= uint32_t{in[i + 1]} << 8;
    o[0] = kAlphabet[group >> 18];
    o[1] = kAlphabet[(group >> 12) & 63];
    if (i + 1 < n) o[2] = kAlphabet[(group >> 6) & 63];
  }
  return out;
}

std::string BASE64DECODE(const std::string& ENCODED) {
  const size_t expected = ENCODED.size() * 3 / 4;
  std::string out(expected + 3, '\0');
  char* o = out.data();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(ENCODED.data());
  size_t i = 0;
  // Whole groups of four characters of the alphabet, one table look-up per
  // character and one store per group (4 bytes: the buffer has room for the
  // one beyond the three).
  for (; i + 4 <= ENCODED.size(); i += 4) {
    uint32_t bits = kDecode0[in[i]] | kDecode1[in[i + 1]] | kDecode2[in[i + 2]] | kDecode3[in[i + 3]];
    if (bits & kBadChar) break;
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
    memcpy(o, &bits, 4);
    o += 3;
  }
  // The rest, from the first group that is short or holds another
  // character, by the rules of each place in a group.
  for (; i < ENCODED.size(); i += 4) {
    int a = value_at(ENCODED, i), b = value_at(ENCODED, i + 1);
    if (a == INVALID || b == INVALID) return "";
    *o++ = static_cast<char>((a << 2) | (b >> 4));
    int c = value_at(ENCODED, i + 2);
    if (c == INVALID) break;
    *o++ = static_cast<char>(((b & 15) << 4) | (c >> 2));
    int d = value_at(ENCODED, i + 3);
    if (d == INVALID) break;
    *o++ = static_cast<char>(((c & 3) << 6) | d);
  }
  size_t emitted = static_cast<size_t>(o - out.data());
  // Stopping early is fine at the very end (missing or odd padding), not
  // when a good part of the text was never decoded.
  if (emitted + 2 < expected) return "";
  out.resize(emitted);
  return out;
}

}  // namespace pk
