// Hash tables, the byte-string hash, interned strings and a small string cache.
//
// HASHTABLE has a fixed number of buckets (at most 4096, chosen at
// construction); each bucket is a typed array of HASHBUCKETITEM entries. Keys
// and values are untyped words whose hashing, comparison, copying and release
// come from element type tables or from flags set by the caller. A table that
// copies keys (values) owns them and frees them when their entry goes.
// Entries with equal keys may coexist: ADD never looks, SET replaces.
//
// A value word holds a pointer or a 32-bit integer, so it is pointer-sized.
// Booleans answered here are -1 (true) and 0 (false). Misuse (a table used
// before CONSTRUCT) is reported at errShowBug and the operation does
// nothing; running out of memory is fatal.
//
// Thread safety: a table belongs to one thread at a time. The interning
// tables and HASHTABLE_KEY_COMPARE are process-wide and belong to the main
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/containers/array.h"
#include "pelikram/containers/vector.h"
#include "pelikram/runtime/rt_array.h"

namespace pk {

struct HASHBUCKETITEM {
  int32_t HASH;  // the integer key itself in integer-keyed tables
  void* KEY;     // null in integer-keyed tables
  union {
    void* VALUE;
    intptr_t VALUE_INT;
  };
};

extern const typetable type_tbl_HashBucketItem;
void HASHBUCKETITEM_COPYCONSTR_FUNC(void* dest, const void* src);
void* HASHBUCKETITEM_COPY(const void* value);
void HASHBUCKETITEM_DELETE(void* copy);
// Byte order of the three fields, as memcmp over them.
int HASHBUCKETITEM_COMPARE_FUNC(const void* a, const void* b);
// The order of ITEMS_SORTED: HASHTABLE_KEY_COMPARE on the keys when set,
// else ascending signed hash.
int HASHBUCKETITEM_COMPARE(const void* a, const void* b);
extern FnCompare HASHTABLE_KEY_COMPARE;

void V_NEW(HASHBUCKETITEM*& vec, int32_t len = 0, int32_t reserve = 0);

class HASHTABLE {
 public:
  int32_t NUMITEMS = 0;
  FnCompare KEY_COMPARE = nullptr;
  FnHash KEY_HASH = nullptr;
  FnCopy KEY_COPY = nullptr;
  FnDelete KEY_DELETE = nullptr;
  int32_t KEY_LENGTH = 0;
  int32_t KEY_IS_INTEGER = 0;
  int32_t KEY_IS_OPAQUE_PTR = 0;  // set by the caller: keys hash by address
  FnCopy VALUE_COPY = nullptr;
  FnDelete VALUE_DELETE = nullptr;
  int32_t VALUE_IS_STRING = 0;
  int32_t VALUE_IS_ZSTRING = 0;
  uint32_t TABLESIZE = 0;  // 0: not constructed
  HASHBUCKETITEM** TABLE = nullptr;

  constexpr HASHTABLE() = default;
  ~HASHTABLE();
  HASHTABLE(const HASHTABLE&) = delete;
  HASHTABLE& operator=(const HASHTABLE&) = delete;

  // An integer-keyed table with integer values; 1 to 4096 buckets (the
  // size is clamped). Whatever the table held is destructed first.
  void CONSTRUCT(int32_t TABLESIZE_);
  // Keys and values described by type tables; with COPY_AND_DELETE_* the
  // table stores its own copies and frees them.
  void CONSTRUCT(int32_t TABLESIZE_, const typetable& KEY_TYPE, int32_t COPY_AND_DELETE_KEYS,
                 const typetable& VALUE_TYPE, int32_t COPY_AND_DELETE_VALUES);
  int32_t CONSTRUCTED() const;
  // Removes every entry (freeing owned keys and values); stays constructed.
  void CLEAR();
  // CLEAR, then frees the buckets: back to the unconstructed state.
  void DESTRUCT();

  // The hash of a key: its address for opaque keys, the key hook, else
  // stringhash over KEY_LENGTH bytes.
  int32_t HASH_KEY(const void* key);
  // The first entry of `bucket` with this hash whose key is the same
  // pointer or equal under KEY_COMPARE; null when none.
  HASHBUCKETITEM* HASH_SEARCH_BUCKET(HASHBUCKETITEM* bucket, int32_t hash, const void* key);

  // Adds an entry without looking for an equal key (a table may hold
  // several); owned keys and values are copied.
  void ADD(int32_t hash, void* value, const void* key);
  void ADD(int32_t key, int32_t value);
  void ADD(const void* key, void* value);
  void ADD(const void* key, int32_t value);

  // Replaces the value of the first entry with an equal key (freeing an
  // owned old value), or adds one.
  void SET(int32_t hash, void* value, const void* key);
  void SET(int32_t key, int32_t value);
  void SET(const void* key, void* value);
  void SET(const void* key, int32_t value);

