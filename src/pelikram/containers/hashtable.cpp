// Hash tables, stringhash and string interning.
#include "pelikram/containers/hashtable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"

namespace pk {

namespace {

// Implements a chained hash table over untyped key and value words, a string-keyed layer on top of
// it, and interning built from two such tables. A key is first reduced to a 32-bit hash, the hash
// modulo TABLESIZE picks a bucket, and a linear scan compares the hash and then the key. In
// integer-keyed tables the hash is the key itself and the key pointer is null. Ownership is
// decided by the copy and delete hooks: copies are made when an entry is stored, and the table
// releases them itself, because the buckets' element type has no destructor. CONSTRUCT must come
// before use, since TABLESIZE 0 marks a table without buckets.
constexpr int32_t kMaxBuckets = 4096;
// GET_STR's default word: a stored word equal to it reads as "not found".
constexpr intptr_t NOtFoundMarker = -1234;

// n must be 1 to 31 in both rotations: 0 would shift by 32, which is undefined for a 32-bit value.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t mix(uint32_t h, uint32_t w) {
  h = (h + w) * 31;
  return h ^ rotr(h, 13);
}

// Integers travel sign-extended in the pointer-sized word and are truncated on the way back, so -5
// stored is -5 read. A stored 0 is the same word as a null pointer.
void* int_word(int32_t value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }
int32_t word_int(void* word) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(word)); }

// Compares rather than subtracts, so operands far apart cannot overflow into the wrong sign.
int three_way(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

uint32_t stringhash(const void* bytes, int32_t length) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint32_t h = 0xBAAD1DEAu;
  int32_t i = 0;
  // Bytes are assembled lowest first by hand, which gives the same hash on any byte order and
  // needs no alignment. The fourth byte is widened to unsigned because shifting a value of 128 or
  // more by 24 would not fit an int.
  for (; i + 4 <= length; i += 4)
    h = mix(h, p[i] | (p[i + 1] << 8) | (p[i + 2] << 16) | (static_cast<uint32_t>(p[i + 3]) << 24));
  if (i < length) {
    uint32_t w = 0;
    // The tail of 1 to 3 bytes is packed lowest first too: for length 6 the word is p[5] << 8 |
    // p[4]. A length that is a multiple of four, 0 included, skips this step.
    for (int32_t k = length - 1; k >= i; k--) w = (w << 8) | p[k];
    h = mix(h, w);
  }
  uint32_t a = rotl(h, 2) + h;
  uint32_t d = a ^ rotr(a, 5);
  return rotl(d, 16) + d;
}

uint32_t STRHASH(const std::string& s) {
  // Beyond INT32_MAX bytes only the leading part is hashed. Longer strings may then share a hash,
  // and the key comparison tells them apart.
  return stringhash(s.data(), static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX)));
}

// ---- Bucket entries ----

void HASHBUCKETITEM_COPYCONSTR_FUNC(void* dest, const void* src) {
  const auto& from = *static_cast<const HASHBUCKETITEM*>(src);
  auto* to = static_cast<HASHBUCKETITEM*>(dest);
  // A shallow copy: both entries then point at the same key and value, and ownership stays with
  // the table.
  to->HASH = from.HASH;
  to->KEY = from.KEY;
  to->VALUE = from.VALUE;
}

void* HASHBUCKETITEM_COPY(const void* value) {
  void* cell = malloc(sizeof(HASHBUCKETITEM));
  if (cell) HASHBUCKETITEM_COPYCONSTR_FUNC(cell, value);
  return cell;
}

void HASHBUCKETITEM_DELETE(void* copy) { free(copy); }

int HASHBUCKETITEM_COMPARE_FUNC(const void* a, const void* b) {
  // Field by field, so that padding between the fields never takes part.
  const auto& x = *static_cast<const HASHBUCKETITEM*>(a);
  const auto& y = *static_cast<const HASHBUCKETITEM*>(b);
  // memcmp gives a consistent order but not a numeric one: on a little-endian machine a HASH of
  // 256 sorts before 1, since its first byte is 0.
  if (int c = memcmp(&x.HASH, &y.HASH, sizeof x.HASH)) return c;
  if (int c = memcmp(&x.KEY, &y.KEY, sizeof x.KEY)) return c;
  return memcmp(&x.VALUE, &y.VALUE, sizeof x.VALUE);
}

FnCompare HASHTABLE_KEY_COMPARE = nullptr;

