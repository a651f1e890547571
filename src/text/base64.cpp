// Base64 (RFC 4648, standard alphabet) for byte strings.
#include "pelikram/text/base64.h"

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
  const unsigned char* in = reinterpret_cast<const unsigned char*>(DECODED.data());
  const size_t n = DECODED.size();
  std::string out((n + 2) / 3 * 4, '=');
  char* o = out.data();
  size_t i = 0;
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
  for (size_t i = 0; i < ENCODED.size(); i += 4) {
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