  // The value of the first entry with an equal key, else default_. The
  // value stays owned by the table.
  void* GET(int32_t hash, void* default_, const void* key);
  void* GET(const void* key, void* default_);
  int32_t GET_INT(int32_t key, int32_t default_);
  int32_t GET_INT(const void* key, int32_t default_);
  // A copy of a string (or zero-terminated) value, else of default_; a
  // table of other values reports a bug and answers "".
  std::string GET_STR(int32_t hash, const std::string& default_, const void* key);
  std::string GET_STR(const void* key, const std::string& default_);

  // Removes the first entry with an equal key (freeing what it owns);
  // answers YES when there was one.
  int32_t REMOVE(int32_t hash, const void* key = nullptr);
  int32_t REMOVE(const void* key);

  // New typed arrays the caller frees (array_free): the keys (int32_t* for
  // integer-keyed tables, else void** of the stored key pointers), the
  // entries in bucket order, the entries sorted by key (KEY_COMPARE, else
  // the hash). The keys and values they point to stay the table's.
  array_t KEYS();
  HASHBUCKETITEM* ITEMS();
  HASHBUCKETITEM* ITEMS_SORTED();
  // Resumable cursor: STATE 0 starts, -1 means finished. Survives removal of
  // entries other than the one returned last (PREV_VALUE).
  void* ITER(int32_t& STATE, void* PREV_VALUE, void*& KEY);

 private:
  HASHBUCKETITEM*& bucket_for(int32_t hash);
  HASHBUCKETITEM* find(int32_t hash, const void* key);
  void release(HASHBUCKETITEM& item);
  void* stored_value(void* value);
};

// A table keyed by strings, passed as pointers to the caller's strings.
class STRHASHTABLE : public HASHTABLE {
 public:
  void CONSTRUCT(int32_t TABLESIZE_, const typetable& VALUE_TYPE, int32_t COPY_AND_DELETE_VALUES);

  void ADD(const std::string& key, void* value);
  void ADD(const std::string& key, int32_t value);
  void ADD(const std::string& key, const std::string& value);
  void SET(const std::string& key, void* value);
  void SET(const std::string& key, int32_t value);
  void SET(const std::string& key, const std::string& value);
  void* GET(const std::string& key, void* default_);
  int32_t GET_INT(const std::string& key, int32_t default_);
  // For string-valued tables only.
  std::string GET_STR(const std::string& key, const std::string& default_);
  int32_t REMOVE(const std::string& key);
};

// The library's byte-string hash (fixed: stored files depend on it).
uint32_t stringhash(const void* bytes, int32_t length);
uint32_t STRHASH(const std::string& s);

// Interning: one process-wide copy of each text, never freed before the end.
extern HASHTABLE INTERNED_STRINGS;
extern HASHTABLE INTERNED_FAST_LOOKUP;
// Creates the interning tables (done by the start-up sequence; again is a
// no-op).
void INIT_INTERN_STRING();
// The one process-wide copy of S's text (null reads as ""): S itself when
// it is already an interned copy. Owned by the tables, never freed before
// the end.
const char* INTERN_STRING(const char* S);

// Integer-to-string cache in a caller's index-ranged array of records with an
// integer field I and a string field S. Slot 0 is the header (I: the last
// slot replaced, S: the resetter text); slots 1 .. ub hold pairs.
constexpr int32_t kStringCacheEmpty = -1099999876;

template <class Pair>
std::string SEARCH_STRING_CACHE(RArray<Pair>& CACHE, int32_t KEY, const std::string& RESETTER) {
  if (CACHE[0].S != RESETTER) {
    CACHE[0].S = RESETTER;
    CACHE[0].I = 0;
    for (int i = 1; i <= CACHE.ub(); i++) {
      CACHE[i].I = kStringCacheEmpty;
      CACHE[i].S.clear();
    }
  }
  for (int i = 1; i <= CACHE.ub(); i++)
    if (CACHE[i].I == KEY) return CACHE[i].S;
  return "";
}

template <class Pair>
void ADD_STRING_CACHE(RArray<Pair>& CACHE, int32_t KEY, const std::string& VALUE) {
  int ub = CACHE.ub();
  if (ub < 1) return;  // no slots besides the header
  int slot = 0;
  for (int i = 1; i <= ub && !slot; i++)
    if (CACHE[i].I == kStringCacheEmpty) slot = i;
  if (!slot) {
    int last = CACHE[0].I % ub;
    if (last < 0) last += ub;  // a damaged header still picks a real slot
    slot = last + 1;
    CACHE[0].I = slot;
  }
  CACHE[slot].I = KEY;
  CACHE[slot].S = VALUE;
}

template <class Pair>
void REMOVE_STRING_CACHE(RArray<Pair>& CACHE, int32_t KEY) {
  for (int i = 1; i <= CACHE.ub(); i++) {
    if (CACHE[i].I == KEY) {
      CACHE[i].I = kStringCacheEmpty;
      CACHE[i].S.clear();
      return;
    }
  }
}

}  // namespace pk
