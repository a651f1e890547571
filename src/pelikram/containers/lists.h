// Intrusive doubly-linked lists, helpers for index-ranged arrays, index
// sorting and the comparators these use.
//
// A DOUBLELIST threads items through links embedded in the items themselves
// (the lump index keeps its lumps this way), so listing an item never
// allocates; the list owns nothing. Items are always addressed by their own
// start, never by the address of the embedded links.
//
// The array helpers work on index-ranged arrays, including the library's
// "empty" arrays with the bounds -1 .. -1. The index sorts leave the records
// where they are and produce the permutation that would sort them. An index
// out of range is run-time error 6, as for any index-ranged array.
//
// Thread safety: lists and arrays belong to one thread at a time; the
// comparators are pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/runtime/rt_array.h"

namespace pk {

// ---- Intrusive list ----

// Embedded in every listed item; both links are null while the item is in
// no list.
struct DLISTITEM {
  void* NEXT = nullptr;
  void* PREV = nullptr;
};

struct DOUBLELIST {
  int32_t NUMITEMS = 0;
  void* FIRST = nullptr;
  void* LAST = nullptr;
  int32_t MEMBEROFFSET = 0;  // where the DLISTITEM sits inside each item
};

// An empty list whose items carry their links ITEMOFFSET bytes in.
void DLIST_CONSTRUCT(DOUBLELIST& THIS, int32_t ITEMOFFSET);
// Links NEWITEM in front of BEFOREITEM, or at the end when BEFOREITEM is null.
void DLIST_INSERTAT(DOUBLELIST& THIS, void* BEFOREITEM, void* NEWITEM);
// Unlinks ITEM; an item that is not in the list is left alone.
void DLIST_REMOVE(DOUBLELIST& THIS, void* ITEM);
// Exchanges the places of ITEM1 (in THIS) and ITEM2 (in THAT, maybe THIS).
void DLIST_SWAP(DOUBLELIST& THIS, void* ITEM1, DOUBLELIST& THAT, void* ITEM2);
// 0-based position of ITEM, or -1.
int32_t DLIST_FIND(const DOUBLELIST& THIS, const void* ITEM);
// The item N steps after (N < 0: before) ITEM, or FIRST when ITEM is null;
// null when the walk runs off an end.
void* DLIST_WALK(const DOUBLELIST& THIS, void* ITEM, int32_t N);

// ---- Index-ranged array helpers ----

struct INTSTRPAIR {
  int32_t I = 0;
  std::string S;
};

// The WHICH of A_POP meaning "the last element".
constexpr int32_t A_LAST = -2147483647;

// VALUE at ub + 1 (an unallocated array becomes 0 .. 0; the "empty" -1 ..
// -1 array keeps its element -1).
void A_APPEND(RArray<int32_t>& ARRAY, int32_t VALUE);
void A_APPEND(RArray<std::string>& ARRAY, const char* VALUE);  // up to the first zero byte
void A_APPEND(RArray<INTSTRPAIR>& ARRAY, int32_t K, const std::string& S);

// POS must lie in lb .. ub + 1; the elements from POS up move up by one.
void A_INSERT(RArray<int32_t>& ARRAY, int32_t POS, int32_t VALUE);
void A_INSERT(RArray<std::string>& ARRAY, int32_t POS, const std::string& VALUE);

// Removes the element at WHICH, closing the gap; removing the only element
// leaves the array unallocated. An index outside the array does nothing.
void A_POP(RArray<int32_t>& ARRAY, int32_t WHICH = A_LAST);
void A_POP(RArray<std::string>& ARRAY, int32_t WHICH = A_LAST);

// Moves the element at WHICH to the top; the ones after it move down one.
void A_SHUFFLE_TO_END(RArray<int32_t>& ARRAY, int32_t WHICH);
void A_SHUFFLE_TO_END(RArray<std::string>& ARRAY, int32_t WHICH);

// The first index from lb upward holding VALUE, else NOTFOUND.
int32_t A_FIND(const RArray<int32_t>& ARRAY, int32_t VALUE, int32_t NOTFOUND = -1);
int32_t A_FIND(const RArray<std::string>& ARRAY, const std::string& VALUE, int32_t NOTFOUND = -1);
int32_t A_FIND(const RArray<INTSTRPAIR>& ARRAY, int32_t VALUE, int32_t NOTFOUND = -1);  // by I
int32_t A_FIND(const RArray<INTSTRPAIR>& ARRAY, const std::string& VALUE,
               int32_t NOTFOUND = -1);  // by S
// As A_FIND, ignoring letter case by the C library's tolower.
int32_t A_FINDCASEI(const RArray<std::string>& ARRAY, const std::string& VALUE,
                    int32_t NOTFOUND = -1);

// Removes the first element equal to VALUE and answers its index, or -1.
int32_t A_REMOVE(RArray<int32_t>& ARRAY, int32_t VALUE);
int32_t A_REMOVE(RArray<std::string>& ARRAY, const std::string& VALUE);

// TOARRAY becomes a copy of FROMARRAY, bounds included.
void A_COPY(const RArray<int32_t>& FROMARRAY, RArray<int32_t>& TOARRAY);
void A_COPY(const RArray<std::string>& FROMARRAY, RArray<std::string>& TOARRAY);

// Sets the elements lb .. SIZE to VALUE; SIZE -1 (or beyond ub) means ub.
void FLUSHARRAY(RArray<int32_t>& ARRAY, int32_t SIZE = -1, int32_t VALUE = 0);

// ---- Index sorting ----
//
// Record i lies at START + i * STRIDE bytes, for i = 0 .. NUMBER - 1; NUMBER 0
// means ub of INDICES + 1. INDICES must have the indices 0 .. NUMBER - 1 (an
// index out of range is a run-time error). Afterwards INDICES(k) is the number
// of the k-th record in ascending order.

// Receives pointers to two record addresses.
using FnIndexCompare = int (*)(const void* A, const void* B);

// Not stable.
void QSORT_INDICES(RArray<int32_t>& INDICES, const void* START, int32_t NUMBER, int32_t STRIDE,
                   FnIndexCompare COMPARE_FN);
void QSORT_INTEGERS_INDICES(RArray<int32_t>& INDICES, const int32_t* START, int32_t NUMBER,
                            int32_t STRIDE);
void QSORT_STRINGS_INDICES(RArray<int32_t>& INDICES, const std::string* START, int32_t NUMBER,
                           int32_t STRIDE);
// Stable: records with equal keys keep their order.
void SORT_INTEGERS_INDICES(RArray<int32_t>& INDICES, const int32_t* START, int32_t NUMBER,
                           int32_t STRIDE);

// INVERSE(INDICES(i)) = i wherever INDICES(i) is an index of INVERSE; other
// slots of INVERSE keep their values.
void INVERT_PERMUTATION(const RArray<int32_t>& INDICES, RArray<int32_t>& INVERSE);
// In place; slots that no entry points at become 0.
void INVERT_PERMUTATION(RArray<int32_t>& INDICES);

// ---- Comparators: -1, 0 or 1 ----

// A and B point to pointers to signed 32-bit integers.
int INTEGERPTR_COMPARE(const void* A, const void* B);
// A and B point to pointers to strings; string order as STRING_COMPARE.
int STRINGPTR_COMPARE(const void* A, const void* B);
// Natural order: runs of digits compare by their value, so file9 orders
// before file10. A run starting with 0 compares byte by byte. CASE_INSEN is a
// library boolean.
int NUMERIC_STRING_COMPARE(const std::string& A, const std::string& B, int32_t CASE_INSEN = 0);

}  // namespace pk