int HASHBUCKETITEM_COMPARE(const void* a, const void* b) {
  const auto& x = *static_cast<const HASHBUCKETITEM*>(a);
  const auto& y = *static_cast<const HASHBUCKETITEM*>(b);
  // A comparison hook receives no context, so the key order arrives through the global that
  // ITEMS_SORTED sets. Without one, signed hashes decide, which for integer tables puts -5 before
  // 3.
  if (!HASHTABLE_KEY_COMPARE) return three_way(x.HASH, y.HASH);
  // Null keys sort before all others and tie with each other, so the hook is not called with a
  // null.
  if (!x.KEY || !y.KEY) return three_way(x.KEY != nullptr, y.KEY != nullptr);
  return HASHTABLE_KEY_COMPARE(x.KEY, y.KEY);
}

// There is no destructor hook, so freeing an entry array leaves the keys and values alone. That
// lets callers free the result of ITEMS, and it obliges the table to call release before it drops
// an entry.
const typetable type_tbl_HashBucketItem = {
    sizeof(HASHBUCKETITEM),      PASS_BYVAL, nullptr, HASHBUCKETITEM_COPYCONSTR_FUNC, nullptr,
    HASHBUCKETITEM_COPY,         HASHBUCKETITEM_DELETE, HASHBUCKETITEM_COMPARE_FUNC,  nullptr,
    nullptr,                     nullptr,    "HashBucketItem"};

void V_NEW(HASHBUCKETITEM*& vec, int32_t len, int32_t reserve) {
  array_new(vec, len, reserve, type_tbl_HashBucketItem);
}

// ---- HASHTABLE ----

HASHTABLE::~HASHTABLE() { DESTRUCT(); }

void HASHTABLE::CONSTRUCT(int32_t TABLESIZE_) {
  // Must run before the hooks are reset below, because releasing the old entries needs the old
  // delete hooks.
  DESTRUCT();
  NUMITEMS = 0;
  // 0 or a negative size becomes 1 and 5000 becomes 4096. The lower bound keeps the modulo in
  // bucket_for defined; the upper one lets a bucket number fit the 12 bits ITER has for it.
  TABLESIZE = static_cast<uint32_t>(std::clamp(TABLESIZE_, 1, kMaxBuckets));
  // Zeroed slots are null handles, which array_length reads as empty; a bucket array is made on
  // the first ADD to it.
  TABLE = static_cast<HASHBUCKETITEM**>(calloc(TABLESIZE, sizeof *TABLE));
  if (!TABLE) {
    PK_FATAL_REPORT(errFatalError, "HASHTABLE.CONSTRUCT: out of memory");
  }
  KEY_COMPARE = nullptr;
  KEY_HASH = nullptr;
  KEY_COPY = nullptr;
  KEY_DELETE = nullptr;
  KEY_LENGTH = 0;
  VALUE_COPY = nullptr;
  VALUE_DELETE = nullptr;
  VALUE_IS_STRING = NO;
  VALUE_IS_ZSTRING = NO;
  KEY_IS_INTEGER = YES;
}

void HASHTABLE::CONSTRUCT(int32_t TABLESIZE_, const typetable& KEY_TYPE,
                          int32_t COPY_AND_DELETE_KEYS, const typetable& VALUE_TYPE,
                          int32_t COPY_AND_DELETE_VALUES) {
  CONSTRUCT(TABLESIZE_);
  // Types are recognised by the address of their table, so a copy of type_tbl_integer would not
  // count as the integer type. Integer keys keep the defaults set just above.
  if (&KEY_TYPE != &type_tbl_integer) {
    KEY_COMPARE = KEY_TYPE.comp;
    KEY_HASH = KEY_TYPE.hash;
    KEY_LENGTH = static_cast<int32_t>(KEY_TYPE.element_len);
    // Without copying, the table stores the caller's pointers, which must stay valid as long as
    // their entries.
    if (COPY_AND_DELETE_KEYS) {
      KEY_COPY = KEY_TYPE.copy;
      KEY_DELETE = KEY_TYPE._delete;
    }
    KEY_IS_INTEGER = NO;
  }
  if (&VALUE_TYPE != &type_tbl_integer && COPY_AND_DELETE_VALUES) {
    VALUE_COPY = VALUE_TYPE.copy;
    VALUE_DELETE = VALUE_TYPE._delete;
  }
  // Set whether or not values are copied, since GET_STR needs to know how to read the word either
  // way.
  VALUE_IS_STRING = &VALUE_TYPE == &type_tbl_string ? YES : NO;
  VALUE_IS_ZSTRING = &VALUE_TYPE == &type_tbl_zstring ? YES : NO;
}

