// Fuzzes the gzip reader with arbitrary streams: it must answer a known
// result code, hand over a buffer exactly when it says so, and whatever it
// decodes must survive a round trip through the writer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pelikram/files/gzip.h"

using namespace pk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char* out = nullptr;
  size_t out_size = 0;
  int code = decompress_gzip(data, size, &out, &out_size);
  if (code < GZIP_UNSUPPORTED || code > GZIP_DEFLATE_NO_MEMORY || code == GZIP_BAD_PARAMETER)
    abort();
  if (gzip_error_text(code) == nullptr) abort();
  // Only success and a CRC mismatch after inflating hand over a buffer.
  if ((code == GZIP_OK) != (out != nullptr) && code != GZIP_CORRUPT) abort();
  if (code == GZIP_OK) {
    unsigned char* again = nullptr;
    size_t again_size = 0;
    if (compress_gzip(out, out_size, &again, &again_size, static_cast<int>(size & 1)) != GZIP_OK)
      abort();
    unsigned char* back = nullptr;
    size_t back_size = 0;
    if (decompress_gzip(again, again_size, &back, &back_size) != GZIP_OK) abort();
    if (back_size != out_size || memcmp(back, out, out_size) != 0) abort();
    free(back);
    free(again);
  }
  free(out);
  return 0;
}
