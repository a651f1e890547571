// Fuzz target for UNLUMPFILE_INTERNAL (and ISLUMPFILE on the same bytes):
// whatever the archive holds, extraction into a temporary directory must not
// crash, must write nothing outside that directory, only plain files, and
// never more bytes than the archive holds.
#include <string>

#include "lumps_fuzzing.h"
#include "pelikram/base/boolean.h"
#include "pelikram/lumps/lumpfile.h"
#include "pelikram/runtime/rt_file.h"

namespace {
constexpr const char* kTarget = "lumps_unlump";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumpfuzz::init(kTarget);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using lumpfuzz::fail;
  lumpfuzz::write_archive(kTarget, data, size);
  lumpfuzz::reset_out(kTarget);
  // The first bytes choose the mask, so single-lump and wildcard walks are
  // both explored.
  static const char* const kMasks[] = {"", "*", "*.bin", "a?c", "archinym.lmp", "*.*"};
  const char* mask = kMasks[size ? data[0] % 6 : 0];
  pk::UNLUMPFILE_INTERNAL(lumpfuzz::archive(), mask, lumpfuzz::out_dir(), pk::NO, pk::YES);
  if (lumpfuzz::check_tree(kTarget) > size) fail(kTarget, "extracted more bytes than the archive holds");
  pk::ISLUMPFILE(lumpfuzz::archive(), mask);
  for (int f = 1; f <= pk::RT_FILE_MAX; ++f)
    if (pk::rt_file_slot(f)) fail(kTarget, "a file was left open");
  return 0;
}
