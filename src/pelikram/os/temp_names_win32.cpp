// Windows back end of temporary names: the system's preferred random
// generator (BCryptGenRandom) and the C library's exclusive creation
// (_O_CREAT | _O_EXCL).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "pelikram/os/temp_names.h"
#include "pelikram/os/temp_names_internal.h"

namespace pk {

void os_random_bytes(void* out, size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  while (len > 0) {
    const ULONG n = len > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(len);
    if (BCryptGenRandom(nullptr, p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      fputs("BCryptGenRandom failed\n", stderr);
      abort();
    }
    p += n;
    len -= n;
  }
}

int os_open_new_file(const std::string& path) {
  return _open(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
}

}  // namespace pk
