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

namespace pk {

// Writes the lumps found in LUMPFILE as lower-case files DESTPATH + name
// (DESTPATH: empty or a directory ending in a separator), logs the headers
// and skipped bytes, then runs CHECK_EXPECTED_LUMPS on what it found.
void RECOVER_LUMPED_FILE(const std::string& LUMPFILE, const std::string& DESTPATH);

// Prints to standard output "lastmap = N" and one "Didn't see <name>" line
// for each lump of a game archive (archinym "pelikram", maps 0 to the
// highest map number among LUMPS) missing from LUMPS, a typed array of
// lower-case names.
void CHECK_EXPECTED_LUMPS(std::string* LUMPS);

}  // namespace pk