int32_t HASHTABLE::CONSTRUCTED() const { return TABLESIZE != 0 ? YES : NO; }

void HASHTABLE::release(HASHBUCKETITEM& item) {
  // A null hook means the table does not own that word. The entry itself stays in its bucket; the
  // caller must remove it.
  if (KEY_DELETE && item.KEY) KEY_DELETE(item.KEY);
  if (VALUE_DELETE && item.VALUE) VALUE_DELETE(item.VALUE);
}

void HASHTABLE::CLEAR() {
  for (uint32_t b = 0; b < TABLESIZE; b++) {
    // A reference, so that array_free nulls the slot in TABLE and not a local copy of the handle.
    HASHBUCKETITEM*& bucket = TABLE[b];
    int32_t len = array_length(bucket);
    for (int32_t i = 0; i < len; i++) release(bucket[i]);
    array_free(bucket);
  }
  NUMITEMS = 0;
}

void HASHTABLE::DESTRUCT() {
  // With TABLESIZE 0 the loop does nothing and free accepts null, so this also works on a table
  // never constructed or already destructed.
  CLEAR();
  free(TABLE);
  TABLE = nullptr;
  TABLESIZE = 0;
}

int32_t HASHTABLE::HASH_KEY(const void* key) {
  // Dropping the upper half of a 64-bit address can make two keys share a hash; key_matches still
  // compares the full pointers.
  if (KEY_IS_OPAQUE_PTR) return static_cast<int32_t>(reinterpret_cast<uintptr_t>(key));
  if (KEY_HASH) return static_cast<int32_t>(KEY_HASH(key));
  if (!key) return 0;
  if (KEY_LENGTH == 0)
    showbug("HashTable: can't hash unknown key type; use TypeTable constructor or set key_is_opaque_ptr");
  return static_cast<int32_t>(stringhash(key, KEY_LENGTH));
}

HASHBUCKETITEM*& HASHTABLE::bucket_for(int32_t hash) {
  // The cast keeps the index non-negative: with 509 buckets, hash -1 becomes 4294967295 and lands
  // in bucket 354. TABLESIZE must not be 0. The result is a reference because growing or shrinking
  // a bucket may move it, and TABLE must receive the new handle.
  return TABLE[static_cast<uint32_t>(hash) % TABLESIZE];
}

namespace {

// A stored key matches: the same pointer, or equal under the key hook. (A
// stored key may be null when its copy could not be allocated.) Identical
// strings are equal under STRING_COMPARE, so a string key that is found
// costs one memcmp rather than a call.
inline bool key_matches(FnCompare compare, const void* stored, const void* key) {
  // Also the match for integer-keyed entries, where both pointers are null and the equal hash has
  // already settled it.
  if (stored == key) return true;
  if (!compare || !stored || !key) return false;
  if (compare == STRING_COMPARE) {
    const auto& x = *static_cast<const std::string*>(stored);
    const auto& y = *static_cast<const std::string*>(key);
    if (x.size() == y.size() && memcmp(x.data(), y.data(), x.size()) == 0) return true;
  }
  return compare(stored, key) == 0;
}

inline HASHBUCKETITEM* search(HASHBUCKETITEM* bucket, int32_t hash, const void* key,
                              FnCompare compare) {
  int32_t len = array_length(bucket);
  for (int32_t i = 0; i < len; i++) {
    HASHBUCKETITEM& item = bucket[i];
    // The hash test comes first, so the key hook runs just for likely matches. Among duplicates
    // the earliest added wins, as ADD appends and REMOVE closes gaps in order.
    if (item.HASH == hash && key_matches(compare, item.KEY, key)) return &item;
  }
  return nullptr;
}

}  // namespace

HASHBUCKETITEM* HASHTABLE::HASH_SEARCH_BUCKET(HASHBUCKETITEM* bucket, int32_t hash, const void* key) {
  return search(bucket, hash, key, KEY_COMPARE);
}

HASHBUCKETITEM* HASHTABLE::find(int32_t hash, const void* key) {
  return search(bucket_for(hash), hash, key, KEY_COMPARE);
}

void* HASHTABLE::stored_value(void* value) {
  // Null is stored as it is, without calling the copy hook.
  return VALUE_COPY && value ? VALUE_COPY(value) : value;
}

