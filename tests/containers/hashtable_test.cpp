// Tests of the hash tables, stringhash, interning and the integer-to-string cache.
#include "pelikram/containers/hashtable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "containers/containers_test_util.h"
#include "support/death.h"

namespace pk {
namespace {

using testutil::bug_report;
using testutil::captured_output;
using testutil::showbug_line;

// Integer tables keep a value in a pointer-sized slot, so these two casts let a test pass a number
// where GET or ITER take a void*, and read the returned word back as a number.
void* word(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t int_of(void* w) { return reinterpret_cast<intptr_t>(w); }

TEST(StringHash, PublishedValues) {
  struct Case {
    std::string text;
    uint32_t hash;
  };
  // The empty text pins the starting value of the hash; the same 0x99829982 comes back below when
  // a key of unknown type contributes no bytes.
  for (const Case& c : {Case{"", 0x99829982u}, Case{"abc", 0x79E579E5u}, Case{"abcd", 0xA860A85Fu}}) {
    EXPECT_EQ(stringhash(c.text.data(), static_cast<int32_t>(c.text.size())), c.hash) << c.text;
    EXPECT_EQ(STRHASH(c.text), c.hash) << c.text;
  }
}

TEST(StringHash, EveryByteAndLengthCounts) {
  // A trailing partial group, embedded zeros and high bytes all change the hash.
  std::vector<std::string> texts = {"abcde", "abcdf", std::string("abcd\0", 5), "abcd",
                                    std::string("\xff", 1), std::string("\x7f", 1), "edcba"};
  std::map<uint32_t, std::string> seen;
  for (const std::string& t : texts) {
    uint32_t h = STRHASH(t);
    // emplace refuses a hash that is already in the map, so a false second means two texts
    // collided, and seen[h] then names the earlier one.
    EXPECT_TRUE(seen.emplace(h, t).second) << "collision between " << seen[h] << " and " << t;
  }
  // The bytes after the given length are real letters here. For length 3 the hash must equal that
  // of "abc" although "d" follows directly in memory.
  std::string s = "abcdefgh";
  for (int32_t len : {3, 5, 7})  // reads only the given length, whatever the tail
    EXPECT_EQ(stringhash(s.data(), len), STRHASH(s.substr(0, static_cast<size_t>(len)))) << len;
}

// The upper limit fits the iteration state tested further down: with at most 4096 buckets, the
// numbers 0 to 4095 fit in the twelve bits above a shift by 20. The lower limit of 1 keeps the
// modulo that selects a bucket from dividing by zero.
TEST(HashTable, BucketCountIsClamped) {
  HASHTABLE t;
  EXPECT_EQ(t.CONSTRUCTED(), 0);
  struct Case {
    int32_t asked;
    uint32_t got;
  };
  for (Case c : {Case{10000, 4096}, Case{4096, 4096}, Case{509, 509}, Case{0, 1}, Case{-7, 1}}) {
    // The same table is constructed again on each pass, without a DESTRUCT in between. With one
    // bucket both keys below share a chain and must still be told apart.
    t.CONSTRUCT(c.asked);
    EXPECT_EQ(t.TABLESIZE, c.got) << c.asked;
    EXPECT_EQ(t.CONSTRUCTED(), -1);
    t.ADD(-5, 1);
    t.ADD(12345, 2);
    EXPECT_EQ(t.GET_INT(-5, 0), 1);
    EXPECT_EQ(t.GET_INT(12345, 0), 2);
  }
  t.DESTRUCT();
  EXPECT_EQ(t.CONSTRUCTED(), 0);
  EXPECT_EQ(t.TABLE, nullptr);
}

// ADD does not look for an existing key, so two entries for 5 live side by side. Lookups answer
// the older one, and removing it uncovers the newer one. REMOVE returns -1 when it dropped an
// entry and 0 when there was none.
TEST(HashTable, DuplicateKeysAndRemoval) {
  HASHTABLE t;
  t.CONSTRUCT(16);
  t.ADD(5, 50);
  t.ADD(5, 51);
  EXPECT_EQ(t.NUMITEMS, 2);
  EXPECT_EQ(t.GET_INT(5, -1), 50);
  EXPECT_EQ(t.REMOVE(5), -1);
  EXPECT_EQ(t.GET_INT(5, -1), 51);
  EXPECT_EQ(t.REMOVE(5), -1);
  EXPECT_EQ(t.GET_INT(5, -1), -1);
  EXPECT_EQ(t.NUMITEMS, 0);
  EXPECT_EQ(t.REMOVE(5), 0);
}

TEST(HashTable, SetReplacesOrAdds) {
  HASHTABLE t;
  t.CONSTRUCT(16);
  t.SET(5, 60);  // empty table: adds
  EXPECT_EQ(t.GET_INT(5, -1), 60);
  // 21 mod 16 is 5, so this entry joins key 5 in bucket 5. The SET that follows must change one
  // entry of the chain and leave its neighbour alone.
  t.ADD(21, 7);  // same bucket, other key
  t.SET(5, 61);
  EXPECT_EQ(t.GET_INT(5, -1), 61);
  EXPECT_EQ(t.GET_INT(21, -1), 7);
  EXPECT_EQ(t.NUMITEMS, 2);
}

// The key -1 is taken as 4294967295, and 4294967295 mod 509 is 354. A signed remainder would give
// -1, an index before the start of the table.
TEST(HashTable, NegativeKeySelectsBucketAsUnsigned) {
  HASHTABLE t;
  t.CONSTRUCT(509);
  t.ADD(-1, 77);
  ASSERT_NE(t.TABLE[354], nullptr);
  EXPECT_EQ(array_length(t.TABLE[354]), 1);
  // For an integer key the number itself is stored as the hash, and KEY stays null because there
  // is nothing to point to.
  EXPECT_EQ(t.TABLE[354][0].HASH, -1);
  EXPECT_EQ(t.TABLE[354][0].KEY, nullptr);
  EXPECT_EQ(t.TABLE[354][0].VALUE_INT, 77);
  EXPECT_EQ(array_header_of(t.TABLE[354])->allocated, 3);  // first entry: length 1, reserve 2
  EXPECT_EQ(t.GET_INT(-1, 0), 77);
}

TEST(HashTable, UnconstructedTableReports) {
  HASHTABLE t;
  EXPECT_EQ(captured_output([&] { t.ADD(1, 2); }), bug_report("HASHTABLE.ADD: construct() not called"));
  EXPECT_EQ(captured_output([&] { t.SET(1, 2); }), bug_report("HASHTABLE.SET: construct() not called"));
  // The results start from values that no failed lookup returns (-1 here, then a non-null word and
  // "x"), so the zero, null and empty string checked below must come from the calls themselves.
  int32_t got = -1;
  EXPECT_EQ(captured_output([&] { got = t.GET_INT(1, 99); }),
            bug_report("HASHTABLE.GET: construct() not called"));
  EXPECT_EQ(got, 0);  // not the default
  void* w = word(1);
  EXPECT_EQ(captured_output([&] { w = t.GET(1, word(5), nullptr); }),
            bug_report("HASHTABLE.GET: construct() not called"));
  EXPECT_EQ(w, nullptr);
  std::string s = "x";
  captured_output([&] { s = t.GET_STR(1, "default", nullptr); });
  EXPECT_EQ(s, "");
  // Unlike ADD, SET and GET, removing from a table that was not constructed prints nothing: there
  // is no entry to remove, so 0 is the ordinary answer.
  EXPECT_EQ(captured_output([&] { EXPECT_EQ(t.REMOVE(1), 0); }), "");
  EXPECT_EQ(t.NUMITEMS, 0);
}

TEST(HashTable, StringTableWithCopiedValues) {
  STRHASHTABLE t;
  // The -1 after the value type makes the table own copies of its values; the next test passes 0
  // and gets the caller's pointers instead.
  t.CONSTRUCT(31, type_tbl_string, -1);
  std::string key = "x";
  std::string value = "y";
  t.ADD(key, value);
  key = "changed";  // the table holds copies
  value = "changed";
  EXPECT_EQ(t.GET_STR("x", "none"), "y");
  EXPECT_EQ(t.GET_STR("z", "none"), "none");
  t.SET("x", std::string("y2"));
  EXPECT_EQ(t.GET_STR("x", "none"), "y2");
  // SET found the existing "x" by content and replaced its value, so the count stays at 1.
  EXPECT_EQ(t.NUMITEMS, 1);
  EXPECT_EQ(t.REMOVE("x"), -1);
  EXPECT_EQ(t.GET_STR("x", "none"), "none");
}

TEST(HashTable, StringTableWithoutValueCopiesStoresTheCallersString) {
  STRHASHTABLE t;
  // With 0 the table stores only the address of the value. Later changes to the string show
  // through, and the string has to stay alive for as long as its entry is read.
  t.CONSTRUCT(31, type_tbl_string, 0);
  std::string value = "first";
  t.ADD("k", value);
  value = "second";
  EXPECT_EQ(t.GET_STR("k", ""), "second");
  EXPECT_EQ(t.GET("k", nullptr), &value);
}

TEST(HashTable, StringTableWithIntegerValues) {
  STRHASHTABLE t;
  t.CONSTRUCT(7, type_tbl_integer, -1);
  t.ADD("one", 1);
  t.SET("two", 2);
  // "one" is already present with 1, so this overwrites it, while the SET of "two" above had to
  // add an entry.
  t.SET("one", -11);
  EXPECT_EQ(t.GET_INT("one", 0), -11);
  EXPECT_EQ(t.GET_INT("two", 0), 2);
  EXPECT_EQ(t.GET_INT("three", 3), 3);
  EXPECT_EQ(t.KEY_IS_INTEGER, 0);
}

TEST(HashTable, StringTableWithPointerValues) {
  STRHASHTABLE t;
  t.CONSTRUCT(7, type_tbl_any_ptr, 0);
  int32_t first = 1, second = 2;
  // The cast to void* selects the overload for pointer values. GET must return exactly this
  // address, and its second argument comes back unchanged when the key is missing, as for "c"
  // below.
  t.ADD("a", static_cast<void*>(&first));
  t.SET("b", static_cast<void*>(&second));
  EXPECT_EQ(t.GET("a", nullptr), &first);
  EXPECT_EQ(t.GET("b", nullptr), &second);
  t.SET("a", static_cast<void*>(&second));
  EXPECT_EQ(t.GET("a", nullptr), &second);
  EXPECT_EQ(t.GET("c", &first), &first);
  EXPECT_EQ(t.NUMITEMS, 2);
}

TEST(HashTable, GetStrForms) {
  HASHTABLE ints;
  ints.CONSTRUCT(8);
  ints.ADD(1, 5);
  // GET_STR gives the default for this entry and prints no complaint about integer values, so the
  // test for the marker wins over the test of the value type. A stored -1234 therefore cannot be
  // told from a missing key.
  ints.ADD(2, -1234);  // the marker word reads as missing
  std::string got = "?";
  EXPECT_EQ(captured_output([&] { got = ints.GET_STR(1, "d", nullptr); }),
            showbug_line("HashTable.get_str shouldn't be called!"));
  EXPECT_EQ(got, "");
  EXPECT_EQ(ints.GET_STR(2, "d", nullptr), "d");

  // Keys and values are both C strings owned by the table. The lookup passes a literal at another
  // address than the key array, so it succeeds only by comparing content.
  HASHTABLE z;
  z.CONSTRUCT(8, type_tbl_zstring, -1, type_tbl_zstring, -1);
  char key[] = "key";
  char value[] = "value";
  z.ADD(key, static_cast<void*>(value));
  value[0] = 'V';  // copied on insertion
  EXPECT_EQ(z.GET_STR("key", "none"), "value");
  EXPECT_EQ(z.GET_STR("nokey", "none"), "none");

  // Typed keys, integer values: no strings to answer either.
  HASHTABLE typed;
  typed.CONSTRUCT(8, type_tbl_zstring, -1, type_tbl_integer, 0);
  typed.ADD("k", 5);
  got = "?";
  EXPECT_EQ(captured_output([&] { got = typed.GET_STR("k", "d"); }),
            showbug_line("HashTable.get_str shouldn't be called!"));
  EXPECT_EQ(got, "");
}

// With every key in one chain under one hash, only the key comparison tells
// entries apart: keys of the same length, a prefix, the empty key.
TEST(HashTable, KeysWithTheSameHashAreToldApartByContent) {
  HASHTABLE t;
  t.CONSTRUCT(8, type_tbl_string, -1, type_tbl_integer, 0);
  // The hash is replaced before the first ADD, so all entries are filed under 7. Changing it later
  // would leave earlier entries in buckets where lookups no longer search.
  t.KEY_HASH = [](const void*) -> uint32_t { return 7; };
  const std::vector<std::string> keys = {"ab", "cd", "abc", "", "a"};
  // Values are the position plus one, so the default 0 of the lookups below stands for "missing"
  // and cannot be mistaken for an entry; the empty key holds 4.
  for (size_t i = 0; i < keys.size(); i++) t.ADD(&keys[i], static_cast<int32_t>(i + 1));
  auto get = [&](const std::string& text) {
    std::string probe = text;  // equal content at another address
    return t.GET_INT(&probe, 0);
  };
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(get(keys[i]), static_cast<int32_t>(i + 1)) << keys[i];
  // "ac" has the length of two stored keys, "b" is a single letter like "a", and "abcd" extends
  // the stored "abc". A comparison of lengths or prefixes alone would accept one of them.
  for (const char* missing : {"ac", "b", "abcd"}) EXPECT_EQ(get(missing), 0) << missing;
  std::string cd = "cd";
  t.SET(&cd, 20);
  std::string abc = "abc";
  EXPECT_EQ(t.REMOVE(&abc), -1);
  EXPECT_EQ(get("cd"), 20);
  EXPECT_EQ(get("ab"), 1);
  EXPECT_EQ(get("abc"), 0);
  EXPECT_EQ(get("a"), 5);
  // Five keys were added, SET replaced the value of "cd" in place, and REMOVE took "abc" out,
  // which leaves four.
  EXPECT_EQ(t.NUMITEMS, 4);
}

// An entry whose key copy could not be made holds no key: no lookup finds
// it, and releasing it frees nothing.
TEST(HashTable, EntryWithoutItsKeyCopyIsNeverMatched) {
  HASHTABLE t;
  t.CONSTRUCT(8, type_tbl_string, -1, type_tbl_integer, 0);
  t.KEY_COPY = [](const void*) -> void* { return nullptr; };
  std::string key = "lost";
  t.ADD(&key, 5);
  // The entry is counted although it cannot be reached by key. GET_INT and REMOVE pass over it,
  // and CLEAR is what takes it out again.
  ASSERT_EQ(t.NUMITEMS, 1);
  EXPECT_EQ(t.GET_INT(&key, -1), -1);
  EXPECT_EQ(t.REMOVE(&key), 0);
  t.CLEAR();
  EXPECT_EQ(t.NUMITEMS, 0);
}

TEST(HashTable, UnknownKeyTypeIsReportedAndHashesNothing) {
  HASHTABLE t;
  t.CONSTRUCT(8);
  int32_t key = 3;
  int32_t hash = 0;
  // This table was constructed for integer keys and knows neither the type nor the length of what
  // a pointer key points to. The hash falls back to that of an empty text, while a null key gives
  // 0.
  EXPECT_EQ(captured_output([&] { hash = t.HASH_KEY(&key); }),
            showbug_line("HashTable: can't hash unknown key type; use TypeTable constructor or set "
                         "key_is_opaque_ptr"));
  EXPECT_EQ(static_cast<uint32_t>(hash), 0x99829982u);
  EXPECT_EQ(t.HASH_KEY(nullptr), 0);

  t.KEY_IS_OPAQUE_PTR = -1;  // keys are identities
  // As an identity, the key hashes to the low 32 bits of its address. Two variables that both hold
  // 3 are therefore different keys, which the lookup of same_value confirms.
  EXPECT_EQ(t.HASH_KEY(&key), static_cast<int32_t>(reinterpret_cast<uintptr_t>(&key)));
  t.ADD(&key, 9);
  int32_t same_value = 3;
  EXPECT_EQ(t.GET_INT(&key, 0), 9);
  EXPECT_EQ(t.GET_INT(&same_value, 0), 0);
}

TEST(HashTable, TypedKeysHashWithoutHookByBytes) {
  HASHTABLE t;
  t.CONSTRUCT(64, type_tbl_double, -1, type_tbl_integer, 0);
  // The double type brings no hash hook, so the table needs the size of the key to hash its bytes;
  // HASH_KEY must agree with stringhash over those 8 bytes.
  EXPECT_EQ(t.KEY_LENGTH, 8);
  double k1 = 1.5, k1b = 1.5, k2 = 2.5;
  t.ADD(&k1, 10);
  t.ADD(&k2, 20);
  EXPECT_EQ(t.GET_INT(&k1b, 0), 10);  // equal content, another address
  EXPECT_EQ(t.GET_INT(&k2, 0), 20);
  EXPECT_EQ(t.HASH_KEY(&k1), static_cast<int32_t>(stringhash(&k1, 8)));
}

TEST(HashTable, KeysAndItems) {
  HASHTABLE t;
  t.CONSTRUCT(10);
  for (int32_t k : {13, 3, 1, -4}) t.ADD(k, k * 10);
  // Buckets: 1 -> [1]; 3 -> [13, 3]; (-4 as unsigned) mod 10 = 2 -> [-4].
  int32_t* keys = static_cast<int32_t*>(t.KEYS());
  EXPECT_EQ(array_type(keys), &type_tbl_integer);
  EXPECT_EQ(V_STR(keys), "[1, -4, 13, 3]");
  array_free(keys);

  HASHBUCKETITEM* items = t.ITEMS();
  ASSERT_EQ(array_length(items), 4);
  EXPECT_EQ(items[2].HASH, 13);
  EXPECT_EQ(items[2].VALUE_INT, 130);
  array_free(items);

  // For integer keys the order is that of the signed hash, so -4 comes first here although it
  // selected its bucket as a large unsigned number.
  items = t.ITEMS_SORTED();
  std::vector<int32_t> order;
  for (int32_t i = 0; i < array_length(items); i++) order.push_back(items[i].HASH);
  EXPECT_EQ(order, (std::vector<int32_t>{-4, 1, 3, 13}));
  array_free(items);
  // HASHTABLE_KEY_COMPARE is a global that HASHBUCKETITEM_COMPARE consults. It must be null again
  // after a sort, or later comparisons of items would use the comparator of this table.
  EXPECT_EQ(HASHTABLE_KEY_COMPARE, nullptr);
}

TEST(HashTable, StringKeysListAndSortByContent) {
  STRHASHTABLE t;
  t.CONSTRUCT(3, type_tbl_integer, 0);
  for (const char* k : {"pear", "apple", "fig", "banana"}) t.ADD(k, static_cast<int32_t>(strlen(k)));
  // The array holds pointers to the strings, typed as plain pointers. Freeing it leaves the
  // strings alone, and ITEMS_SORTED below still reads the keys from the table.
  auto* keys = static_cast<std::string**>(t.KEYS());
  EXPECT_EQ(array_type(keys), &type_tbl_any_ptr);
  ASSERT_EQ(array_length(keys), 4);
  std::vector<std::string> listed;
  for (int32_t i = 0; i < 4; i++) listed.push_back(*keys[i]);
  // Bucket order depends on the string hashes, so the names are sorted before they are compared.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"apple", "banana", "fig", "pear"}));
  array_free(keys);

  HASHBUCKETITEM* items = t.ITEMS_SORTED();
  std::vector<std::string> sorted;
  for (int32_t i = 0; i < array_length(items); i++)
    sorted.push_back(*static_cast<std::string*>(items[i].KEY) + "=" + std::to_string(items[i].VALUE_INT));
  EXPECT_EQ(sorted, (std::vector<std::string>{"apple=5", "banana=6", "fig=3", "pear=4"}));
  array_free(items);
}

// Sorted by key, entries without a key come first; the comparator never sees them.
TEST(HashTable, SortedItemsPutEntriesWithoutAKeyFirst) {
  HASHTABLE t;
  t.CONSTRUCT(4);
  // strcmp must not be given a null pointer, so the sort has to place the entry without a key
  // before it calls this comparator.
  t.KEY_COMPARE = [](const void* a, const void* b) {
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  };
  static const char kB[] = "b", kA[] = "a";
  // This form of ADD takes the hash, the value and the key. The keys are b, none and a for hashes
  // 1, 2 and 3, so sorting by key gives 2, 3, 1 and not the order of the hashes.
  t.ADD(1, nullptr, kB);
  t.ADD(2, nullptr, nullptr);
  t.ADD(3, nullptr, kA);
  HASHBUCKETITEM* items = t.ITEMS_SORTED();
  std::vector<int32_t> order;
  for (int32_t i = 0; i < array_length(items); i++) order.push_back(items[i].HASH);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 1}));
  array_free(items);
}

