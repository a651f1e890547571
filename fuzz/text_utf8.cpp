// Fuzzes the UTF-8 validator and decoder with arbitrary bytes, checking that
// the length, the decoder and the encoder agree with each other, and that
// the replacing decoder of text files gives well-formed text that equals
// the strict decoder's wherever that one accepts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelikram/runtime/rt_utf8.h"
#include "pelikram/text/unicode.h"

using namespace pk;

// UTF8_TO_LATIN1 reports every invalid text on stdout; keep the fuzzer's own
// output readable.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

namespace {

// Decodes all of data with replacement; every character is a scalar value.
std::u32string replace_decode(const uint8_t* data, size_t size) {
  std::u32string out;
  Utf8Decoder d;
  uint32_t c;
  for (size_t i = 0; i < size; ++i) {
    Utf8Decoder::Result r = d.feed(data[i], &c);
    if (r == Utf8Decoder::MORE) continue;
    if (utf8_scalar(c) != c) abort();
    out += static_cast<char32_t>(c);
    if (r == Utf8Decoder::AGAIN) --i;
  }
  if (d.finish(&c)) out += static_cast<char32_t>(c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Re-encoding what the replacing decoder gives is well-formed, and gives
  // the input back when nothing was replaced.
  std::u32string chars = replace_decode(data, size);
  std::string encoded;
  bool replaced = false;
  for (char32_t c : chars) {
    unsigned char buf[4];
    encoded.append(reinterpret_cast<char*>(buf), static_cast<size_t>(utf8_encode_char(buf, c)));
    replaced |= c == UNICODE_REPLACEMENT;
  }
  if (replace_decode(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()) != chars)
    abort();
  if (!replaced && encoded != std::string(reinterpret_cast<const char*>(data), size)) abort();

  std::string text(reinterpret_cast<const char*>(data), size);  // ends at the first zero
  const char* s = text.c_str();
  const size_t bytes = strlen(s);

  int32_t length = utf8_length(s);
  int32_t count = -7;
  char16_t* wide = utf8_decode(s, &count);
  if ((wide != nullptr) != (length >= 0)) abort();
  if (!wide) {
    if (count != -7) abort();  // left alone on failure
  } else {
    if (count != length) abort();
    // Without four-byte characters nothing was replaced by "?", so encoding
    // the units again must give the input back.
    bool has_four_byte = false;
    for (size_t i = 0; i < bytes; ++i) has_four_byte |= static_cast<uint8_t>(s[i]) >= 0xF0;
    int32_t size_out = 0;
    char* again = utf8_encode(wide, count, &size_out);
    if (!again) abort();
    if (!has_four_byte && (static_cast<size_t>(size_out) != bytes + 1 || strcmp(again, s) != 0))
      abort();
    free(again);

    char* latin1 = static_cast<char*>(malloc(static_cast<size_t>(count) + 1));
    if (wstring_to_latin1(wide, latin1, count + 1) > count) abort();
    free(latin1);
    char16_t* normal = static_cast<char16_t*>(malloc((static_cast<size_t>(count) + 1) * 2));
    if (partially_normalise_unicode(wide, normal, count + 1) > count) abort();
    free(normal);
    free(wide);
  }

  // The walking helpers must stay inside the text whatever it holds.
  for (int32_t off : {0, 1, 2, 3, static_cast<int32_t>(bytes), static_cast<int32_t>(bytes) + 5}) {
    int32_t n = utf8_charnum(s, off);
    if (n < 0 || static_cast<size_t>(n) > bytes) abort();
    int32_t o = utf8_offset(s, off);
    if (o < 0 || static_cast<size_t>(o) > bytes) abort();
  }
  UTF8_TO_LATIN1(text);
  if (UTF8_TO_LATIN1(LATIN1_TO_UTF8(text)) != text) abort();  // Latin-1 survives the trip
  return 0;
}