void HASHTABLE::ADD(int32_t hash, void* value, const void* key) {
  if (!TABLESIZE) {
    PK_REPORT(errShowBug, "HASHTABLE.ADD: construct() not called");
    return;
  }
  // Held by reference because both branches below store a new or moved handle through it.
  HASHBUCKETITEM*& bucket = bucket_for(hash);
  if (!bucket)
    V_NEW(bucket, 1, 2);
  else
    array_expand(bucket, 1);
  // Taken after the bucket has grown, since growth may move the entries.
  HASHBUCKETITEM& item = bucket[array_length(bucket) - 1];
  item.HASH = hash;
  item.KEY = KEY_COPY && key ? KEY_COPY(key) : const_cast<void*>(key);
  item.VALUE = stored_value(value);
  NUMITEMS++;
}

void HASHTABLE::ADD(int32_t key, int32_t value) { ADD(key, int_word(value), nullptr); }
void HASHTABLE::ADD(const void* key, void* value) { ADD(HASH_KEY(key), value, key); }
void HASHTABLE::ADD(const void* key, int32_t value) { ADD(HASH_KEY(key), int_word(value), key); }

void HASHTABLE::SET(int32_t hash, void* value, const void* key) {
  if (!TABLESIZE) {
    PK_REPORT(errShowBug, "HASHTABLE.SET: construct() not called");
    return;
  }
  HASHBUCKETITEM* item = find(hash, key);
  if (!item) {
    ADD(hash, value, key);
    return;
  }
  // Copy before releasing: the new value may be the stored one.
  void* old = item->VALUE;
  // The entry keeps its stored key; the key passed in served just for the lookup.
  item->VALUE = stored_value(value);
  if (VALUE_DELETE && old) VALUE_DELETE(old);
}

void HASHTABLE::SET(int32_t key, int32_t value) { SET(key, int_word(value), nullptr); }
void HASHTABLE::SET(const void* key, void* value) { SET(HASH_KEY(key), value, key); }
void HASHTABLE::SET(const void* key, int32_t value) { SET(HASH_KEY(key), int_word(value), key); }

void* HASHTABLE::GET(int32_t hash, void* default_, const void* key) {
  if (!TABLESIZE) {
    PK_REPORT(errShowBug, "HASHTABLE.GET: construct() not called");
    return nullptr;
  }
  HASHBUCKETITEM* item = find(hash, key);
  // A stored null comes back as null, not as default_. Callers that must tell it from a missing
  // entry need a default that cannot be a stored value, as GET_STR does.
  return item ? item->VALUE : default_;
}

void* HASHTABLE::GET(const void* key, void* default_) { return GET(HASH_KEY(key), default_, key); }

int32_t HASHTABLE::GET_INT(int32_t key, int32_t default_) {
  return word_int(GET(key, int_word(default_), nullptr));
}

int32_t HASHTABLE::GET_INT(const void* key, int32_t default_) {
  return word_int(GET(HASH_KEY(key), int_word(default_), key));
}

std::string HASHTABLE::GET_STR(int32_t hash, const std::string& default_, const void* key) {
  void* value = GET(hash, reinterpret_cast<void*>(NOtFoundMarker), key);
  // Checked after GET so that an unconstructed table is still reported; GET then answered null,
  // not the marker.
  if (!TABLESIZE) return "";
  if (reinterpret_cast<intptr_t>(value) == NOtFoundMarker) return default_;
  if (VALUE_IS_STRING) return value ? *static_cast<const std::string*>(value) : "";
  if (VALUE_IS_ZSTRING) return value ? static_cast<const char*>(value) : "";
  showbug("HashTable.get_str shouldn't be called!");
  return "";
}

std::string HASHTABLE::GET_STR(const void* key, const std::string& default_) {
  return GET_STR(HASH_KEY(key), default_, key);
}

int32_t HASHTABLE::REMOVE(int32_t hash, const void* key) {
  if (!TABLESIZE) return NO;
  HASHBUCKETITEM*& bucket = bucket_for(hash);
  HASHBUCKETITEM* item = HASH_SEARCH_BUCKET(bucket, hash, key);
  if (!item) return NO;
  // Must precede the deletion, which overwrites or drops the entry without freeing what it points
  // to. The index is also taken beforehand, as the deletion may move the bucket.
  release(*item);
  int32_t index = static_cast<int32_t>(item - bucket);
  array_delete_slice(bucket, index, index + 1);
  NUMITEMS--;
  return YES;
}

int32_t HASHTABLE::REMOVE(const void* key) { return REMOVE(HASH_KEY(key), key); }

