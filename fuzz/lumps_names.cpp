// Fuzz target for lump names: archives whose records carry names chosen by
// the fuzzer (any bytes: "..", "/", "\", drive prefixes, control bytes) go
// through the extractor, and through the index into LUMP_UNLUMPFILE and
// FILELUMP_TEMPFROMLUMP. Nothing may be created outside the target folder,
// which lies two levels down, and every file in it must carry a name the
// lump-name rule allows.
//
// Input: records of [name length byte][name bytes][data length byte], the
// names taken as they are; a first byte with its low bit set cuts the
// archive short by a few bytes.
#include <filesystem>
#include <string>

#include "lumps_fuzzing.h"
#include "pelikram/base/boolean.h"
#include "pelikram/lumps/lumpfile.h"
#include "pelikram/lumps/lumpindex.h"
#include "pelikram/lumps/lumpname.h"
#include "pelikram/runtime/rt_file.h"

namespace {

constexpr const char* kTarget = "lumps_names";
namespace fs = std::filesystem;

std::string target_dir() { return lumpfuzz::out_dir() + "/a/b"; }

std::string size_field(uint32_t n) {
  return {static_cast<char>(n >> 16), static_cast<char>(n >> 24), static_cast<char>(n), static_cast<char>(n >> 8)};
}

std::string archive_of(const uint8_t* data, size_t size) {
  std::string a;
  size_t at = 1;
  while (at < size) {
    const size_t len = data[at++] % 64;
    std::string name(reinterpret_cast<const char*>(data + at), std::min(len, size - at));
    at += name.size();
    const size_t dlen = at < size ? data[at++] : 0;
    a += name + std::string(1, '\0') + size_field(static_cast<uint32_t>(dlen)) + std::string(dlen, 'd');
  }
  if (size && (data[0] & 1)) a.resize(a.size() - std::min(a.size(), static_cast<size_t>(data[0] >> 4)));
  return a;
}

// Only the chain out/a/b (and b's own plain files, and the temporary folder
// when `tmp`) may exist beside the archive.
void check_inside(bool tmp) {
  using lumpfuzz::fail;
  auto only = [](const std::string& dir, std::initializer_list<const char*> names) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      bool ok = false;
      for (const char* want : names) ok = ok || n == want;
      if (!ok) fail(kTarget, "created outside the target folder: " + e.path().string());
    }
  };
  only(lumpfuzz::g_dir, {"in.lmp", "out"});
  only(lumpfuzz::out_dir(), {"a"});
  if (tmp) {
    only(lumpfuzz::out_dir() + "/a", {"b", "tmp"});
  } else {
    only(lumpfuzz::out_dir() + "/a", {"b"});
  }
  for (const auto& e : fs::directory_iterator(target_dir())) {
    if (!e.is_regular_file() || e.is_symlink()) fail(kTarget, "made something other than a file");
    if (!pk::lump_name_safe(e.path().filename().string())) fail(kTarget, "wrote a file of a refused name");
  }
}

void reset_target() {
  std::error_code ec;
  fs::remove_all(lumpfuzz::out_dir(), ec);
  if (!fs::create_directories(target_dir(), ec)) lumpfuzz::fail(kTarget, "cannot create the target folder");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumpfuzz::init(kTarget);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = archive_of(data, size);
  lumpfuzz::write_archive(kTarget, reinterpret_cast<const uint8_t*>(archive.data()), archive.size());

  reset_target();
  pk::UNLUMPFILE_INTERNAL(lumpfuzz::archive(), "", target_dir(), pk::NO, pk::NO);
  check_inside(false);

  reset_target();
  pk::LUMP_TMPDIR = lumpfuzz::out_dir() + "/a/tmp/";
  fs::create_directory(pk::LUMP_TMPDIR);
  if (pk::LUMPINDEX* index = pk::INDEXLUMPFILE(lumpfuzz::archive(), pk::YES)) {
    for (auto* l = static_cast<pk::LUMP*>(index->LUMPS.FIRST); l; l = static_cast<pk::LUMP*>(l->SEQ.NEXT)) {
      pk::LUMP_UNLUMPFILE(l, target_dir() + "/");
      if (pk::FILELUMP* t = pk::FILELUMP_TEMPFROMLUMP(l)) {
        check_inside(true);
        pk::LUMP_CLOSE(t);  // deletes the temporary file and lump
      }
    }
    pk::FREE_LUMPINDEX(index);
  }
  check_inside(true);
  for (const auto& e : fs::directory_iterator(pk::LUMP_TMPDIR))
    lumpfuzz::fail(kTarget, "temporary file left: " + e.path().string());
  for (int f = 1; f <= pk::RT_FILE_MAX; ++f)
    if (pk::rt_file_slot(f)) lumpfuzz::fail(kTarget, "a file was left open");
  return 0;
}