TEST(HashTable, IterVisitsBucketOrderThenEnds) {
  HASHTABLE t;
  t.CONSTRUCT(10);
  t.ADD(3, 30);
  t.ADD(13, 130);
  t.ADD(1, 10);
  int32_t state = 0;
  // The key starts non-null, so the null seen at the end must have been written by ITER.
  void* key = word(1);
  std::vector<intptr_t> seen;
  void* prev = nullptr;
  // A whole iteration, to its end and past it, reports nothing.
  EXPECT_EQ(captured_output([&] {
              for (int i = 0; i < 3; i++) {
                prev = t.ITER(state, prev, key);
                seen.push_back(int_of(prev));
              }
              // The state packs the bucket number above bit 20 and the position in the bucket,
              // counted from 1, below it. After 130, the second entry of bucket 3, it is 3145730.
              EXPECT_EQ(state, (3 << 20) | 2);  // bucket 3, second entry
              EXPECT_EQ(t.ITER(state, prev, key), nullptr);
              EXPECT_EQ(state, -1);
              EXPECT_EQ(key, nullptr);
              EXPECT_EQ(t.ITER(state, prev, key), nullptr);  // stays finished
              EXPECT_EQ(state, -1);
            }),
            "");
  EXPECT_EQ(seen, (std::vector<intptr_t>{10, 30, 130}));
}

