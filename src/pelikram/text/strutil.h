// Small text operations on the library's strings: filling to a width, case
// and character filters, searching, word-boundary and marker-delimited
// chunks, and captions for numbers and array entries.
//
// Positions are 1-based and 0 means "not found". Every search follows one
// rule (INSTR): the first position >= START where the whole needle occurs,
// or 0 when either string is empty or START lies outside 1..LEN(S).
// Letters, digits, whitespace and case are those of ASCII; bytes 128-255 are
// none of them and keep their case, whatever the process locale says, so
// results never depend on where the program runs. Booleans are -1 / 0.
// Every function answers a new string (or a position) and keeps no state;
// bad positions and sizes give the empty string or 0, never an error.
//
// Thread safety: pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/runtime/rt_array.h"

namespace pk {

// How the fill-to-width operations shorten a string longer than the width.
enum CLIPDIR : int32_t {
  CLIPNONE = 0,   // never shorten
  CLIPLEFT = 1,   // keep the rightmost bytes
  CLIPRIGHT = 2,  // keep the leftmost bytes
};

// Character classes and case of one byte.
bool char_is_letter(unsigned char c);
bool char_is_digit(unsigned char c);
bool char_is_space(unsigned char c);  // space, tab, LF, VT, FF, CR
unsigned char char_lower(unsigned char c);
unsigned char char_upper(unsigned char c);
std::string LCASE(const std::string& S);
std::string UCASE(const std::string& S);
// S without the space characters (' ' only, not tabs) at either end.
std::string trim_spaces(const std::string& S);

// Filling to a width. The fill byte is the first byte of PAD_CHAR (an empty
// PAD_CHAR fills nothing). With CLIPNONE a string at least SIZE long comes
// back whole.
std::string RPAD(const std::string& S, const char* PAD_CHAR, int32_t SIZE, CLIPDIR CLIP);
std::string LPAD(const std::string& S, const char* PAD_CHAR, int32_t SIZE, CLIPDIR CLIP);
// Pads right to PAD_RIGHT, then left to PAD_LEFT: centres text.
std::string RLPAD(const std::string& S, const char* PAD_CHAR, int32_t PAD_RIGHT,
                  int32_t PAD_LEFT, CLIPDIR CLIP);

// Case and character filters.
std::string TITLECASE(const std::string& WORD);
std::string UNTITLECASE(const std::string& WORD);
std::string ROTASCII(const std::string& S, int32_t O);
std::string ESCAPE_STRING(const std::string& S, const std::string& CHARS);
std::string EXCLUDE(const std::string& S, const std::string& X);
std::string EXCLUSIVE(const std::string& S, const std::string& X);
// Printable ASCII stays, bytes 134 and 169 become "(C)", the rest is dropped.
std::string SPECIAL_CHAR_SANITIZE(const std::string& S);
// S for a one-line message: printable ASCII (32 to 126) stays, every other
// byte becomes "\xNN" (two upper-case hex digits). With KEEP_HIGH bytes
// from 128 up stay too (text such as UTF-8 file names): only control bytes
// are escaped.
std::string escape_unprintable(const std::string& S, bool KEEP_HIGH = false);

// Searching and comparing.
int32_t INSTR(int32_t START, const std::string& S, const std::string& X);
int32_t INSTR(const std::string& S, const std::string& X);
// The NTH occurrence (overlapping ones count), or 0; NTH < 1 gives 0.
int32_t INSTR_NTH(int32_t START, const std::string& S, const std::string& SUBSTRING,
                  int32_t NTH);
int32_t INSTR_NTH(const std::string& S, const std::string& SUBSTRING, int32_t NTH);
// Common prefix length, compared as C strings (a zero byte ends both).
int32_t LENGTH_MATCHING(const std::string& S1, const std::string& S2);
// Advances IDX over repeated copies of TOK, at most MAXSKIPS of them (< 1:
// no limit); returns how many. An empty TOK or an IDX outside
// 1..LEN(TEXT)+1 skips nothing.
int32_t SKIP_OVER(const std::string& TEXT, int32_t& IDX, const char* TOK, int32_t MAXSKIPS = 0);
int32_t STARTS_WITH(const std::string& S, const std::string& PREFIX);
int32_t ENDS_WITH(const std::string& S, const std::string& SUFFIX);

// NEEDLE where it starts a word (its start follows no letter or digit),
// skipping places where EXCLUDEWORD starts unless NEEDLE itself begins with
// EXCLUDEWORD. The match may run on into a longer word.
int32_t FIND_ON_WORD_BOUNDARY_EXCLUDING(const std::string& HAYSTACK, const std::string& NEEDLE,
                                        const std::string& EXCLUDEWORD);
int32_t FIND_ON_WORD_BOUNDARY(const std::string& HAYSTACK, const std::string& NEEDLE);

// The text between the first START_NEEDLE and the END_NEEDLE after it.
// SUCCESS is YES and FOUNDAT the chunk's position when both were found.
std::string EXTRACT_STRING_CHUNK(const std::string& HAYSTACK, const std::string& START_NEEDLE,
                                 const std::string& END_NEEDLE, int32_t& SUCCESS,
                                 int32_t& FOUNDAT);
// HAYSTACK with that chunk replaced by NEW_CHUNK; both markers stay.
std::string REPLACE_STRING_CHUNK(const std::string& HAYSTACK, const std::string& START_NEEDLE,
                                 const std::string& END_NEEDLE, const std::string& NEW_CHUNK,
                                 int32_t& SUCCESS);

// Captions and defaults.
std::string SIGN_STRING(int32_t N, const std::string& NEG_STR, const std::string& ZERO_STR,
                        const std::string& POS_STR);
std::string ZERO_DEFAULT(int32_t N, const std::string& DEFAULT_CAPTION);
std::string DEFAULTINT(int32_t N, const std::string& DEFAULT_CAPTION, int32_t DEFAULT_VALUE);
std::string BLANK_DEFAULT(const std::string& S, const std::string& BLANKCAPTION);
std::string CAPTION_OR_INT(const RArray<std::string>& CAPTIONS, int32_t N);
// "Invalid " + DESCRIPTION + " " + INDEX for an index outside the array.
std::string SAFE_CAPTION(const RArray<std::string>& CAPTION_ARRAY, int32_t INDEX,
                         const std::string& DESCRIPTION);
// The same over C strings; a null entry reads as the empty string.
std::string SAFE_CAPTIONZ(const RArray<const char*>& CAPTION_ARRAY, int32_t INDEX,
                          const std::string& DESCRIPTION);

}  // namespace pk
