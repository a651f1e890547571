// Fuzzes the Base64 decoder with arbitrary text and checks that encoding
// arbitrary bytes always decodes back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pelikram/text/base64.h"

using namespace pk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  std::string decoded = BASE64DECODE(input);
  if (decoded.size() > input.size() / 4 * 3 + 3) abort();

  std::string encoded = BASE64ENCODE(input);
  if (encoded.size() != (size + 2) / 3 * 4) abort();
  if (BASE64DECODE(encoded) != input) abort();
  return 0;
}
