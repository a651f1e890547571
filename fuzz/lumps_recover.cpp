// Fuzz target for RECOVER_LUMPED_FILE: whatever the damaged archive holds,
// salvage must not crash, must write only plain files into its output
// directory, and every salvaged file is a stretch of the archive.
#include <algorithm>
#include <filesystem>
#include <string>

#include "lumps_fuzzing.h"
#include "pelikram/lumps/salvage.h"
#include "pelikram/runtime/rt_file.h"

namespace {
constexpr const char* kTarget = "lumps_recover";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumpfuzz::init(kTarget);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using lumpfuzz::fail;
  lumpfuzz::write_archive(kTarget, data, size);
  lumpfuzz::reset_out(kTarget);
  pk::RECOVER_LUMPED_FILE(lumpfuzz::archive(), lumpfuzz::out_dir() + "/");
  if (lumpfuzz::check_tree(kTarget) > size) fail(kTarget, "salvaged more bytes than the archive holds");
  const std::string archive(reinterpret_cast<const char*>(data), size);
  for (const auto& e : std::filesystem::directory_iterator(lumpfuzz::out_dir())) {
    const std::string body = lumpfuzz::read_all(e.path().string());
    if (!body.empty() && archive.find(body) == std::string::npos) fail(kTarget, "a salvaged file is not from the archive");
  }
  for (int f = 1; f <= pk::RT_FILE_MAX; ++f)
    if (pk::rt_file_slot(f)) fail(kTarget, "a file was left open");
  return 0;
}
