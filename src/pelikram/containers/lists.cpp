// Intrusive doubly-linked lists, helpers for index-ranged arrays, index
// sorting and the comparators these use.
#include "pelikram/containers/lists.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "pelikram/base/debug.h"
#include "pelikram/containers/vector.h"
#include "pelikram/runtime/rt_error.h"

namespace pk {

namespace {

// ---- Intrusive list ----

DLISTITEM& links(const DOUBLELIST& list, void* item) {
  return *reinterpret_cast<DLISTITEM*>(static_cast<char*>(item) + list.MEMBEROFFSET);
}

// Neither link set and not the sole item of `list`: free to be inserted.
bool is_unlinked(const DOUBLELIST& list, void* item) {
  const DLISTITEM& l = links(list, item);
  return !l.NEXT && !l.PREV && list.FIRST != item;
}

// ---- Index-ranged arrays ----

// The array grown by one slot at the top; the new top index. The run-time
// arrays cannot represent an upper bound of INT32_MAX, so that is as far as
// an array grows.
template <class T>
int32_t grow_by_one(RArray<T>& array) {
  if (array.allocated() && array.ub() >= INT32_MAX - 1) rt_raise(RTERR_OUT_OF_BOUNDS);
  array.redim_preserve(array.lb(), array.ub() + 1);
  return array.ub();
}

template <class T>
void insert_at(RArray<T>& array, int32_t pos, T value) {
  if (pos < array.lb() || int64_t{pos} > int64_t{array.ub()} + 1) {
    PK_REPORT(errShowBug, "A_INSERT: out of bounds: %d", pos);
    return;
  }
  array[grow_by_one(array)] = std::move(value);
  auto& items = array.items();
  std::rotate(items.begin() + (pos - array.lb()), items.end() - 1, items.end());
}

template <class T>
void shuffle_to_end(RArray<T>& array, int32_t which) {
  if (which < array.lb() || which > array.ub()) return;
  auto& items = array.items();
  std::rotate(items.begin() + (which - array.lb()), items.begin() + (which - array.lb()) + 1,
              items.end());
}

template <class T>
void pop(RArray<T>& array, int32_t which) {
  if (which == A_LAST) which = array.ub();
  if (which < array.lb() || which > array.ub()) return;
  shuffle_to_end(array, which);
  if (array.len() == 1)
    array.erase();
  else
    array.redim_preserve(array.lb(), array.ub() - 1);
}

// The first index from lb up whose element satisfies `match`, else `notfound`.
template <class T, class Match>
int32_t find_if(const RArray<T>& array, Match match, int32_t notfound) {
  for (int32_t i = array.lb(); i <= array.ub(); ++i)
    if (match(array[i])) return i;
  return notfound;
}

template <class T, class V>
int32_t remove_value(RArray<T>& array, const V& value) {
  int32_t at = find_if(array, [&](const T& e) { return e == value; }, A_LAST);
  if (at == A_LAST) return -1;
  pop(array, at);
  return at;
}

std::string lower_copy(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---- Index sorting ----

// The record address comes first, so a pointer to an entry is a pointer to
// a record address, which is what the comparators expect.
struct SortEntry {
  const void* record;
  int32_t index;
};

const void* record_at(const void* start, int32_t i, int32_t stride) {
  return static_cast<const char*>(start) + int64_t{i} * stride;
}

std::vector<SortEntry> sort_entries(const void* start, int32_t n, int32_t stride) {
  std::vector<SortEntry> entries(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) entries[static_cast<size_t>(i)] = {record_at(start, i, stride), i};
  return entries;
}

struct KeyedIndex {
  int32_t key;
  int32_t index;
};

bool by_key(const KeyedIndex& a, const KeyedIndex& b) { return a.key < b.key; }

std::vector<KeyedIndex> integer_keys(const int32_t* start, int32_t n, int32_t stride) {
  std::vector<KeyedIndex> keyed(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    int32_t key;
    memcpy(&key, record_at(start, i, stride), sizeof key);  // records need not be aligned
    keyed[static_cast<size_t>(i)] = {key, i};
  }
  return keyed;
}

// INDICES(k) = the record number held by the k-th sorted entry.
template <class Entry>
void store_order(RArray<int32_t>& indices, const std::vector<Entry>& sorted) {
  for (size_t k = 0; k < sorted.size(); ++k) indices[static_cast<int32_t>(k)] = sorted[k].index;
}

// The number of records to sort, after checking that INDICES can take them.
int32_t records_to_sort(const RArray<int32_t>& indices, int32_t number) {
  if (number == 0) number = indices.ub() + 1;
  if (number <= 0) return 0;
  if (indices.lb() > 0 || indices.ub() < number - 1) rt_raise(RTERR_OUT_OF_BOUNDS);
  return number;
}

// ---- Natural order ----

int byte_at(const std::string& s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

bool is_nonzero_digit(int c) { return c >= '1' && c <= '9'; }

// The value of the run of decimal digits at `pos`, saturated at INT64_MAX
// as strtoimax does; `end` receives the position after the run. A
// saturated run is not read to its end, as callers then compare byte by
// byte instead (this keeps long runs of digits linear).
int64_t digit_run_value(const std::string& s, size_t pos, size_t& end) {
  int64_t value = 0;
  for (end = pos; end < s.size() && s[end] >= '0' && s[end] <= '9'; ++end) {
    int digit = s[end] - '0';
    if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// ---- Intrusive list ----

void DLIST_CONSTRUCT(DOUBLELIST& THIS, int32_t ITEMOFFSET) {
  THIS.NUMITEMS = 0;
  THIS.FIRST = THIS.LAST = nullptr;
  THIS.MEMBEROFFSET = ITEMOFFSET;
}

void DLIST_INSERTAT(DOUBLELIST& THIS, void* BEFOREITEM, void* NEWITEM) {
  if (!NEWITEM) {
    PK_REPORT(errShowBug, "DLIST_INSERTAT: null item");
    return;
  }
  // Linking an item twice would tie the list into a loop.
  if (NEWITEM == BEFOREITEM || !is_unlinked(THIS, NEWITEM)) {
    PK_REPORT(errShowBug, "DLIST_INSERTAT: item is already in a list");
    return;
  }
  void* prev = BEFOREITEM ? links(THIS, BEFOREITEM).PREV : THIS.LAST;
  DLISTITEM& l = links(THIS, NEWITEM);
  l.NEXT = BEFOREITEM;
  l.PREV = prev;
  if (prev)
    links(THIS, prev).NEXT = NEWITEM;
  else
    THIS.FIRST = NEWITEM;
  if (BEFOREITEM)
    links(THIS, BEFOREITEM).PREV = NEWITEM;
  else
    THIS.LAST = NEWITEM;
  THIS.NUMITEMS++;
}

void DLIST_REMOVE(DOUBLELIST& THIS, void* ITEM) {
  if (!ITEM) {
    PK_REPORT(errShowBug, "DLIST_REMOVE: null item");
    return;
  }
  DLISTITEM& l = links(THIS, ITEM);
  // An end link without being that end of this list: not in this list.
  if (!l.NEXT && ITEM != THIS.LAST) return;
  if (!l.PREV && ITEM != THIS.FIRST) return;
  if (l.PREV)
    links(THIS, l.PREV).NEXT = l.NEXT;
  else
    THIS.FIRST = l.NEXT;
  if (l.NEXT)
    links(THIS, l.NEXT).PREV = l.PREV;
  else
    THIS.LAST = l.PREV;
  l.NEXT = l.PREV = nullptr;
  THIS.NUMITEMS--;
}

void DLIST_SWAP(DOUBLELIST& THIS, void* ITEM1, DOUBLELIST& THAT, void* ITEM2) {
  if (ITEM1 == ITEM2) return;
  if (!ITEM1 || !ITEM2) {
    PK_REPORT(errShowBug, "DLIST_SWAP: null item");
    return;
  }
  void* after1 = links(THIS, ITEM1).NEXT;
  DLIST_REMOVE(THIS, ITEM1);
  if (after1 == ITEM2) {  // neighbours, ITEM1 first: ITEM1 just moves past ITEM2
    DLIST_INSERTAT(THAT, links(THAT, ITEM2).NEXT, ITEM1);
    return;
  }
  DLIST_INSERTAT(THAT, ITEM2, ITEM1);
  DLIST_REMOVE(THAT, ITEM2);
  DLIST_INSERTAT(THIS, after1, ITEM2);
}

int32_t DLIST_FIND(const DOUBLELIST& THIS, const void* ITEM) {
  int32_t pos = 0;
  for (void* it = THIS.FIRST; it; it = links(THIS, it).NEXT, ++pos)
    if (it == ITEM) return pos;
  return -1;
}

void* DLIST_WALK(const DOUBLELIST& THIS, void* ITEM, int32_t N) {
  void* it = ITEM ? ITEM : THIS.FIRST;
  for (; N > 0 && it; --N) it = links(THIS, it).NEXT;
  for (; N < 0 && it; ++N) it = links(THIS, it).PREV;
  return it;
}

// ---- Index-ranged array helpers ----

void A_APPEND(RArray<int32_t>& ARRAY, int32_t VALUE) { ARRAY[grow_by_one(ARRAY)] = VALUE; }

void A_APPEND(RArray<std::string>& ARRAY, const char* VALUE) {
  ARRAY[grow_by_one(ARRAY)] = VALUE ? VALUE : "";
}

void A_APPEND(RArray<INTSTRPAIR>& ARRAY, int32_t K, const std::string& S) {
  INTSTRPAIR& top = ARRAY[grow_by_one(ARRAY)];
  top.I = K;
  top.S = S;
}

void A_INSERT(RArray<int32_t>& ARRAY, int32_t POS, int32_t VALUE) { insert_at(ARRAY, POS, VALUE); }

void A_INSERT(RArray<std::string>& ARRAY, int32_t POS, const std::string& VALUE) {
  insert_at(ARRAY, POS, VALUE);
}

void A_POP(RArray<int32_t>& ARRAY, int32_t WHICH) { pop(ARRAY, WHICH); }
void A_POP(RArray<std::string>& ARRAY, int32_t WHICH) { pop(ARRAY, WHICH); }

void A_SHUFFLE_TO_END(RArray<int32_t>& ARRAY, int32_t WHICH) { shuffle_to_end(ARRAY, WHICH); }
void A_SHUFFLE_TO_END(RArray<std::string>& ARRAY, int32_t WHICH) { shuffle_to_end(ARRAY, WHICH); }

int32_t A_FIND(const RArray<int32_t>& ARRAY, int32_t VALUE, int32_t NOTFOUND) {
  return find_if(ARRAY, [&](int32_t e) { return e == VALUE; }, NOTFOUND);
}

int32_t A_FIND(const RArray<std::string>& ARRAY, const std::string& VALUE, int32_t NOTFOUND) {
  return find_if(ARRAY, [&](const std::string& e) { return e == VALUE; }, NOTFOUND);
}

int32_t A_FIND(const RArray<INTSTRPAIR>& ARRAY, int32_t VALUE, int32_t NOTFOUND) {
  return find_if(ARRAY, [&](const INTSTRPAIR& e) { return e.I == VALUE; }, NOTFOUND);
}

int32_t A_FIND(const RArray<INTSTRPAIR>& ARRAY, const std::string& VALUE, int32_t NOTFOUND) {
  return find_if(ARRAY, [&](const INTSTRPAIR& e) { return e.S == VALUE; }, NOTFOUND);
}

int32_t A_FINDCASEI(const RArray<std::string>& ARRAY, const std::string& VALUE,
                    int32_t NOTFOUND) {
  std::string want = lower_copy(VALUE);
  return find_if(ARRAY, [&](const std::string& e) { return lower_copy(e) == want; }, NOTFOUND);
}

int32_t A_REMOVE(RArray<int32_t>& ARRAY, int32_t VALUE) { return remove_value(ARRAY, VALUE); }

int32_t A_REMOVE(RArray<std::string>& ARRAY, const std::string& VALUE) {
  return remove_value(ARRAY, VALUE);
}

void A_COPY(const RArray<int32_t>& FROMARRAY, RArray<int32_t>& TOARRAY) { TOARRAY = FROMARRAY; }

void A_COPY(const RArray<std::string>& FROMARRAY, RArray<std::string>& TOARRAY) {
  TOARRAY = FROMARRAY;
}

void FLUSHARRAY(RArray<int32_t>& ARRAY, int32_t SIZE, int32_t VALUE) {
  int32_t last = (SIZE == -1) ? ARRAY.ub() : std::min(SIZE, ARRAY.ub());
  for (int32_t i = ARRAY.lb(); i <= last; ++i) ARRAY[i] = VALUE;
}

// ---- Index sorting ----

void QSORT_INDICES(RArray<int32_t>& INDICES, const void* START, int32_t NUMBER, int32_t STRIDE,
                   FnIndexCompare COMPARE_FN) {
  int32_t n = records_to_sort(INDICES, NUMBER);
  if (n == 0) return;
  std::vector<SortEntry> entries = sort_entries(START, n, STRIDE);
  qsort(entries.data(), entries.size(), sizeof(SortEntry), COMPARE_FN);
  store_order(INDICES, entries);
}

// The two typed quicksorts leave equal records in no particular order, as
// the platform quicksort does, so they may compare inline instead of calling
// INTEGERPTR_COMPARE or STRINGPTR_COMPARE through a pointer.

void QSORT_INTEGERS_INDICES(RArray<int32_t>& INDICES, const int32_t* START, int32_t NUMBER,
                            int32_t STRIDE) {
  int32_t n = records_to_sort(INDICES, NUMBER);
  if (n == 0) return;
  std::vector<KeyedIndex> keyed = integer_keys(START, n, STRIDE);
  std::sort(keyed.begin(), keyed.end(), by_key);
  store_order(INDICES, keyed);
}

void QSORT_STRINGS_INDICES(RArray<int32_t>& INDICES, const std::string* START, int32_t NUMBER,
                           int32_t STRIDE) {
  int32_t n = records_to_sort(INDICES, NUMBER);
  if (n == 0) return;
  std::vector<SortEntry> entries = sort_entries(START, n, STRIDE);
  std::sort(entries.begin(), entries.end(), [](const SortEntry& a, const SortEntry& b) {
    return STRING_COMPARE(a.record, b.record) < 0;
  });
  store_order(INDICES, entries);
}

void SORT_INTEGERS_INDICES(RArray<int32_t>& INDICES, const int32_t* START, int32_t NUMBER,
                           int32_t STRIDE) {
  int32_t n = records_to_sort(INDICES, NUMBER);
  if (n == 0) return;
  // The order an insertion sort of keys and indices gives (equal keys never
  // pass each other), reached by a merge sort so large arrays stay fast.
  std::vector<KeyedIndex> keyed = integer_keys(START, n, STRIDE);
  std::stable_sort(keyed.begin(), keyed.end(), by_key);
  store_order(INDICES, keyed);
}

void INVERT_PERMUTATION(const RArray<int32_t>& INDICES, RArray<int32_t>& INVERSE) {
  if (&INDICES == &INVERSE) {  // the result would overwrite entries still to be read
    INVERT_PERMUTATION(INVERSE);
    return;
  }
  int32_t lowest = std::max(INVERSE.lb(), 0);
  for (int32_t i = std::max(INDICES.lb(), 0); i <= INDICES.ub(); ++i) {
    int32_t target = INDICES[i];
    if (target >= lowest && target <= INVERSE.ub()) INVERSE[target] = i;
  }
}

void INVERT_PERMUTATION(RArray<int32_t>& INDICES) {
  if (INDICES.ub() < 0) return;
  RArray<int32_t> inverse(0, INDICES.ub());  // zero-filled
  INVERT_PERMUTATION(INDICES, inverse);
  for (int32_t i = std::max(INDICES.lb(), 0); i <= INDICES.ub(); ++i) INDICES[i] = inverse[i];
}

// ---- Comparators ----

int INTEGERPTR_COMPARE(const void* A, const void* B) {
  int32_t a = **static_cast<const int32_t* const*>(A);
  int32_t b = **static_cast<const int32_t* const*>(B);
  return (a > b) - (a < b);
}

int STRINGPTR_COMPARE(const void* A, const void* B) {
  return STRING_COMPARE(*static_cast<const std::string* const*>(A),
                        *static_cast<const std::string* const*>(B));
}

int NUMERIC_STRING_COMPARE(const std::string& A, const std::string& B, int32_t CASE_INSEN) {
  size_t i = 0, j = 0;
  for (;;) {
    int a = byte_at(A, i), b = byte_at(B, j);
    if (CASE_INSEN) {
      a = tolower(a);
      b = tolower(b);
    }
    if (a == 0 && b == 0) return 0;
    if (is_nonzero_digit(a) && is_nonzero_digit(b)) {
      size_t end_a, end_b;
      int64_t num_a = digit_run_value(A, i, end_a);
      int64_t num_b = digit_run_value(B, j, end_b);
      if (num_a != num_b) return num_a < num_b ? -1 : 1;
      if (num_a != INT64_MAX) {
        i = end_a;
        j = end_b;
        continue;
      }
      // Equal saturated numbers: fall back to comparing the digits one by one.
    }
    if (a != b) return a < b ? -1 : 1;
    ++i;
    ++j;
  }
}

}  // namespace pk