// Equal values next to each other in a bucket are each visited once.
TEST(HashTable, IterVisitsEqualValuesEach) {
  HASHTABLE t;
  t.CONSTRUCT(1);
  for (int32_t k : {1, 2, 3}) t.ADD(k, k == 3 ? 40 : 30);
  int32_t state = 0;
  void* key = nullptr;
  std::vector<intptr_t> seen;
  // The loop watches the state and not the returned value, because a stored 0 would also come back
  // as a null pointer.
  for (void* v = t.ITER(state, nullptr, key); state != -1; v = t.ITER(state, v, key)) {
    seen.push_back(int_of(v));
    // Only three entries exist; the limit turns an iteration that keeps returning to an equal
    // value into a failed comparison instead of an endless loop.
    if (seen.size() > 5) break;
  }
  EXPECT_EQ(seen, (std::vector<intptr_t>{30, 30, 40}));
}

TEST(HashTable, IterSurvivesOtherRemovalsAndReportsItsOwn) {
  HASHTABLE t;
  t.CONSTRUCT(10);
  t.ADD(3, 30);
  t.ADD(13, 130);
  t.ADD(23, 230);
  t.ADD(5, 50);
  int32_t state = 0;
  void* key = nullptr;
  void* prev = t.ITER(state, nullptr, key);  // 30
  prev = t.ITER(state, prev, key);            // 130
  ASSERT_EQ(int_of(prev), 130);
  // The state still says position 2, but that slot now holds 230. Advancing by position alone
  // would go to 3 and skip 230, so ITER has to use the previous value passed in to find its place
  // again.
  t.REMOVE(3);  // an earlier entry of the same bucket: 130 moves down
  prev = t.ITER(state, prev, key);
  EXPECT_EQ(int_of(prev), 230);
  prev = t.ITER(state, prev, key);
  EXPECT_EQ(int_of(prev), 50);
  // The previous value can no longer be found in its bucket, so ITER cannot tell where to go on.
  // It reports this, returns null and marks the iteration as finished.
  t.REMOVE(5);  // the entry just returned
  std::string out = captured_output([&] { prev = t.ITER(state, prev, key); });
  EXPECT_EQ(out, showbug_line("HashTable.iter: item has been deleted from the table"));
  EXPECT_EQ(prev, nullptr);
  EXPECT_EQ(state, -1);

  // A state pointing past the buckets, just past or far past, ends the same
  // way instead of reading outside.
  for (uint32_t bucket : {10u, 4000u}) {
    // The table has buckets 0 to 9, so 10 is the first one outside. 4000 shifted by 20 exceeds the
    // int32_t range, hence the unsigned arithmetic; the cast yields a negative state that is not
    // the end mark -1.
    state = static_cast<int32_t>((bucket << 20) | 1);
    captured_output([&] { prev = t.ITER(state, word(1), key); });
    EXPECT_EQ(state, -1) << bucket;
  }
}

