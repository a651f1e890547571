// Salvage of damaged lumped archives whose records no longer line up (cut
// short, overwritten in the middle), and the check for the lumps a game
// archive should hold.
//
// RECOVER_LUMPED_FILE scans every byte for plausible lump headers: a run of
// 4 to 26 name characters ("a-zA-Z0-9_-~.", with at least one ".") before a
// 0 byte, then a size from 1 up to what could still fit (at least 2 MiB, so a
// lump cut short by a truncation still counts). Each lump found receives all
// bytes up to the next header. It never stops on bad data; it logs what it
// skipped and never ends the process except on a failed read (a run-time
// error).
//
// Thread safety: none; the log and standard output are shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pk {

// Writes the lumps found in LUMPFILE as lower-case files DESTPATH + name
// (DESTPATH: empty or a directory ending in a separator), logs the headers
// and skipped bytes (and a last lump that the end of the file cuts short),
// then runs CHECK_EXPECTED_LUMPS on what it found.
void RECOVER_LUMPED_FILE(const std::string& LUMPFILE, const std::string& DESTPATH);

// One lump the salvage found, in archive order.
struct SalvagedLump {
  std::string name;       // as found (its file is the lower-case name)
  int64_t position = 0;   // 1-based position of its data
  int64_t declared = 0;   // the size its header declares
  int64_t written = 0;    // bytes given to it: up to the next header or the end of the file
  bool saved = false;     // its file was written
  std::string why_not_saved;  // the reason when it was not
};
// What a salvage did. Bytes between a lump's declared end and the next
// header went to that lump (written > declared); a last lump cut short by
// the end of the file has written < declared.
struct SalvageReport {
  std::vector<SalvagedLump> lumps;
  int64_t length = 0;   // of the archive
  int64_t leading = 0;  // bytes before the first header (the whole file without one): written nowhere
  std::string why_not_read;  // the system's reason when the archive could not be opened
};
// RECOVER_LUMPED_FILE without log lines and without the expected-lump
// check, for callers that tell the story themselves: fills REPORT. FH is
// the archive LUMPFILE open for reading (read from its start; it stays
// open), so that a caller that opened it to tell why it cannot be read
// salvages what it opened.
void salvage_lumps(int FH, const std::string& LUMPFILE, const std::string& DESTPATH, SalvageReport& REPORT);
// The same for the archive named LUMPFILE, which it opens and closes. False,
// with the system's reason in REPORT.why_not_read, when it cannot be opened.
bool salvage_lumps(const std::string& LUMPFILE, const std::string& DESTPATH, SalvageReport& REPORT);
// The lower-case names of the lumps found, in archive order.
std::vector<std::string> lower_case_names(const SalvageReport& REPORT);

// Prints to standard output "lastmap = N" and one "Didn't see <name>" line
// for each lump of a game archive (archinym "pelikram", maps 0 to the
// highest map number among LUMPS) missing from LUMPS, a typed array of
// lower-case names.
void CHECK_EXPECTED_LUMPS(std::string* LUMPS);
// The highest map number among the lower-case NAMES: the number after a
// map letter ("tpedlnz") in an extension (pelikram.t03 is map 3); 0 when
// there is none.
int32_t highest_map_number(const std::vector<std::string>& NAMES);
// The lumps of a game archive with maps 0 to LASTMAP (at most 99), in the
// order CHECK_EXPECTED_LUMPS checks them.
std::vector<std::string> game_archive_lumps(int32_t LASTMAP);
// The lumps of a game archive (maps 0 to highest_map_number) missing from
// the lower-case NAMES, in the order CHECK_EXPECTED_LUMPS prints them.
std::vector<std::string> missing_game_lumps(const std::vector<std::string>& NAMES);
// True when NAMES hold at least half of the lumps of a game archive (maps 0
// to highest_map_number): only then is a list of the missing ones worth
// reading. An archive that holds a few game lumps among others (a demo, a
// patch, a mod's extra data) would otherwise get a list of nearly every
// game lump.
bool is_game_archive(const std::vector<std::string>& NAMES);

}  // namespace pk
