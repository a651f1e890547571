// Base64 (RFC 4648, standard alphabet) for byte strings.
//
// Encoding always pads with "=". Decoding is tolerant at the end: the "="
// fill may be missing and a few trailing characters outside the alphabet are
// ignored, but text that breaks off early (a stray character in the first
// two places of a group, or far too little output, as after an embedded line
// break) decodes to the empty string.
//
// Thread safety: pure functions of their arguments; any thread.
#pragma once

#include <string>

namespace pk {

// Standard padded Base64 of any bytes: 4 * ((n + 2) / 3) characters.
std::string BASE64ENCODE(const std::string& DECODED);
// The decoded bytes, or the empty string for malformed input.
std::string BASE64DECODE(const std::string& ENCODED);

}  // namespace pk
