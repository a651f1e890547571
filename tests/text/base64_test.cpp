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
}

}  // namespace
}  // namespace pk
