// Fuzz target for INDEXLUMPFILE: whatever the archive holds, indexing must
// not crash; an index it builds must describe the archive exactly (lumps in
// file order, back to back but for the records whose names the lump-name
// rule refuses, each read back through LUMP_READ with the bytes the file
// holds there), and a refused archive must leave no file open.
#include <cstring>
#include <string>
#include <vector>

#include "lumps_fuzzing.h"
#include "pelikram/base/boolean.h"
#include "pelikram/lumps/lumpindex.h"
#include "pelikram/lumps/lumpname.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/strutil.h"

namespace {
constexpr const char* kTarget = "lumps_index";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumpfuzz::init(kTarget);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using lumpfuzz::fail;
  lumpfuzz::write_archive(kTarget, data, size);
  pk::LUMPINDEX* index = pk::INDEXLUMPFILE(lumpfuzz::archive(), pk::YES);
  if (!index) {
    for (int f = 1; f <= pk::RT_FILE_MAX; ++f)
      if (pk::rt_file_slot(f)) fail(kTarget, "a refused archive was left open");
    return 0;
  }
  if (size == 0) fail(kTarget, "an empty file was indexed");
  // Walk the list: every record starts where the previous data ended, or
  // after records whose names the lump-name rule refuses (those are left out).
  size_t at = 0;
  auto skip_refused = [&](size_t until) {
    while (at < until) {
      const auto* zero = static_cast<const uint8_t*>(memchr(data + at, 0, size - at));
      if (!zero || static_cast<size_t>(zero - data) + 5 > size) fail(kTarget, "lump header misplaced");
      std::string name(reinterpret_cast<const char*>(data + at), static_cast<size_t>(zero - data) - at);
      if (pk::lump_name_safe(pk::LCASE(name))) fail(kTarget, "a lump with an allowed name was left out");
      const size_t z = static_cast<size_t>(zero - data);
      const uint32_t n = static_cast<uint32_t>(data[z + 1]) << 16 | static_cast<uint32_t>(data[z + 2]) << 24 |
                         data[z + 3] | static_cast<uint32_t>(data[z + 4]) << 8;
      at = z + 5 + n;
    }
    if (at != until) fail(kTarget, "lump header misplaced");
  };
  int count = 0;
  std::vector<char> buf;
  for (auto* l = static_cast<pk::LUMP*>(index->LUMPS.FIRST); l; l = static_cast<pk::LUMP*>(l->SEQ.NEXT)) {
    auto* lumped = static_cast<pk::LUMPEDLUMP*>(l);
    const size_t name_end = static_cast<size_t>(lumped->OFFSET) - 1 - 5;  // the 0 after the name
    if (name_end < at || data[name_end] != 0) fail(kTarget, "lump header misplaced");
    if (!pk::lump_name_safe(l->LUMPNAME)) fail(kTarget, "a lump with a refused name was indexed");
    if (l->LUMPNAME.size() > name_end) fail(kTarget, "lump header misplaced");
    skip_refused(name_end - l->LUMPNAME.size());
    if (memchr(data + at, 0, name_end - at)) fail(kTarget, "a name holds a 0 byte");
    if (l->LENGTH < 0 || static_cast<size_t>(lumped->OFFSET) - 1 + static_cast<size_t>(l->LENGTH) > size)
      fail(kTarget, "lump runs past the end of the file");
    if (pk::LUMPINDEX_FINDLUMP(*index, l->LUMPNAME) == nullptr) fail(kTarget, "lump not found by name");
    buf.assign(static_cast<size_t>(l->LENGTH) + 1, '\0');
    int32_t got = pk::LUMP_READ(l, 0, buf.data(), l->LENGTH + 1);
    if (got != l->LENGTH || memcmp(buf.data(), data + lumped->OFFSET - 1, static_cast<size_t>(got)) != 0)
      fail(kTarget, "lump data differs from the file");
    at = static_cast<size_t>(lumped->OFFSET) - 1 + static_cast<size_t>(l->LENGTH);
    ++count;
  }
  skip_refused(size);  // refused records may also close the archive
  if (count != index->LUMPS.NUMITEMS) fail(kTarget, "list count differs");
  pk::FREE_LUMPINDEX(index);
  return 0;
}
