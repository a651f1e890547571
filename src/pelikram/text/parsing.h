// Parsing integers and yes/no words typed by people or read from files.
//
// Integers are 32-bit and wrap around instead of failing on overflow, so any
// digit string is a number. Lenient syntax: optional leading whitespace,
// optional "-", one or more digits. Strict syntax: optional "-", then 0 or a
// non-zero digit followed by digits (no whitespace, no leading zeros). A plus
// sign and trailing whitespace are refused in both. Booleans are -1 / 0.
// Nothing here reports: text that does not parse gives the default.
//
// Thread safety: pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// YES and the value stored through RET (when not null) if STRI is an
// integer; NO otherwise, leaving RET alone. A null STRI is refused.
int32_t PARSE_INT(const char* STRI, int32_t* RET = nullptr, int32_t STRICT = 0);

// The value of STRI, or DEFAULT when it is not an integer.
int32_t STR2INT(const char* STRI, int32_t DEFAULT = 0, int32_t STRICT = 0);
int32_t STR2INT(const std::string& STRI, int32_t DEFAULT = 0, int32_t STRICT = 0);

// -1 for yes/true/on or a non-zero number, 0 for no/false/off or zero, in
// any case and between spaces; DEFAULT for anything else, including blank.
int32_t STR2BOOL(const std::string& Q, int32_t DEFAULT = 0);

// YES when Z is one to four letters followed by a strict integer: ACTION
// gets the letters (even when the number is then refused), ARG the number.
int32_t SPLIT_STR_INT(const char* Z, std::string& ACTION, int32_t& ARG);

}  // namespace pk