TEST(HashTable, StringKeysReturnedByIter) {
  STRHASHTABLE t;
  t.CONSTRUCT(1, type_tbl_integer, 0);
  t.ADD("a", 1);
  t.ADD("b", 2);
  int32_t state = 0;
  void* key = nullptr;
  void* v = t.ITER(state, nullptr, key);
  // For a table with string keys ITER hands back a pointer to the std::string of the entry. The
  // single bucket makes the visiting order the order of insertion.
  EXPECT_EQ(*static_cast<std::string*>(key), "a");
  v = t.ITER(state, v, key);
  EXPECT_EQ(*static_cast<std::string*>(key), "b");
  EXPECT_EQ(int_of(v), 2);
}

// Counts live copies made by the table, to prove that every owned key and
// value is released exactly once.
int g_live_copies = 0;
// Both hooks pass the work on to the ordinary string functions, so the counter rises and falls
// with real allocations. A value above 0 at the end means a leak, one below 0 a double release.
void* counted_copy(const void* v) {
  g_live_copies++;
  return STRING_COPY(v);
}
void counted_delete(void* v) {
  g_live_copies--;
  STRING_DELETE(v);
}

TEST(HashTable, OwnedKeysAndValuesAreReleased) {
  typetable counted = type_tbl_string;
  counted.copy = counted_copy;
  counted._delete = counted_delete;
  g_live_copies = 0;
  {
    HASHTABLE t;
    t.CONSTRUCT(5, counted, -1, counted, -1);
    std::vector<std::string> keys;
    for (int i = 0; i < 40; i++) keys.push_back("key number " + std::to_string(i) + " with a long tail");
    for (const std::string& k : keys) t.ADD(&k, static_cast<void*>(const_cast<std::string*>(&k)));
    // Forty entries with an owned key and an owned value each make 80 copies.
    EXPECT_EQ(g_live_copies, 80);
    std::string replacement = "a replacement value that is long";
    t.SET(&keys[0], static_cast<void*>(&replacement));  // replaces the old copy
    void* stored = t.GET(&keys[1], nullptr);
    t.SET(&keys[1], stored);  // the stored value itself: copied before it is released
    EXPECT_EQ(*static_cast<std::string*>(t.GET(&keys[1], nullptr)), keys[1]);
    // Each SET made one value copy and released one, and the keys already in the table were not
    // copied to stay, so the count is unchanged.
    EXPECT_EQ(g_live_copies, 80);
    t.REMOVE(&keys[2]);
    EXPECT_EQ(g_live_copies, 78);
    t.CLEAR();
    EXPECT_EQ(g_live_copies, 0);
    // CLEAR drops the entries but keeps the buckets, so the table can be filled again without
    // another CONSTRUCT.
    EXPECT_EQ(t.TABLESIZE, 5u);
    for (const std::string& k : keys) t.ADD(&k, static_cast<void*>(const_cast<std::string*>(&k)));
    t.CONSTRUCT(7, counted, -1, counted, -1);  // discards the entries first
    EXPECT_EQ(g_live_copies, 0);
    for (const std::string& k : keys) t.SET(&k, static_cast<void*>(const_cast<std::string*>(&k)));
  }  // the destructor frees the rest
  EXPECT_EQ(g_live_copies, 0);

  // The same with the standard tables; LeakSanitizer checks these at exit.
  for (int round = 0; round < 3; round++) {
    STRHASHTABLE s;
    s.CONSTRUCT(11, type_tbl_string, -1);
    for (int i = 0; i < 100; i++)
      s.SET("long key to force heap storage " + std::to_string(i % 60),
            std::string(50, static_cast<char>('a' + i % 26)));
    for (int i = 0; i < 30; i++) s.REMOVE("long key to force heap storage " + std::to_string(i));
    // i % 60 gives 60 different keys, and the steps from 60 to 99 replace the values of keys 0 to
    // 39. Removing keys 0 to 29 leaves 30.
    EXPECT_EQ(s.NUMITEMS, 30);
    // One round releases the table explicitly and the others leave it to the destructor, which
    // also has to cope with a table that was already destructed.
    if (round == 1) s.DESTRUCT();
  }
}

