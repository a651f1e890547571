// Lump names: the one rule for the names an archive may hand out, and the
// character sets that each archive operation adds to it.
//
// Every archive operation writes or reads names through lump_name_safe: a
// name that passes it is a plain file name that stays inside the folder it
// is joined to, on this system and on Windows. On top of it the operations
// keep character sets of their own, because stored archives rely on them:
// the writer stores only upper-case "A-Z0-9_-." names, the lump test reads
// "a-z0-9_-~. " after lower-casing, and the salvage recognises runs of
// "a-zA-Z0-9_-~." as names. The extractor and the lump index add no set:
// any other byte from 32 up may stand in a name they read.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// Longest lump name any reader accepts.
constexpr int32_t LUMP_NAME_MAX = 50;

// True when NAME may be a lump's name: 1 to 50 bytes, none below 32, no "/"
// or "\", neither "." nor "..", and no drive prefix (a letter and ":"). A
// name that fails it would name another folder, or a file outside the one it
// is joined to.
bool lump_name_safe(const std::string& NAME);

// True when Windows would neither change nor send elsewhere a file named
// NAME (not empty): no "<>:\"|?*", no dot or space at the end, no device
// name (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and COM or LPT followed by the
// superscript digit 1, 2 or 3 (bytes 0xB9, 0xB2, 0xB3), with or without an
// extension). The rule holds on every system; only Windows applies it.
bool lump_name_kept_by_windows(const std::string& NAME);

// True when a lump named NAME may be extracted to a file of that name: it
// is safe and, on Windows, kept by Windows (lump_name_kept_by_windows). An
// archive holding other names is still whole; they only cannot be files.
bool lump_name_extractable(const std::string& NAME);

// The writer's rule: the upper-case form of NAME is safe and uses only
// "A-Z0-9_-.".
bool lumpfiles_name_ok(const std::string& NAME);

// The lump test's rule: NAME (already lower-cased) is safe and uses only
// "a-z0-9_-~. " (the set ends with a space).
bool islumpfile_name_ok(const std::string& NAME);

// The salvage's name characters: "a-zA-Z0-9_-~." (no space).
constexpr bool is_salvage_name_char(unsigned char B) {
  return (B >= 'a' && B <= 'z') || (B >= 'A' && B <= 'Z') || (B >= '0' && B <= '9') || B == '_' ||
         B == '-' || B == '~' || B == '.';
}

}  // namespace pk
