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
#include "pelikram/lumps/lumpname.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/parsing.h"
#include "pelikram/text/strutil.h"

namespace pk {

namespace {

// Both bounds apply to the run of name characters before a 0 byte. A run under 4 is dropped, and
// of a longer run than 26 only the last 26 characters count.
constexpr size_t kCandMax = 26;
constexpr size_t kCandMin = 4;
constexpr int64_t kMinLimit = 2097152;
const char kArchinym[] = "pelikram";
const char kMapLetters[] = "tpedlnz";

// Built at compile time, so the scan tests a byte by one lookup. It must be indexed with unsigned
// bytes, as 0 to 255 is its whole range.
struct NameTable {
  bool is[256];
  constexpr NameTable() : is() {
    for (int b = 0; b < 256; ++b) is[b] = is_salvage_name_char(static_cast<unsigned char>(b));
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
    // When the whole stretch is name characters and no longer than 26, it extends what came
    // before, which lets a name run across two blocks of the reader. An empty stretch changes
    // nothing.
    if (tail < len) len_ = 0;  // a byte that is no name character ended the run, or the tail is full
    // Makes room by moving the last 26 characters to the front. With 50 held and 20 to come, 70
    // exceeds 64, so bytes 24 to 49 move down and the length becomes 46. After a move at most 26 +
    // 26 = 52 bytes are in use.
    if (len_ + tail > sizeof buf_) {
      memmove(buf_, buf_ + len_ - std::min(len_, kCandMax), std::min(len_, kCandMax));
      len_ = std::min(len_, kCandMax);
    }
    memcpy(buf_ + len_, bytes + len - tail, tail);
    len_ += tail;
  }
  void clear() { len_ = 0; }
  // len_ can grow to 64 between moves, so the size and the text are cut to the last 26 here.
  size_t size() const { return std::min(len_, kCandMax); }
  std::string text() const { return std::string(buf_ + len_ - size(), size()); }

 private:
  char buf_[64];
  size_t len_ = 0;
};

void log_skipped(int64_t count, const char* where) {
  DEBUG("   ...skipping " + std::to_string(count) + " unclaimed bytes" + where);
}

// Writes a lump found: `size` bytes from its data position. With `log` a
// failure is logged; otherwise its reason goes into the lump's record.
void extract_found(ArchiveReader& in, int fh, const std::string& lumpfile, const std::string& dest,
                   SalvagedLump& lump, int64_t size, bool log) {
  // The extraction calls get the file handle but no position, so the reader is placed at the data
  // first. This moves the scan's own position, and the scan must seek again before it reads on.
  in.seek(lump.position - 1);
  in.sync_file();
  // A stretch of more than 2 GiB (possible only in a huge damaged file) is
  // cut at the largest size a lump can have.
  lump.written = std::min<int64_t>(size, INT32_MAX);
  const std::string path = dest + LCASE(lump.name);
  const auto size32 = static_cast<int32_t>(lump.written);
  if (log) {
    lump.saved = EXTRACT_LUMP(fh, lumpfile, path, size32, NO) != NO;
  } else {
    // An empty reason means success.
    lump.why_not_saved = extract_lump_quietly(fh, lumpfile, path, size32);
    lump.saved = lump.why_not_saved.empty();
  }
}

// The scan of RECOVER_LUMPED_FILE over the open archive `fh`, from its
// start; logs its lines when `log`.
void scan(int fh, const std::string& lumpfile, const std::string& dest, bool log, SalvageReport& report) {
  report = SalvageReport{};
  const int64_t length = report.length = file_lof(fh);
  const int64_t limit = std::max(kMinLimit, length);
  ArchiveReader in(fh, length);
  std::vector<SalvagedLump>& found = report.lumps;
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
    if (size > limit - p + 1 || size < 1 || name.find('.') == std::string::npos ||
        !lump_name_safe(LCASE(name))) {
      in.seek(p - 4 - 1);  // on from the byte after the 0; the name is kept
      continue;
    }
    const int64_t header = p - static_cast<int64_t>(name.size()) - 5;
    const int64_t prev_end = found.empty() ? 1 : found.back().position + found.back().declared;
    if (log && header != prev_end) log_skipped(header - prev_end, "");
    if (found.empty()) {
      report.leading = header - 1;
    } else {
      extract_found(in, fh, lumpfile, dest, found.back(), header - found.back().position, log);
    }
    if (log) DEBUG("possible lump '" + name + "' length " + std::to_string(size) + " @ " + std::to_string(p));
    found.push_back(SalvagedLump{name, p, size, 0, false, ""});
    cand.clear();
    in.seek(p + size - 1);
  }
  if (found.empty()) {
    report.leading = length;
    if (log && length != 0) log_skipped(length, " at end of file");
  } else {
    SalvagedLump& last = found.back();
    extract_found(in, fh, lumpfile, dest, last, length + 1 - last.position, log);
    const int64_t trailing = length + 1 - last.position - last.declared;
    if (log && trailing > 0) log_skipped(trailing, " at end of file");
    if (log && trailing < 0) {
      DEBUG("   ...lump '" + last.name + "' is cut short: kept the " + std::to_string(length + 1 - last.position) +
            " of its " + std::to_string(last.declared) + " bytes that the file holds");
    }
  }
}

}  // namespace