// Random operations against a model: ADD appends, SET and GET use the first
// entry with the key, REMOVE drops it; few buckets make long chains.
TEST(HashTable, RandomOperationsMatchAModel) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(11);
  for (uint32_t buckets : {1u, 3u, 64u}) {
    HASHTABLE t;
    t.CONSTRUCT(static_cast<int32_t>(buckets));
    std::map<int32_t, std::vector<int32_t>> model;
    for (int step = 0; step < 3000; step++) {
      int32_t key = static_cast<int32_t>(rng() % 40) - 20;
      int32_t value = static_cast<int32_t>(rng() % 1000);
      // The lookup creates an empty list for a new key, so an empty list means "no entry" in the
      // cases below. The reference lets each case update the model directly.
      std::vector<int32_t>& entries = model[key];
      switch (rng() % 4) {
        case 0:
          t.ADD(key, value);
          entries.push_back(value);
          break;
        case 1:
          t.SET(key, value);
          if (entries.empty())
            entries.push_back(value);
          else
            entries[0] = value;
          break;
        case 2:
          ASSERT_EQ(t.REMOVE(key), entries.empty() ? 0 : -1);
          if (!entries.empty()) entries.erase(entries.begin());
          break;
        default:
          // Stored values lie between 0 and 999, so the default -1 cannot be confused with one of
          // them.
          ASSERT_EQ(t.GET_INT(key, -1), entries.empty() ? -1 : entries[0]) << "key " << key;
      }
    }
    size_t total = 0;
    for (const auto& [key, entries] : model) total += entries.size();
    EXPECT_EQ(t.NUMITEMS, static_cast<int32_t>(total));
    HASHBUCKETITEM* items = t.ITEMS();
    EXPECT_EQ(array_length(items), t.NUMITEMS);
    array_free(items);
  }
}

