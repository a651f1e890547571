// The header scan of damaged archives and the expected-lump check.
#include "pelikram/lumps/salvage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/containers/array.h"
#include "pelikram/containers/vector.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/paths.h"
#include "pelikram/lumps/archive_reader_internal.h"
#include "pelikram/lumps/lumpfile.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/parsing.h"
#include "pelikram/text/strutil.h"

namespace pk {

namespace {

constexpr size_t kCandMax = 26;
constexpr size_t kCandMin = 4;
constexpr int64_t kMinLimit = 2097152;
const char kArchinym[] = "pelikram";
const char kMapLetters[] = "tpedlnz";

constexpr bool is_name_char(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
         b == '-' || b == '~' || b == '.';
}

struct NameTable {
  bool is[256];
  constexpr NameTable() : is() {
    for (int b = 0; b < 256; ++b) is[b] = is_name_char(static_cast<uint8_t>(b));
  }
};
constexpr NameTable kNameChars;

// The candidate name: the last 26 name characters seen since it was last
// cleared. Only a 0 byte can end a header, so the scan takes the bytes up to
// the next 0 as one stretch: what matters of a stretch is its tail of name
// characters.
class Candidate {
 public:
  // Takes in `len` bytes without a 0 among them.
  void absorb(const uint8_t* bytes, size_t len) {
    size_t tail = 0;
    while (tail < len && tail < kCandMax && kNameChars.is[bytes[len - 1 - tail]]) ++tail;
    if (tail < len) len_ = 0;  // a byte that is no name character ended the run, or the tail is full
    if (len_ + tail > sizeof buf_) {
      memmove(buf_, buf_ + len_ - std::min(len_, kCandMax), std::min(len_, kCandMax));
      len_ = std::min(len_, kCandMax);
    }
    memcpy(buf_ + len_, bytes + len - tail, tail);
    len_ += tail;
  }
  void clear() { len_ = 0; }
  size_t size() const { return std::min(len_, kCandMax); }
  std::string text() const { return std::string(buf_ + len_ - size(), size()); }

 private:
  char buf_[64];
  size_t len_ = 0;
};

struct Found {
  std::string name;  // as found; empty before the first header
  int64_t data = 1;  // 1-based position of its data
  int64_t size = 0;  // declared size
};

void log_skipped(int64_t count, const char* where) {
  DEBUG("   ...skipping " + std::to_string(count) + " unclaimed bytes" + where);
}

// Writes the previous lump: `size` bytes from its data position.
void extract_found(ArchiveReader& in, int fh, const std::string& lumpfile, const std::string& dest,
                   const Found& lump, int64_t size) {
  in.seek(lump.data - 1);
  in.sync_file();
  // A stretch of more than 2 GiB (possible only in a huge damaged file) is
  // cut at the largest size a lump can have.
  EXTRACT_LUMP(fh, lumpfile, dest + LCASE(lump.name), static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)), NO);
}

}  // namespace

void RECOVER_LUMPED_FILE(const std::string& LUMPFILE, const std::string& DESTPATH) {
  int fh;
  if (OPENFILE(LUMPFILE, FOR_BINARY | ACCESS_READ, fh) != 0) {
    DEBUG("recover_lumped_file: Could not open file " + LUMPFILE);
    return;
  }
  const int64_t length = file_lof(fh);
  const int64_t limit = std::max(kMinLimit, length);
  ArchiveReader in(fh, length);
  std::string* found_names = nullptr;
  V_NEW(found_names);
  Found prev;
  Candidate cand;
  while (true) {
    const uint8_t* block;
    const size_t n = in.peek(&block);
    if (n == 0) break;
    const auto* zero = static_cast<const uint8_t*>(memchr(block, 0, n));
    const size_t stretch = zero ? static_cast<size_t>(zero - block) : n;
    cand.absorb(block, stretch);
    if (!zero) {
      in.skip(static_cast<int64_t>(n));
      continue;
    }
    in.skip(static_cast<int64_t>(stretch) + 1);  // through the 0
    if (cand.size() < kCandMin) {
      cand.clear();
      continue;
    }
    const int64_t size = in.size_field();
    const int64_t p = in.pos1();
    const std::string name = cand.text();
    if (size > limit - p + 1 || size < 1 || name.find('.') == std::string::npos) {
      in.seek(p - 4 - 1);  // on from the byte after the 0; the name is kept
      continue;
    }
    const int64_t header = p - static_cast<int64_t>(name.size()) - 5;
    const int64_t gap = header - prev.data - prev.size;
    if (gap != 0) log_skipped(gap, "");
    if (!prev.name.empty()) {
      extract_found(in, fh, LUMPFILE, DESTPATH, prev, header - prev.data);
    }
    DEBUG("possible lump '" + name + "' length " + std::to_string(size) + " @ " + std::to_string(p));
    std::string lower = LCASE(name);
    array_append(found_names, &lower);
    prev = Found{name, p, size};
    cand.clear();
    in.seek(p + size - 1);
  }
  if (!prev.name.empty()) extract_found(in, fh, LUMPFILE, DESTPATH, prev, length + 1 - prev.data);
  const int64_t trailing = std::max<int64_t>(0, length + 1 - prev.data - prev.size);
  if (trailing != 0) log_skipped(trailing, " at end of file");
  CHECK_EXPECTED_LUMPS(found_names);
  array_free(found_names);
  rt_file_close(fh);
}

void CHECK_EXPECTED_LUMPS(std::string* LUMPS) {
  const int32_t count = LUMPS ? array_length(LUMPS) : 0;
  int32_t lastmap = 0;
  for (int32_t i = 0; i < count; ++i) {
    const std::string ext = JUSTEXTENSION(LUMPS[i]);
    if (ext.empty()) continue;
    const int32_t mapnum = STR2INT(ext.substr(1), -1);
    if (mapnum >= 0 && std::string(kMapLetters).find(ext[0]) != std::string::npos)
      lastmap = std::max(lastmap, mapnum);
  }
  printf("lastmap = %d\n", lastmap);

  std::string* expected = nullptr;
  V_NEW(expected);
  auto expect = [&expected](const std::string& name) { array_append(expected, &name); };
  for (const char* name :
       {"archinym.lmp", "attack.bin", "binsize.bin", "browse.txt", "defpass.bin", "fixbits.bin",
        "lookup1.bin", "sfxdata.bin", "songdata.bin", "palettes.bin", "plotscr.lst", "menuitem.bin",
        "menus.bin", "uicolors.bin", "slicelookup.txt", "distrib.reld", "heroes.reld",
        "heroform.reld"})
    expect(name);
  const std::string stem = std::string(kArchinym) + ".";
  for (const char* ext : {"gen", "dox", "dt0", "dt1", "dt6", "efs", "for", "fnt", "hsp", "itm", "map",
                          "mas", "mn", "mxs", "pal", "say", "sho", "sng", "stf", "stt", "tap", "til",
                          "tmn", "veh"})
    expect(stem + ext);
  for (int32_t map = 0; map <= std::min(lastmap, 99); ++map) {
    char num[8];
    snprintf(num, sizeof num, "%02d", map);
    for (const char* letter = kMapLetters; *letter; ++letter) expect(stem + *letter + num);
  }
  for (int i = 0; i <= 8; ++i) {
    expect(stem + "pt" + std::to_string(i));
    expect("defpal" + std::to_string(i) + ".bin");
  }
  for (int32_t i = 0; i < count; ++i) array_remove(expected, &LUMPS[i]);
  for (int32_t i = 0; i < array_length(expected); ++i)
    printf("Didn't see %s\n", expected[i].c_str());
  array_free(expected);
}

}  // namespace pk