void salvage_lumps(int FH, const std::string& LUMPFILE, const std::string& DESTPATH, SalvageReport& REPORT) {
  scan(FH, LUMPFILE, DESTPATH, false, REPORT);
}

bool salvage_lumps(const std::string& LUMPFILE, const std::string& DESTPATH, SalvageReport& REPORT) {
  int fh;
  if (OPENFILE(LUMPFILE, FOR_BINARY | ACCESS_READ, fh) != 0) {
    REPORT = SalvageReport{};
    REPORT.why_not_read = get_sys_err_string();
    return false;
  }
  scan(fh, LUMPFILE, DESTPATH, false, REPORT);
  rt_file_close(fh);
  return true;
}

void RECOVER_LUMPED_FILE(const std::string& LUMPFILE, const std::string& DESTPATH) {
  int fh;
  if (OPENFILE(LUMPFILE, FOR_BINARY | ACCESS_READ, fh) != 0) {
    DEBUG("recover_lumped_file: Could not open file " + LUMPFILE);
    return;
  }
  SalvageReport report;
  scan(fh, LUMPFILE, DESTPATH, true, report);
  rt_file_close(fh);
  std::string* found_names = nullptr;
  V_NEW(found_names);
  for (const std::string& name : lower_case_names(report)) array_append(found_names, &name);
  CHECK_EXPECTED_LUMPS(found_names);
  array_free(found_names);
}

std::vector<std::string> lower_case_names(const SalvageReport& REPORT) {
  std::vector<std::string> names;
  for (const SalvagedLump& l : REPORT.lumps) names.push_back(LCASE(l.name));
  return names;
}

int32_t highest_map_number(const std::vector<std::string>& NAMES) {
  int32_t lastmap = 0;
  for (const std::string& name : NAMES) {
    const std::string ext = JUSTEXTENSION(name);
    if (ext.empty()) continue;
    // The part before the extension is not looked at, so any file with a map letter and a number
    // counts. Text that is no number gives -1 and is passed over.
    const int32_t mapnum = STR2INT(ext.substr(1), -1);
    if (mapnum >= 0 && std::string(kMapLetters).find(ext[0]) != std::string::npos)
      lastmap = std::max(lastmap, mapnum);
  }
  return lastmap;
}

std::vector<std::string> game_archive_lumps(int32_t LASTMAP) {
  std::vector<std::string> expected = {
      "archinym.lmp", "attack.bin", "binsize.bin", "browse.txt", "defpass.bin", "fixbits.bin",
      "lookup1.bin", "sfxdata.bin", "songdata.bin", "palettes.bin", "plotscr.lst", "menuitem.bin",
      "menus.bin", "uicolors.bin", "slicelookup.txt", "distrib.reld", "heroes.reld", "heroform.reld"};
  const std::string stem = std::string(kArchinym) + ".";
  for (const char* ext : {"gen", "dox", "dt0", "dt1", "dt6", "efs", "for", "fnt", "hsp", "itm", "map",
                          "mas", "mn", "mxs", "pal", "say", "sho", "sng", "stf", "stt", "tap", "til",
                          "tmn", "veh"})
    expected.push_back(stem + ext);
  for (int32_t map = 0; map <= std::min(LASTMAP, 99); ++map) {
    char num[12];  // room for any int32_t: at -O0 the compiler does not see the bound
    snprintf(num, sizeof num, "%02d", map);
    for (const char* letter = kMapLetters; *letter; ++letter) expected.push_back(stem + *letter + num);
  }
  for (int i = 0; i <= 8; ++i) {
    expected.push_back(stem + "pt" + std::to_string(i));
    expected.push_back("defpal" + std::to_string(i) + ".bin");
  }
  return expected;
}

std::vector<std::string> missing_game_lumps(const std::vector<std::string>& NAMES) {
  std::vector<std::string> missing = game_archive_lumps(highest_map_number(NAMES));
  for (const std::string& name : NAMES) {
    // Each expected name is listed once, so a duplicate in NAMES finds nothing the second time.
    // Erasing keeps the order of the rest.
    auto it = std::find(missing.begin(), missing.end(), name);
    if (it != missing.end()) missing.erase(it);
  }
  return missing;
}

bool is_game_archive(const std::vector<std::string>& NAMES) {
  const size_t expected = game_archive_lumps(highest_map_number(NAMES)).size();
  // Doubling the count avoids rounding a half. With map 0 only, 67 lumps are expected: 34 present
  // give 68 and pass, 33 give 66 and do not.
  return 2 * (expected - missing_game_lumps(NAMES).size()) >= expected;
}

void CHECK_EXPECTED_LUMPS(std::string* LUMPS) {
  // A null array gives an empty list, and every expected lump is then reported.
  const std::vector<std::string> names(LUMPS, LUMPS + (LUMPS ? array_length(LUMPS) : 0));
  printf("lastmap = %d\n", highest_map_number(names));
  for (const std::string& name : missing_game_lumps(names)) printf("Didn't see %s\n", name.c_str());
}

}  // namespace pk
