// Base64 against RFC 4648 and the decoder's tolerance rules.
#include "pelikram/text/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace pk {
namespace {

TEST(Base64, Rfc4648TestVectors) {
  const struct {
    const char* decoded;
    const char* encoded;
  } vectors[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.decoded);
    EXPECT_EQ(BASE64ENCODE(v.decoded), v.encoded);
    EXPECT_EQ(BASE64DECODE(v.encoded), v.decoded);
  }
}

TEST(Base64, WholeAlphabetAndHighBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string encoded = BASE64ENCODE(all);
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(encoded.substr(encoded.size() - 12), "+fr7/P3+/w==");  // 0xF9..0xFF
  EXPECT_EQ(BASE64DECODE(encoded), all);
  EXPECT_EQ(BASE64ENCODE("\xFB\xEF\xBE"), "++++");
  EXPECT_EQ(BASE64ENCODE("\xFF\xFF\xFF"), "////");
}

TEST(Base64, RandomRoundTrips) {
  std::mt19937 rng(12345);
  for (size_t n = 0; n < 200; ++n) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::string encoded = BASE64ENCODE(data);
    ASSERT_EQ(encoded.size(), 4 * ((n + 2) / 3));
    ASSERT_EQ(BASE64DECODE(encoded), data) << n;
  }
}

// The rules written out one character at a time, the slow way.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string reference_encode(const std::string& bytes) {
  std::string bits, out;
  for (unsigned char c : bytes)
    for (int b = 7; b >= 0; --b) bits += static_cast<char>('0' + ((c >> b) & 1));
  while (bits.size() % 6) bits += '0';
  for (size_t i = 0; i < bits.size(); i += 6) out += kAlphabet[std::stoul(bits.substr(i, 6), nullptr, 2)];
  while (out.size() % 4) out += '=';
  return out;
}

std::string reference_decode(const std::string& text) {
  auto value = [&](size_t i) -> int {
    return i < text.size() && kAlphabet.find(text[i]) != std::string::npos
               ? static_cast<int>(kAlphabet.find(text[i]))
               : -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    if (a < 0 || b < 0) return "";
    out += static_cast<char>((a << 2) | (b >> 4));
    if (c < 0) break;
    out += static_cast<char>(((b & 15) << 4) | (c >> 2));
    if (d < 0) break;
    out += static_cast<char>(((c & 3) << 6) | d);
  }
  return out.size() + 2 < text.size() * 3 / 4 ? "" : out;
}

TEST(Base64, AgreesWithTheRulesOneCharacterAtATime) {
  std::mt19937 rng(4648);
  for (size_t n = 0; n < 64; ++n) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    ASSERT_EQ(BASE64ENCODE(data), reference_encode(data)) << n;
  }
  // Texts of the alphabet with now and then a character from outside it,
  // anywhere in a group, at any length.
  const std::string others = "=\n .!\xC3";
  for (int round = 0; round < 5000; ++round) {
    std::string text(rng() % 40, 'A');
    for (char& c : text)
      c = rng() % 12 == 0 ? others[rng() % others.size()] : kAlphabet[rng() % 64];
    ASSERT_EQ(BASE64DECODE(text), reference_decode(text)) << text;
  }
}

TEST(Base64, DecoderTolerance) {
  const struct {
    const char* encoded;
    std::string decoded;
  } cases[] = {
      {"Zg", "f"},              // fill may be missing
      {"Zg=", "f"},
      {"Zm8", "fo"},
      {"Zg\r\n", "f"},         // stray characters closing a group are tolerated
      {"Zm9vYmFy\r\n", ""},    // but not when they open one
      {"=Zg==", ""},            // "=" first: error
      {"Z", ""},                // the second character is missing
      {"Zm9v\nYmFy", ""},       // an embedded line break ends decoding early
      {"Zm9vYmFy====", ""},     // a group starting with "=" is an error
      {"Zm9vYm!y", "foob"},     // decoding stops at the third character of a group
      {"Zm9v YmFy", ""},
      {"Zm9vYmFyZm9vYmFyZm9vYmFy.", ""},  // a stray character opening a group
      {"Zm9vYmFyZm9vYmFyZm!vYmFy", ""},   // stopped far too early
      {"Zm9vYmFyZm9vYmFyZm9vYm!y", "foobarfoobarfoob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(BASE64DECODE(c.encoded), c.decoded);
  }
  // A zero byte is a character outside the alphabet like any other.
  EXPECT_EQ(BASE64DECODE(std::string("Zm\0\0", 4)), "f");
  EXPECT_EQ(BASE64DECODE(std::string("Zm9v\0\0\0\0", 8)), "");
  EXPECT_EQ(BASE64DECODE(std::string("Zm9vYm\0=", 8)), "foob");
}

}  // namespace
}  // namespace pk