TEST(HashTable, BucketItemType) {
  HASHBUCKETITEM a{}, b{};
  a.HASH = 1;
  b.HASH = 1;
  a.KEY = b.KEY = word(8);
  a.VALUE = b.VALUE = word(9);
  // HASHBUCKETITEM_COMPARE_FUNC looks at the whole item and serves as a test of equality, while
  // HASHBUCKETITEM_COMPARE further down gives the sort order.
  EXPECT_EQ(HASHBUCKETITEM_COMPARE_FUNC(&a, &b), 0);
  b.VALUE = word(10);
  EXPECT_LT(HASHBUCKETITEM_COMPARE_FUNC(&a, &b), 0);
  // Each field counts: the hash and the key as well as the value.
  HASHBUCKETITEM c = a;
  c.HASH = 2;
  EXPECT_NE(HASHBUCKETITEM_COMPARE_FUNC(&a, &c), 0);
  c = a;
  c.KEY = word(7);
  EXPECT_NE(HASHBUCKETITEM_COMPARE_FUNC(&a, &c), 0);
  auto* cell = static_cast<HASHBUCKETITEM*>(HASHBUCKETITEM_COPY(&b));
  EXPECT_EQ(HASHBUCKETITEM_COMPARE_FUNC(cell, &b), 0);
  HASHBUCKETITEM_DELETE(cell);
  EXPECT_STREQ(type_tbl_HashBucketItem.name, "HashBucketItem");
  // Without a key comparison, items compare by their hashes alone.
  ASSERT_EQ(HASHTABLE_KEY_COMPARE, nullptr);
  b.HASH = 1;
  // The values still differ, 9 against 10, yet the items rank as equal because only the hashes
  // count here.
  EXPECT_EQ(HASHBUCKETITEM_COMPARE(&a, &b), 0);
  b.HASH = 0;
  EXPECT_GT(HASHBUCKETITEM_COMPARE(&a, &b), 0);
  // By the signed hash, as -1, 0 or 1 like the other three-way comparisons.
  struct Case {
    int32_t x, y;
    int want;
  };
  // The last pair rules out a comparison by subtraction: INT32_MIN minus INT32_MAX wraps around to
  // 1 in 32 bits and would give the wrong sign.
  for (Case c : {Case{0, 1, -1}, {1, 0, 1}, {-5, -5, 0}, {INT32_MIN, INT32_MAX, -1}}) {
    a.HASH = c.x;
    b.HASH = c.y;
    EXPECT_EQ(HASHBUCKETITEM_COMPARE(&a, &b), c.want) << c.x << " vs " << c.y;
  }
}

