// Natural string order over arbitrary bytes (it sorts names that come from
// outside): never crashes, and is a consistent order on any pair of strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pelikram/containers/lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says where the second string starts.
  size_t split = 1 + (size > 1 ? data[0] % (size - 1) : 0);
  std::string a(reinterpret_cast<const char*>(data + 1), split - 1);
  std::string b(reinterpret_cast<const char*>(data + split), size - split);
  for (int32_t case_insen : {0, -1}) {
    int ab = pk::NUMERIC_STRING_COMPARE(a, b, case_insen);
    int ba = pk::NUMERIC_STRING_COMPARE(b, a, case_insen);
    if (ab < -1 || ab > 1 || ab != -ba) abort();
    if (pk::NUMERIC_STRING_COMPARE(a, a, case_insen) != 0) abort();
  }
  return 0;
}