array_t HASHTABLE::KEYS() {
  array_t keys = nullptr;
  // Reserving NUMITEMS up front gives the appends room for every entry. The order is that of
  // ITEMS, so positions in the two results correspond while the table is unchanged.
  array_new(keys, 0, NUMITEMS, KEY_IS_INTEGER ? type_tbl_integer : type_tbl_any_ptr);
  for (uint32_t b = 0; b < TABLESIZE; b++) {
    HASHBUCKETITEM* bucket = TABLE[b];
    int32_t len = array_length(bucket);
    for (int32_t i = 0; i < len; i++) {
      if (KEY_IS_INTEGER)
        array_append(keys, &bucket[i].HASH);
      else
        array_append(keys, &bucket[i].KEY);
    }
  }
  return keys;
}

HASHBUCKETITEM* HASHTABLE::ITEMS() {
  HASHBUCKETITEM* items = nullptr;
  V_NEW(items, 0, NUMITEMS);
  // Copies entries shallowly. This relies on buckets not being marked temporary, since
  // array_extend would take such a bucket over and null its slot.
  for (uint32_t b = 0; b < TABLESIZE; b++) array_extend(items, TABLE[b]);
  return items;
}

HASHBUCKETITEM* HASHTABLE::ITEMS_SORTED() {
  HASHBUCKETITEM* items = ITEMS();
  // Saved and restored so that a sort started while another order is in force leaves that order in
  // place. Entries with equal keys may come out in any order, as array_sort is not stable.
  FnCompare previous = HASHTABLE_KEY_COMPARE;
  HASHTABLE_KEY_COMPARE = KEY_COMPARE;
  array_sort(items, HASHBUCKETITEM_COMPARE);
  HASHTABLE_KEY_COMPARE = previous;
  return items;
}

void* HASHTABLE::ITER(int32_t& STATE, void* PREV_VALUE, void*& KEY) {
  if (STATE == -1) {
    KEY = nullptr;
    return nullptr;
  }
  uint32_t state = static_cast<uint32_t>(STATE);
  // STATE packs the bucket number into the upper 12 bits and the index of the last entry plus one
  // into the lower 20. Entry 0 of bucket 3 gives 3 << 20 | 1 = 3145729. The plus one keeps entry 0
  // of bucket 0 distinct from the start state 0.
  uint32_t b = state >> 20;
  int32_t i = static_cast<int32_t>(state & 0xFFFFF);
  if (STATE != 0) {
    // Find the entry returned last again: removals may have moved it down.
    int32_t found = -1;
    if (b < TABLESIZE) {
      HASHBUCKETITEM* bucket = TABLE[b];
      // Removals shift entries towards 0, so the search runs downwards from the old position. If
      // entry 4 was returned and two before it are gone, it is found at 2 and iteration goes on at
      // 3.
      for (int32_t p = std::min(i - 1, array_length(bucket) - 1); p >= 0; p--) {
        if (bucket[p].VALUE == PREV_VALUE) {
          found = p;
          break;
        }
      }
    }
    if (found < 0) {
      showbug("HashTable.iter: item has been deleted from the table");
      STATE = -1;
      KEY = nullptr;
      return nullptr;
    }
    i = found + 1;
  }
  // i applies to the first bucket visited; each later one starts at 0.
  for (; b < TABLESIZE; b++, i = 0) {
    HASHBUCKETITEM* bucket = TABLE[b];
    if (i < array_length(bucket)) {
      STATE = static_cast<int32_t>((b << 20) | static_cast<uint32_t>(i + 1));
      KEY = bucket[i].KEY;
      // The value may be null, and KEY is null in integer-keyed tables, so a caller must recognise
      // the end by STATE being -1.
      return bucket[i].VALUE;
    }
  }
  KEY = nullptr;
  STATE = -1;
  return nullptr;
}

// ---- STRHASHTABLE ----

namespace {

// The string methods hash through here and not through KEY_HASH. Adding and looking up must use
// the same function, or entries would be missed.
int32_t key_hash(const std::string& key) { return static_cast<int32_t>(STRHASH(key)); }

// Yields the address of the caller's string. A table that does not copy values keeps that address,
// so the string must then outlive the entry.
void* string_word(const std::string& value) { return const_cast<std::string*>(&value); }

}  // namespace

void STRHASHTABLE::CONSTRUCT(int32_t TABLESIZE_, const typetable& VALUE_TYPE,
                             int32_t COPY_AND_DELETE_VALUES) {
  // Keys are copied in every case, so callers may pass temporary strings as keys.
  HASHTABLE::CONSTRUCT(TABLESIZE_, type_tbl_string, YES, VALUE_TYPE, COPY_AND_DELETE_VALUES);
}

