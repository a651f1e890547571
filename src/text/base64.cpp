// Base64 (RFC 4648, standard alphabet) for byte strings.
#include "text/base64.h"

#include <array>
#include <cstdint>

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

// The value of the character at index i, INVALID past the end.
int value_at(const std::string& text, size_t i) {
  return i < text.size() ? kValues[static_cast<unsigned char>(text[i])] : INVALID;
}

}  // namespace

std::string BASE64ENCODE(const std::string& DECODED) {
  const size_t n = DECODED.size();
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(DECODED[i])) << 16;
    if (i + 1 < n) group |= static_cast<uint32_t>(static_cast<unsigned char>(DECODED[i + 1])) << 8;
    if (i + 2 < n) group |= static_cast<unsigned char>(DECODED[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string BASE64DECODE(const std::string& ENCODED) {
  const size_t expected = ENCODED.size() * 3 / 4;
  std::string out;
  out.reserve(expected);
  for (size_t i = 0; i < ENCODED.size(); i += 4) {
    int a = value_at(ENCODED, i), b = value_at(ENCODED, i + 1);
    if (a == INVALID || b == INVALID) return "";
    out += static_cast<char>((a << 2) | (b >> 4));
    int c = value_at(ENCODED, i + 2);
    if (c == INVALID) break;
    out += static_cast<char>(((b & 15) << 4) | (c >> 2));
    int d = value_at(ENCODED, i + 3);
    if (d == INVALID) break;
    out += static_cast<char>(((c & 3) << 6) | d);
  }
  // Stopping early is fine at the very end (missing or odd padding), not
  // when a good part of the text was never decoded.
  if (out.size() + 2 < expected) return "";
  return out;
}

}  // namespace pk
