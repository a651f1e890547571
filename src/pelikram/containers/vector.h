// The standard element types of typed arrays ("vectors") and helpers on them.
//
// One typetable per element type, constant for the whole process, with the
// hook functions they point to; the same tables describe keys and values of
// the hash tables. On top: typed creation (V_NEW), the printable form of any
// array (V_STR), the integer sum, and conversions between vectors and the
// run-time layer's index-ranged arrays (where "empty" is the bounds -1 .. -1).
//
// Element sizes: integers are 32-bit, doubles 64-bit; pointer, array-handle
// and string elements have their native size. String elements are
// std::string objects, which move through the table's relocate hook.
//
// Thread safety: the tables are constant and the hooks pure functions of
// their arguments; the arrays themselves belong to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/containers/array.h"
#include "pelikram/runtime/rt_array.h"

namespace pk {

extern const typetable type_tbl_integer;
extern const typetable type_tbl_double;
extern const typetable type_tbl_string;
extern const typetable type_tbl_zstring_ptr;
extern const typetable type_tbl_zstring;  // the text itself; for hash keys and values only
extern const typetable type_tbl_any_ptr;
extern const typetable type_tbl_integer_vector;

// Comparators: -1, 0 or 1 unless said otherwise.
int INTEGER_COMPARE(const void* a, const void* b);  // signed 32-bit
int PTR_COMPARE(const void* a, const void* b);      // pointer values, unsigned
int DOUBLE_COMPARE(const void* a, const void* b);   // exact; -1 when either is NaN
int DOUBLE_INEQUAL(const void* a, const void* b);   // -1 unless within 1e-15 relative
// Empty before non-empty; otherwise unsigned bytes up to the first difference
// or the first position where both strings hold a zero byte.
int STRING_COMPARE(const void* a, const void* b);
int ZSTRINGP_COMPARE(const void* a, const void* b);  // strcmp through the pointers
int ZSTRING_COMPARE(const void* a, const void* b);   // strcmp

uint32_t STRING_HASH(const void* value);
uint32_t ZSTRING_HASH(const void* value);

std::string INTEGER_STR(const void* value);
std::string DOUBLE_STR(const void* value);
std::string PTR_STR(const void* value);
std::string STRING_STR(const void* value);
std::string ZSTRING_STR(const void* value);
std::string ZSTRINGP_STR(const void* value);

// Separately allocated copies (null when allocation fails) and their release.
void* INTEGER_COPY(const void* value);
void* DOUBLE_COPY(const void* value);
void* STRING_COPY(const void* value);
void* ZSTRING_COPY(const void* value);
void* ZSTRING_PTR_COPY(const void* value);
void* ANY_PTR_COPY(const void* value);
void* INTEGER_VECTOR_COPY(const void* value);  // shares the array's storage
void INTEGER_DELETE(void* copy);
void DOUBLE_DELETE(void* copy);
void STRING_DELETE(void* copy);
void ZSTRING_DELETE(void* copy);  // the C library's free
void ZSTRING_PTR_DELETE(void* copy);
void ANY_PTR_DELETE(void* copy);
void INTEGER_VECTOR_DELETE(void* copy);

// In-place hooks of string and integer-vector elements.
void STRING_CTOR(void* element);
void STRING_COPYCTOR(void* dest, const void* src);
void STRING_DTOR(void* element);
void STRING_RELOCATE(void* dest, void* src);
void INTEGER_VECTOR_CTOR(void* element);
void INTEGER_VECTOR_COPYCTOR(void* dest, const void* src);  // takes a temporary source over

// Typed creation: array_new with the element type's table.
void V_NEW(int32_t*& vec, int32_t len = 0, int32_t reserve = 0);
void V_NEW(double*& vec, int32_t len = 0, int32_t reserve = 0);
void V_NEW(std::string*& vec, int32_t len = 0, int32_t reserve = 0);

// "[a, b, c]" by the element type's tostr; empty text for a null handle.
std::string V_STR(const array_t& vec);

// The 32-bit (wrapping) sum; 0 for a null or empty vector.
int32_t INTVEC_SUM(const int32_t* vec);

// Index-ranged array 0 .. length-1 from a vector; -1 .. -1 when it is empty or null.
void VECTOR_TO_ARRAY(RArray<int32_t>& array, const int32_t* vec);
void VECTOR_TO_ARRAY(RArray<std::string>& array, const std::string* vec);
// Vector of indices 0 .. ub of an array whose lower bound is -1 or 0.
void ARRAY_TO_VECTOR(int32_t*& vec, const RArray<int32_t>& array);
void ARRAY_TO_VECTOR(std::string*& vec, const RArray<std::string>& array);

}  // namespace pk