TEST(Interning, OneCopyPerText) {
  INIT_INTERN_STRING();
  INIT_INTERN_STRING();  // only once
  EXPECT_EQ(INTERNED_STRINGS.TABLESIZE, 509u);
  char buf1[] = "interned text";
  char buf2[] = "interned text";
  const char* p1 = nullptr;
  const char* p2 = nullptr;
  EXPECT_EQ(captured_output([&] {
              p1 = INTERN_STRING(buf1);
              p2 = INTERN_STRING(buf2);
            }),
            "") << "interning reports nothing";
  EXPECT_EQ(p1, p2);
  EXPECT_NE(p1, buf1);
  EXPECT_STREQ(p1, "interned text");
  // Passing an interned pointer back in must return it unchanged and not make a second copy.
  EXPECT_EQ(INTERN_STRING(p1), p1);
  buf1[0] = 'X';  // the interned copy is independent of the caller's buffer
  EXPECT_STREQ(p1, "interned text");
  // The buffer now reads "Xnterned text", which is a different text and gets a copy of its own.
  EXPECT_NE(INTERN_STRING(buf1), p1);

  const char* empty = INTERN_STRING(nullptr);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(INTERN_STRING(""), empty);
}

TEST(Interning, FailedConsistencyCheckIsFatal) {
  // In this style the child process runs the test binary anew, so the hooks broken below are
  // changed only in the child and the tables of this process stay usable for other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PK_EXPECT_EXIT(testutil::with_reports_on_stderr([] {
                INIT_INTERN_STRING();
                // A broken key comparison makes the new copy unreachable by content.
                INTERNED_STRINGS.KEY_COMPARE = [](const void*, const void*) { return 1; };
                // A local array has an address that was not interned before, so the call has to go
                // through making a copy and checking it.
                char text[] = "never found again";
                INTERN_STRING(text);
              }),
              testing::ExitedWithCode(1), "INTERN_STRING: assertion failed: lookup by content gives the copy");
  PK_EXPECT_EXIT(testutil::with_reports_on_stderr([] {
                INIT_INTERN_STRING();
                // A hash that changes on every call: the copy is not found by its address.
                INTERNED_FAST_LOOKUP.KEY_IS_OPAQUE_PTR = 0;
                INTERNED_FAST_LOOKUP.KEY_HASH = [](const void*) {
                  static uint32_t next = 0;
                  return next++;
                };
                char text[] = "lost by address";
                INTERN_STRING(text);
              }),
              testing::ExitedWithCode(1), "INTERN_STRING: assertion failed: lookup by address gives the copy");
}

