// Fuzzes the decoding of what a terminal sends as keys: whatever the bytes,
// decoding them key by key makes progress, never reads past them, and
// gives either one character or a two-byte code of a key that has a name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pelikram/startup/keys.h"
#include "pelikram/os/console.h"
#include "pelikram/runtime/rt_keys.h"

using namespace pk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  while (!bytes.empty()) {
    DecodedKey d = os_decode_key(bytes);
    if (d.status == KeyParse::INCOMPLETE) {
      // Only an escape sequence or a character can be unfinished.
      unsigned char c = static_cast<unsigned char>(bytes[0]);
      if (c != 0x1b && c < 0xC2) abort();
      if (d.used != 0) abort();
      break;
    }
    if (d.used == 0 || d.used > bytes.size()) abort();
    if (d.status == KeyParse::KEY) {
      if (d.key.empty() || d.key.size() > 4) abort();
      if (d.key[0] == RT_KEY_EXTENDED && d.key.size() == 2) {
        int sc = static_cast<unsigned char>(d.key[1]);
        if (SCANCODENAME(sc, 1).rfind("Scancode ", 0) == 0) abort();
      }
    }
    bytes.erase(0, d.used);
  }
  return 0;
}
