// Settings files of "key = value" lines: reading and writing one setting.
//
// A file is a list of lines. A line sets key K when it starts (at its first
// character) with K in any letter case, followed by any number of spaces and
// "="; the value is the rest of the line with spaces (not tabs) trimmed at
// both ends. There are no sections, comments or escapes: lines that do not
// set the key pass through untouched. Reading takes the first line that sets
// the key; writing replaces every such line with "KEY = VALUE" (the key as
// the caller spelled it), or appends one.
//
// Writing a file replaces it as a whole (LINES_TO_FILE, which writes a
// temporary file beside it and renames it over the old one), so a write
// that fails half-way (a full disk ends the process as a
// run-time error) leaves the old settings as they were. The file keeps its
// permission bits; a symbolic link keeps pointing where it did. Lines end in
// CR LF when written; reading accepts CR LF and LF.
//
// Booleans are YES (-1) and NO (0).
//
// Thread safety: the functions keep no state and may run on any thread; two
// writers of one file at the same time may lose one of the two settings.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/runtime/rt_array.h"

namespace pk {

// YES, with VALUE set, when TEXT sets KEY; NO with VALUE untouched.
int32_t INI_KEY_MATCH(const std::string& TEXT, const std::string& KEY, std::string& VALUE);

// The value of the first line of INI (indices 0 up) that sets KEY, with
// LINENUM its index; DEFAULT with LINENUM -1 when none does. An empty KEY is
// a bug ("READ_INI_STR: Can't read empty key from ini file") and gives
// DEFAULT.
std::string READ_INI_STR(const RArray<std::string>& INI, const std::string& KEY,
                         const std::string& DEFAULT, int32_t& LINENUM);
// The same on the lines of a file; a missing file reads as no lines.
std::string READ_INI_STR(const std::string& INI_FILENAME, const std::string& KEY,
                         const std::string& DEFAULT, int32_t& LINENUM);
std::string READ_INI_STR(const std::string& INI_FILENAME, const std::string& KEY,
                         const std::string& DEFAULT = "");
// The value as an integer by STR2INT's lenient rules; DEFAULT when it is
// missing or not a number.
int32_t READ_INI_INT(const std::string& INI_FILENAME, const std::string& KEY, int32_t DEFAULT = 0);
// The number at the start of the value (0 when there is none, so "2.5kg"
// gives 2.5); DEFAULT when the key is missing or its value empty.
double READ_INI_DOUBLE(const std::string& INI_FILENAME, const std::string& KEY,
                       double DEFAULT = 0.0);

// Replaces every line of INI that sets KEY with KEY + " = " + VALUE, or
// appends that line. An empty KEY is a bug ("WRITE_INI_VALUE: Can't write
// empty key to ini file"); a line break in KEY or VALUE, which would turn
// into lines of their own, is refused with an error report. Either way INI
// is left alone.
void WRITE_INI_VALUE(RArray<std::string>& INI, const std::string& KEY, const std::string& VALUE);
// The same on a file, which is created when missing. The file is left as it
// was when the setting is refused, when the file exists but cannot be read
// ("lines_from_file: Couldn't open <file>") or is read-only
// ("lines_to_file: Couldn't open <file>"), and when the new file cannot be
// made or renamed into place (reported as it happens).
void WRITE_INI_VALUE(const std::string& INI_FILENAME, const std::string& KEY,
                     const std::string& VALUE);
// The value as decimal text.
void WRITE_INI_VALUE(const std::string& INI_FILENAME, const std::string& KEY, int32_t VALUE);
// The value as printf's %.16g writes it in the C locale (0.5, 2, 1e+20).
void WRITE_INI_VALUE(const std::string& INI_FILENAME, const std::string& KEY, double VALUE);

}  // namespace pk
