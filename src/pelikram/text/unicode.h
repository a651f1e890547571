// Conversions between UTF-8, wide text and Latin-1.
//
// Latin-1 is the engine's own single-byte text; UTF-8 arrives from files,
// the operating system and the network. Wide text here is zero-terminated
// 16-bit code units (char16_t), one unit per character: characters above
// U+FFFF are not represented and decode to "?".
//
// The zero-terminated routines (lower case) serve callers in any layer;
// buffers they return come from the C heap and are released with free().
// Validation accepts exactly the well-formed UTF-8 of RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF, no stray or missing
// continuation bytes (the run-time layer's codec, rt_utf8.h, which the
// encoding-aware text files share). Invalid text is never repaired here:
// the routines answer null, a negative count or the input unchanged.
//
// Thread safety: pure functions of their arguments; any thread.
// UTF8_TO_MBS reads the process locale (LC_CTYPE): do not change it
// meanwhile.
#pragma once

#include <cstdint>
#include <string>

// utf8_charlen and utf8_encode_char, and the validating automaton all the
// routines here use, are the run-time layer's UTF-8 codec.
#include "pelikram/runtime/rt_utf8.h"

namespace pk {

// Number of characters in s; 0 for null. An invalid byte gives
// -(characters before it) - 2; text ending inside a character gives -1.
int32_t utf8_length(const char* s);

// A new wide string (free() it), or null for invalid UTF-8 or no memory.
// *length (when given) gets the character count on success only. A null
// input gives an empty wide string and length 0.
char16_t* utf8_decode(const char* input, int32_t* length = nullptr);

// A new zero-terminated UTF-8 buffer (free() it) holding input_len units, or
// null when memory runs out. *length (when given) gets the buffer size
// including its terminating zero.
char* utf8_encode(const char16_t* input, int32_t input_len, int32_t* length = nullptr);

// The number of characters that begin before byte `offset` of s, and the
// byte offset where character `charnum` (0-based) begins. Both walk without
// validating and stop at the terminating zero, so an offset or index past
// the end counts the whole text.
int32_t utf8_charnum(const char* s, int32_t offset);
int32_t utf8_offset(const char* s, int32_t charnum);

// The composed character for base + combining mark, or 0 when the
// composition table has none.
char16_t compose_unicode_pair(char16_t base, char16_t mark);

// Wide text to Latin-1 into output (outsize bytes, terminating zero
// included), composing base + mark pairs first; characters outside Latin-1
// become "?". Returns the bytes written before the terminating zero.
int32_t wstring_to_latin1(const char16_t* input, char* output, int32_t outsize);

// Copies wide text into output (outsize units, terminating zero included)
// composing base + mark pairs, one level deep. Returns the units written
// before the terminating zero.
int32_t partially_normalise_unicode(const char16_t* input, char16_t* output, int32_t outsize);

// UTF-8 to Latin-1; text that is not valid UTF-8 is taken to be Latin-1
// already and comes back unchanged. In these string operations a zero byte
// is a character like any other (U+0000), not the end of the text.
std::string UTF8_TO_LATIN1(const std::string& UTF8STRING);
// Every byte of S as the UTF-8 form of the same code point.
std::string LATIN1_TO_UTF8(const std::string& S);
// UTF-8 to the multibyte encoding of the process locale (LC_CTYPE); the
// input unchanged when it is invalid or the locale cannot represent it.
std::string UTF8_TO_MBS(const std::string& U8STR);

}  // namespace pk
