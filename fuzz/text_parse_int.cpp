// Fuzzes integer parsing and checks accepted texts against strtoll.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelikram/text/parsing.h"

using namespace pk;

namespace {

// What strtoll makes of text PARSE_INT accepted, wrapped to 32 bits; only
// for texts short enough that strtoll itself cannot overflow.
bool reference_value(const char* s, int32_t* out) {
  if (strlen(s) > 18) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(s, &end, 10);
  if (errno != 0 || *end != 0) abort();  // PARSE_INT accepted what strtoll cannot read
  *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* s = text.c_str();

  int32_t lenient = 0, strict = 0;
  bool lenient_ok = PARSE_INT(s, &lenient, 0) != 0;
  bool strict_ok = PARSE_INT(s, &strict, 1) != 0;
  if (strict_ok && (!lenient_ok || strict != lenient)) abort();  // strict is a subset
  if (lenient_ok) {
    if (strlen(s) > 0 && s[strlen(s) - 1] == ' ') abort();
    int32_t expected = 0;
    if (reference_value(s, &expected) && expected != lenient) abort();
    if (STR2INT(s, 12345, 0) != lenient) abort();
  } else if (STR2INT(s, 12345, 0) != 12345) {
    abort();
  }
  int32_t b = STR2BOOL(text, 7);
  if (b != -1 && b != 0 && b != 7) abort();
  std::string action;
  int32_t arg = 0;
  SPLIT_STR_INT(s, action, arg);
  if (action.size() > 4) abort();
  return 0;
}