// The first interning sets the tables up itself (a fresh process: no one
// has called INIT_INTERN_STRING).
TEST(Interning, FirstUseSetsTheTablesUp) {
  // The fresh process is essential here: a plain fork would inherit tables that earlier tests of
  // this binary had already set up, and the check of fresh would fail.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PK_EXPECT_EXIT(testutil::with_reports_on_stderr([] {
                bool fresh = !INTERNED_STRINGS.CONSTRUCTED();
                const char* p = INTERN_STRING("first use");
                bool ok = fresh && INTERNED_STRINGS.CONSTRUCTED() && strcmp(p, "first use") == 0 &&
                          INTERN_STRING("first use") == p;
                fflush(stdout);
                // The body has to end the process itself. Code 2 marks a failed check and stays
                // distinct from code 1, with which a fatal report exits.
                std::exit(ok ? 0 : 2);
              }),
              testing::ExitedWithCode(0), "");
}

struct CachePair {
  int32_t I;
  std::string S;
};

TEST(StringCache, CyclicReplacementAndReset) {
  RArray<CachePair> cache(0, 3);
  EXPECT_EQ(SEARCH_STRING_CACHE(cache, 1, "r1"), "");  // first use resets
  for (int32_t i = 1; i <= 3; i++) EXPECT_EQ(cache[i].I, kStringCacheEmpty);
  for (int32_t k = 1; k <= 3; k++) ADD_STRING_CACHE(cache, k, "v" + std::to_string(k));
  EXPECT_EQ(SEARCH_STRING_CACHE(cache, 2, "r1"), "v2");
  std::vector<int32_t> replaced;
  // The cache is full, so keys 4 to 8 overwrite slots 1, 2, 3, 1, 2 in turn. The slots then hold
  // 7, 8 and 6.
  for (int32_t k = 4; k <= 8; k++) {
    ADD_STRING_CACHE(cache, k, "v" + std::to_string(k));
    replaced.push_back(cache[0].I);
  }
  EXPECT_EQ(replaced, (std::vector<int32_t>{1, 2, 3, 1, 2}));
  EXPECT_EQ(SEARCH_STRING_CACHE(cache, 8, "r1"), "v8");
  EXPECT_EQ(SEARCH_STRING_CACHE(cache, 1, "r1"), "");

  REMOVE_STRING_CACHE(cache, 8);
  EXPECT_EQ(SEARCH_STRING_CACHE(cache, 8, "r1"), "");
  ADD_STRING_CACHE(cache, 9, "v9");  // the freed slot is used first
  EXPECT_EQ(cache[2].I, 9);
  // Filling a freed slot does not advance the cycle. The mark stays at 2 from the replacement by
  // key 8, so the next replacement in a full cache would take slot 3.
  EXPECT_EQ(cache[0].I, 2);

  // Entries are valid for one resetter name. A search under another name clears the slots first,
  // so 9 is gone although it was just added, and the new name is remembered in slot 0.
  EXPECT_EQ(SEARCH_STRING_CACHE(cache, 9, "r2"), "");  // another resetter empties it
  for (int32_t i = 1; i <= 3; i++) EXPECT_EQ(cache[i].S, "");
  EXPECT_EQ(cache[0].I, 0);
  EXPECT_EQ(cache[0].S, "r2");
}

}  // namespace
}  // namespace pk
