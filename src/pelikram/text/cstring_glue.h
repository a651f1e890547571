// Bridges between the library's strings and C strings.
//
// Lower layers and foreign code speak zero-terminated C strings; the library
// speaks length-counted strings that may hold any byte. These helpers cross
// that line in both directions. Buffers they hand out come from the C heap so
// that C callers can release them with free().
//
// Thread safety: pure functions of their arguments; the shared empty
// strings are constant; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// A C-string view of S: its data, or a shared empty C string. Never null;
// valid until S changes.
const char* CSTRING(const std::string& S);

// A malloc'ed copy of a C string (null for a null pointer or when memory runs
// out). The caller frees it.
char* COPY_ZSTRING(const char* STR_PTR);

// Exactly STR_LEN bytes from STR_PTR, zero bytes included. A null pointer or
// a length below 1 gives the empty string.
std::string BLOB_TO_STRING(const void* STR_PTR, int32_t STR_LEN);

// printf into a new string of exactly the formatted length.
std::string strprintf(const char* fmtstr, ...) __attribute__((format(printf, 1, 2)));

// In place: every CR LF pair and every lone CR becomes one LF.
void strip_carriage_returns(char* text);

// C-level glue for code that manages string objects by pointer. A C++ string
// object always exists before it is used, so "initialising" one assigns to
// it; deleting one releases its bytes and leaves it empty.
void init_fbstring(std::string* str, const char* cstr);
void set_fbstring(std::string* str, const char* cstr);
void init_fbstring_copy(std::string* str, const std::string* src);
void delete_fbstring(std::string* str);
const std::string* empty_fbstring();
std::string return_fbstring(std::string* str);

}  // namespace pk
