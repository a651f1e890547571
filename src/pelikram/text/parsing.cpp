// Parsing integers and yes/no words.
#include "pelikram/text/parsing.h"

#include "pelikram/base/boolean.h"
#include "pelikram/text/strutil.h"

namespace pk {

// Parses integers through one routine that the other functions build on. PARSE_INT stores a result
// only on success, and STR2INT relies on this by loading the default beforehand. STR2BOOL tries
// words before numbers, and SPLIT_STR_INT hands over what follows the letters in strict mode.
int32_t PARSE_INT(const char* STRI, int32_t* RET, int32_t STRICT) {
  if (!STRI) return NO;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(STRI);
  if (!STRICT)
    while (char_is_space(*p)) ++p;
  if (!*p) return NO;
  // Unsigned arithmetic gives the two's-complement wrap-around without the
  // undefined behaviour of signed overflow.
  uint32_t sign = 1;
  if (*p == '-') {
    sign = static_cast<uint32_t>(-1);
    ++p;
    if (!*p) return NO;
  }
  // Strict mode accepts "0" but refuses "07".
  if (STRICT && p[0] == '0' && p[1]) return NO;
  uint32_t value = 0;
  for (; *p; ++p) {
    if (!char_is_digit(*p)) return NO;
    // Applying the sign to each digit builds negative values directly. Values wrap modulo 2^32, so
    // "4294967297" gives 1.
    value = value * 10u + sign * static_cast<uint32_t>(*p - '0');
  }
  if (RET) *RET = static_cast<int32_t>(value);
  return YES;
}

int32_t STR2INT(const char* STRI, int32_t DEFAULT, int32_t STRICT) {
  int32_t value = DEFAULT;
  PARSE_INT(STRI, &value, STRICT);
  return value;
}

int32_t STR2INT(const std::string& STRI, int32_t DEFAULT, int32_t STRICT) {
  return STR2INT(STRI.c_str(), DEFAULT, STRICT);
}

int32_t STR2BOOL(const std::string& Q, int32_t DEFAULT) {
  std::string v = LCASE(trim_spaces(Q));
  if (v.empty()) return DEFAULT;
  if (v == "yes" || v == "true" || v == "on") return YES;
  if (v == "no" || v == "false" || v == "off") return NO;
  int32_t value = 0;
  if (PARSE_INT(v.c_str(), &value, NO)) return value != 0 ? YES : NO;
  return DEFAULT;
}

int32_t SPLIT_STR_INT(const char* Z, std::string& ACTION, int32_t& ARG) {
  if (!Z) return NO;
  size_t letters = 0;
  while (letters < 4 && char_is_letter(static_cast<unsigned char>(Z[letters]))) ++letters;
  if (letters == 0) return NO;
  ACTION.assign(Z, letters);
  // With at most four letters taken, "abcde1" leaves "e1", which is refused.
  return PARSE_INT(Z + letters, &ARG, YES);
}

}  // namespace pk