void STRHASHTABLE::ADD(const std::string& key, void* value) {
  HASHTABLE::ADD(key_hash(key), value, &key);
}
void STRHASHTABLE::ADD(const std::string& key, int32_t value) {
  HASHTABLE::ADD(key_hash(key), int_word(value), &key);
}
void STRHASHTABLE::ADD(const std::string& key, const std::string& value) {
  HASHTABLE::ADD(key_hash(key), string_word(value), &key);
}
void STRHASHTABLE::SET(const std::string& key, void* value) {
  HASHTABLE::SET(key_hash(key), value, &key);
}
void STRHASHTABLE::SET(const std::string& key, int32_t value) {
  HASHTABLE::SET(key_hash(key), int_word(value), &key);
}
void STRHASHTABLE::SET(const std::string& key, const std::string& value) {
  HASHTABLE::SET(key_hash(key), string_word(value), &key);
}

void* STRHASHTABLE::GET(const std::string& key, void* default_) {
  return HASHTABLE::GET(key_hash(key), default_, &key);
}

int32_t STRHASHTABLE::GET_INT(const std::string& key, int32_t default_) {
  return word_int(HASHTABLE::GET(key_hash(key), int_word(default_), &key));
}

std::string STRHASHTABLE::GET_STR(const std::string& key, const std::string& default_) {
  void* value = HASHTABLE::GET(key_hash(key), reinterpret_cast<void*>(NOtFoundMarker), &key);
  if (!TABLESIZE) return "";
  if (reinterpret_cast<intptr_t>(value) == NOtFoundMarker) return default_;
  // The word is read as a std::string pointer without checking VALUE_IS_STRING, so the table must
  // hold such values.
  return value ? *static_cast<const std::string*>(value) : "";
}

int32_t STRHASHTABLE::REMOVE(const std::string& key) { return HASHTABLE::REMOVE(key_hash(key), &key); }

// ---- Interning ----

HASHTABLE INTERNED_STRINGS;
HASHTABLE INTERNED_FAST_LOOKUP;

void INIT_INTERN_STRING() {
  if (INTERNED_STRINGS.CONSTRUCTED()) return;
  // The interning code makes the copies; the table frees them at the end.
  INTERNED_STRINGS.CONSTRUCT(509, type_tbl_zstring, NO, type_tbl_zstring, NO);
  // Set after CONSTRUCT, which clears the hook. Key and value are the same pointer, so a value
  // hook as well would free each text twice.
  INTERNED_STRINGS.KEY_DELETE = type_tbl_zstring._delete;
  INTERNED_FAST_LOOKUP.CONSTRUCT(509);
  // This table has no comparison hook, so with hashing by address a key matches by identity alone.
  // It owns nothing.
  INTERNED_FAST_LOOKUP.KEY_IS_OPAQUE_PTR = YES;
}

const char* INTERN_STRING(const char* S) {
  if (!INTERNED_STRINGS.CONSTRUCTED()) INIT_INTERN_STRING();
  if (!S) S = "";
  // A hit means S is itself an interned copy, found without reading its text. Other pointers fall
  // through to the lookup by content.
  if (INTERNED_FAST_LOOKUP.GET(S, nullptr)) return S;
  if (void* found = INTERNED_STRINGS.GET(S, nullptr)) return static_cast<const char*>(found);
  auto* copy = static_cast<char*>(ZSTRING_COPY(S));
  if (!copy) {
    PK_FATAL_REPORT(errFatalError, "INTERN_STRING: out of memory");
  }
  // The copy is its own value, so a hit is never null and can be told from a miss. The key must be
  // the copy, because the caller's buffer may change or vanish.
  INTERNED_STRINGS.SET(copy, static_cast<void*>(copy));
  INTERNED_FAST_LOOKUP.SET(copy, static_cast<void*>(copy));
  // Assertions: both tables must now find the copy.
  if (INTERNED_STRINGS.GET(S, nullptr) != copy)
    PK_FATAL(errFatalBug, "INTERN_STRING: assertion failed: lookup by content gives the copy");
  if (INTERNED_FAST_LOOKUP.GET(copy, nullptr) != copy)
    PK_FATAL(errFatalBug, "INTERN_STRING: assertion failed: lookup by address gives the copy");
  return copy;
}

}  // namespace pk
