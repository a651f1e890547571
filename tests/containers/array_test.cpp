// Tests of the typed dynamic arrays: storage policy, element operations, heap, misuse.
#include "pelikram/containers/array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "containers/containers_test_util.h"
#include "pelikram/containers/vector.h"
#include "support/death.h"

namespace pk {
namespace {

using testutil::bug_report;
using testutil::captured_output;
using testutil::showbug_line;
using testutil::Journal;
using testutil::kBareType;
using testutil::kJournalType;
using testutil::with_reports_on_stderr;

// The number of elements the block has room for, read from the header. It counts the used places
// too, so a new array of length 3 with a reserve of 2 gives 5.
int32_t capacity(array_t a) { return array_header_of(a)->allocated; }
// Addresses an element of an untyped array as a 32-bit integer. It fits the journal type, whose
// elements hold their id in that form, and must not be used on elements of another size.
int32_t* elem_of(array_t a, int32_t i) { return static_cast<int32_t*>(a) + i; }

// The const_cast is there because array_length takes a plain handle; nothing is written through
// it. A null handle has length 0 and so gives an empty vector.
std::vector<int32_t> ints(const int32_t* a) { return std::vector<int32_t>(a, a + array_length(const_cast<int32_t*>(a))); }
std::vector<std::string> strs(const std::string* a) {
  return std::vector<std::string>(a, a + array_length(const_cast<std::string*>(a)));
}

// Reserves the room first and then appends, so with no extra reserve the short lists used here end
// up exactly full and the next append or insert has to move the block. Tests of moving storage
// rely on that. An empty list gives an empty array, not a null handle.
int32_t* int_array(std::initializer_list<int32_t> values, int32_t reserve = 0) {
  int32_t* a = nullptr;
  V_NEW(a, 0, static_cast<int32_t>(values.size()) + reserve);
  for (int32_t v : values) array_append(a, &v);
  return a;
}

// Like int_array without a reserve: the array ends up full. Each string is copied in, so the list
// may go away afterwards.
std::string* string_array(std::initializer_list<std::string> values) {
  std::string* a = nullptr;
  V_NEW(a, 0, static_cast<int32_t>(values.size()));
  for (const std::string& v : values) array_append(a, &v);
  return a;
}

// Long enough to live on the heap, and short ones stored inside the object:
// both must survive every move.
const std::string kLong = "a string long enough to need its own heap buffer";

// A null handle has no type and no end but still answers length 0, while an empty array has a
// block, a type and an end equal to its start. Code that tells "never created" from "nothing in
// it" depends on this. The flag functions answer -1 for true and 0 for false.
TEST(ArrayStorage, NullHandleAndEmptyArrayAreDifferent) {
  array_t none = nullptr;
  EXPECT_EQ(array_length(none), 0);
  EXPECT_EQ(array_end(none), nullptr);
  EXPECT_EQ(array_type(none), nullptr);

  int32_t* empty = nullptr;
  V_NEW(empty, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(array_length(empty), 0);
  EXPECT_EQ(array_type(empty), &type_tbl_integer);
  EXPECT_EQ(array_end(empty), static_cast<void*>(empty));
  EXPECT_EQ(array_is_temp(empty), 0);
  array_free(empty);
  EXPECT_EQ(empty, nullptr);
  array_free(empty);  // a null handle is left alone
}

// The journal numbers its elements from 100 after a reset and logs "c" for a construction, "d" for
// a destruction and "k" for a copy. The two reserved places appear in no entry: room is not
// constructed until it is used. The second array_new destroys 102, 101 and 100 before it
// constructs 103.
TEST(ArrayStorage, NewConstructsAndFreeDestroysFromTheTop) {
  Journal::reset();
  array_t a = nullptr;
  array_new(a, 3, 2, kJournalType);
  EXPECT_EQ(capacity(a), 5);
  array_new(a, 1, 0, kJournalType);  // frees the previous array first
  array_free(a);
  EXPECT_EQ(Journal::log(), (std::vector<std::string>{"c100", "c101", "c102", "d102", "d101", "d100",
                                                      "c103", "d103"}));

  int32_t* zeros = nullptr;
  V_NEW(zeros, 4, 0);  // no ctor: zero-filled
  EXPECT_EQ(ints(zeros), (std::vector<int32_t>{0, 0, 0, 0}));
  array_free(zeros);
}

// The block grows only when the new length exceeds the room, to the new length plus half of it
// plus 3. Length 1 gives 1 + 0 + 3 = 4, length 5 gives 5 + 2 + 3 = 10, length 11 gives 11 + 5 + 3
// = 19, and so on up to 55 + 27 + 3 = 85. Each length listed is therefore the previous capacity
// plus one.
TEST(ArrayStorage, AppendingOneByOneReallocatesAtTheDocumentedLengths) {
  int32_t* a = nullptr;
  V_NEW(a, 0, 0);
  std::vector<int32_t> at_length, capacities;
  for (int32_t i = 0; i < 60; i++) {
    int32_t before = capacity(a);
    array_append(a, &i);
    if (capacity(a) != before) {
      // The length is taken after the append, so it is the length that no longer fitted.
      at_length.push_back(array_length(a));
      capacities.push_back(capacity(a));
    }
  }
  EXPECT_EQ(at_length, (std::vector<int32_t>{1, 5, 11, 20, 34, 55}));
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 10, 19, 33, 54, 85}));
  std::vector<int32_t> expected(60);
  for (int32_t i = 0; i < 60; i++) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(ints(a), expected);
  array_free(a);
}

// An append to an array below a quarter of its capacity shrinks the
// storage to fit, as any resize does; at a quarter it keeps the room.
TEST(ArrayStorage, AppendBelowAQuarterOfTheCapacityShrinksIt) {
  // Both cases start with 40 places. From length 7 the append makes 8 and the block is cut to
  // exactly 8; from length 8 it makes 9 and all 40 places stay. The new element must arrive in
  // either case, also when the block shrinks under the append.
  struct Case {
    int32_t len, reserve, capacity_after;
  };
  for (Case c : {Case{7, 33, 8}, Case{8, 32, 40}}) {
    int32_t* a = nullptr;
    V_NEW(a, c.len, c.reserve);
    ASSERT_EQ(capacity(a), 40);
    int32_t v = 5;
    array_append(a, &v);
    EXPECT_EQ(capacity(a), c.capacity_after) << "length " << c.len;
    EXPECT_EQ(array_length(a), c.len + 1);
    EXPECT_EQ(a[c.len], 5);
    array_free(a);
  }
}

// Filling the room exactly, by a resize or an insert, keeps the block.
TEST(ArrayStorage, GrowingToExactlyTheCapacityKeepsTheBlock) {
  int32_t* a = nullptr;
  V_NEW(a, 2, 3);
  // The handle is the address of the first element, so an unchanged handle means the block did not
  // move.
  int32_t* block = a;
  array_resize(a, 5);
  EXPECT_EQ(a, block);
  EXPECT_EQ(capacity(a), 5);
  array_resize(a, 6);  // one more: the block grows to 6 + 3 + 3
  EXPECT_EQ(capacity(a), 12);
  array_free(a);

  // Four values and one spare place: the insert at the front takes the last of the room and must
  // not grow the block.
  int32_t* b = int_array({1, 2, 3, 4}, 1);
  int32_t v = 9;
  array_insert(b, 0, &v);
  EXPECT_EQ(capacity(b), 5);
  EXPECT_EQ(ints(b), (std::vector<int32_t>{9, 1, 2, 3, 4}));
  array_free(b);
}

// A resize to the length the array has changes nothing, not even the room
// of an array far below a quarter of its capacity.
TEST(ArrayStorage, ResizeToTheSameLengthKeepsTheRoom) {
  // Length 2 of 40 places would be cut to fit by a resize to any other length that small, so the
  // check for an equal length has to come before the one for shrinking.
  Journal::reset();
  array_t a = nullptr;
  array_new(a, 2, 38, kJournalType);
  // Clearing the log does not restart the numbering; only Journal::reset does that.
  Journal::log().clear();
  void* block = a;
  array_resize(a, 2);
  EXPECT_EQ(a, block);
  EXPECT_EQ(capacity(a), 40);
  EXPECT_TRUE(Journal::log().empty());
  array_free(a);
}

// The edge is between 24 and 23 of 100 places: 24 keeps the whole block, 23 cuts it to exactly 23.
// A resize to 0 leaves an array with no room but a valid handle, as reading its capacity from the
// header shows. The elements that remain are checked because the cut may move them.
TEST(ArrayStorage, ShrinkKeepsCapacityUntilBelowAQuarter) {
  struct Case {
    int32_t len;
    int32_t capacity;
  };
  for (Case c : {Case{60, 100}, Case{24, 100}, Case{23, 23}, Case{0, 0}}) {
    int32_t* a = nullptr;
    V_NEW(a, 100, 0);
    for (int32_t i = 0; i < 100; i++) a[i] = i;
    array_resize(a, c.len);
    EXPECT_EQ(capacity(a), c.capacity) << "length " << c.len;
    EXPECT_EQ(array_length(a), c.len);
    for (int32_t i = 0; i < c.len; i++) ASSERT_EQ(a[i], i);
    array_free(a);
  }
}

// Dropped elements are destroyed from the top down, new ones constructed from the bottom up. The
// ids go on counting, so the two new elements are 104 and 105.
TEST(ArrayStorage, ResizeDestroysDroppedElementsAndConstructsNewOnes) {
  Journal::reset();
  array_t a = nullptr;
  array_new(a, 4, 0, kJournalType);
  Journal::log().clear();
  array_resize(a, 1);
  EXPECT_EQ(Journal::log(), (std::vector<std::string>{"d103", "d102", "d101"}));
  Journal::log().clear();
  void* first_new = array_expand(a, 2);
  // The answer points at the first added element, so a caller can fill the new ones without
  // working out the old length. It has to be compared with the address after the call, since
  // growing may move the block.
  EXPECT_EQ(first_new, array_index(a, 1));
  EXPECT_EQ(Journal::log(), (std::vector<std::string>{"c104", "c105"}));
  Journal::log().clear();
  EXPECT_EQ(array_expand(a, 0), array_end(a)) << "expanding by nothing answers the end";
  EXPECT_EQ(array_length(a), 3);
  EXPECT_TRUE(Journal::log().empty());
  // Shrinking by the whole length empties the array but does not free it.
  array_shrink(a, 3);
  EXPECT_EQ(array_length(a), 0);
  EXPECT_NE(a, nullptr);
  array_free(a);
}

// The flag has to be carried over whenever a block is reallocated. Reversing builds a new block
// instead, and that starts as an ordinary array. The length 52 is the 2 first elements plus the 50
// appended ones, and the last element is 49.
TEST(ArrayStorage, TemporaryFlagSurvivesGrowthButNotNewBlocks) {
  int32_t* a = int_array({1, 2});
  array_temp(a);
  EXPECT_EQ(array_is_temp(a), -1);
  for (int32_t i = 0; i < 50; i++) array_append(a, &i);  // several reallocations
  EXPECT_EQ(array_is_temp(a), -1);
  ASSERT_EQ(array_length(a), 52);  // the flag beside the length is not counted in it
  EXPECT_EQ(a[51], 49);
  array_reverse(a);
  EXPECT_EQ(array_is_temp(a), 0);
  array_free(a);
}

// The value passed in lies inside the block that the append is about to move, so its old address
// is no good after the move.
TEST(ArrayElements, AppendOfOwnElementSurvivesTheMove) {
  int32_t* a = int_array({10, 20, 30, 40});
  ASSERT_EQ(capacity(a), array_length(a));  // the next append moves the storage
  array_append(a, &a[2]);
  EXPECT_EQ(ints(a), (std::vector<int32_t>{10, 20, 30, 40, 30}));
  array_free(a);

  std::string* s = string_array({"x", kLong, "y"});
  ASSERT_EQ(capacity(s), array_length(s));
  // This append moves the full block, leaving 4 + 2 + 3 = 9 places, and the next one goes into
  // that room. Both paths are thereby tried with an element of the array as the source.
  array_append(s, &s[1]);
  array_append(s, &s[0]);
  EXPECT_EQ(strs(s), (std::vector<std::string>{"x", kLong, "y", kLong, "x"}));
  array_free(s);
}

// An eight-byte element inserted in the middle takes its eight bytes and
// leaves its neighbour whole, whatever follows the value in memory.
TEST(ArrayElements, InsertingADoubleLeavesItsNeighbourWhole) {
  double* d = nullptr;
  V_NEW(d, 0, 0);
  for (double v : {1.0, 2.0}) array_append(d, &v);
  // Copying one byte too many would carry the 1 over into the low byte of the neighbour, 2.0, on a
  // little-endian machine. The exact comparison of d[2] below catches even that smallest change.
  const double values[2] = {-0.5, 1.0000000000000002};  // the second one's low byte is 1
  array_insert(d, 1, &values[0]);
  ASSERT_EQ(array_length(d), 3);
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[1], -0.5);
  EXPECT_EQ(d[2], 2.0);
  array_free(d);

  int32_t* a = int_array({1, 2});
  // The same check for four bytes: the second word begins with a non-zero byte on either byte
  // order, so one byte too many would change the neighbour.
  const int32_t words[2] = {-5, 0x01020304};
  array_insert(a, 1, &words[0]);
  EXPECT_EQ(ints(a), (std::vector<int32_t>{1, -5, 2}));
  array_free(a);
}

// Elements of the sizes next to those with a fixed-size copy (3, 5, 7 and
// 9 bytes) are copied whole and no byte more, by append and insert: a byte
// short would leave garbage, a byte too many would land in the neighbour.
TEST(ArrayElements, OddSizedElementsAreCopiedWhole) {
  // The type is a copy of the bare one with only the element length replaced, so no hooks take
  // part and the bytes alone are compared.
  for (uint32_t n : {3u, 5u, 7u, 9u}) {
    typetable type = kBareType;
    // The length has to be set before array_new, which is given the type.
    type.element_len = n;
    // Each value is followed in memory by a guard byte no element holds.
    unsigned char values[3][10];
    // Value 0 counts up from 0x10, value 1 from 0x20 and value 2 from 0x30, so a wrong byte shows
    // both which value and which position it came from. The widest element uses 9 of the 10 bytes
    // and leaves the last for the guard.
    for (int v = 0; v < 3; v++) {
      for (uint32_t k = 0; k < n; k++) values[v][k] = static_cast<unsigned char>(0x10 * (v + 1) + k);
      values[v][n] = 0xEE;
    }
    array_t a = nullptr;
    array_new(a, 0, 0, type);
    array_append(a, values[0]);     // grows
    array_append(a, values[2]);     // into room
    array_insert(a, 1, values[1]);  // in the middle, the last one moved up
    ASSERT_EQ(array_length(a), 3);
    // The values went in as 0, 2 and then 1 in the middle, so the array must hold them in plain
    // order.
    std::vector<unsigned char> want;
    for (int v = 0; v < 3; v++) want.insert(want.end(), values[v], values[v] + n);
    const auto* got = static_cast<const unsigned char*>(a);
    EXPECT_EQ(std::vector<unsigned char>(got, got + 3 * n), want) << n << "-byte elements";
    array_free(a);
  }
}

// Each change answers the array as it leaves it (moved or not), on every
// path: growing or not, an empty or a refused slice, nothing to extend by.
TEST(ArrayElements, EveryChangeAnswersTheArrayItLeaves) {
  // The steps share one array and depend on their order. The appends and inserts take 1 2 3 to 2 1
  // 7 2 3 7 7, the slice removes the 1, the reverse gives 7 7 3 2 7 2, and the two extends add 8
  // and 9. Adding or moving a step changes the final contents checked below.
  int32_t* a = int_array({1, 2, 3});
  int32_t v = 7;
  int32_t* none = nullptr;
  int32_t* more = int_array({8});
  int32_t* moved = int_array({9});
  struct Step {
    const char* what;
    std::function<int32_t*()> run;
  } steps[] = {
      {"append, growing", [&] { return array_append(a, &v); }},
      {"append into room", [&] { return array_append(a, &v); }},
      {"insert", [&] { return array_insert(a, 1, &v); }},
      {"insert of its own element", [&] { return array_insert(a, 0, &a[2]); }},
      {"delete a slice", [&] { return array_delete_slice(a, 1, 2); }},
      {"delete an empty slice", [&] { return array_delete_slice(a, 1, 1); }},
      {"delete a refused slice", [&] {
         int32_t* answered = nullptr;
         // The refused slice prints a report; capturing it keeps it out of the test output.
         captured_output([&] { answered = array_delete_slice(a, 2, 1); });
         return answered;
       }},
      {"reverse", [&] { return array_reverse(a); }},
      {"extend by nothing", [&] { return array_extend(a, none); }},
      {"extend", [&] { return array_extend(a, more); }},
      {"extend destructively", [&] { return array_extend_d(a, moved); }},
      {"mark as temporary", [&] { return static_cast<int32_t*>(array_temp(a)); }},
  };
  for (const Step& step : steps) {
    // The step may move the array, so its answer is compared with the handle as it stands after
    // the step.
    int32_t* answered = step.run();
    EXPECT_EQ(answered, a) << step.what;
  }
  EXPECT_EQ(ints(a), (std::vector<int32_t>{7, 7, 3, 2, 7, 2, 8, 9}));
  // The destructive extend took the elements and cleared the handle, which is why only two arrays
  // are freed here.
  EXPECT_EQ(moved, nullptr);
  array_free(a);
  array_free(more);
}

// The source is itself shifted up when it lies at or above the insert position. The first insert
// takes the 40 at index 3 of a full block and gives 40 10 20 30 40; the second takes the 10 at
// index 1, below position 2, and goes into spare room.
TEST(ArrayElements, InsertOfOwnElementAtLowerIndex) {
  int32_t* a = int_array({10, 20, 30, 40});
  array_insert(a, 0, &a[3]);
  array_insert(a, 2, &a[1]);
  EXPECT_EQ(ints(a), (std::vector<int32_t>{40, 10, 10, 20, 30, 40}));
  array_free(a);

  std::string* s = string_array({"p", "q", kLong});
  array_insert(s, 0, &s[2]);
  // By now the long string is at index 3 and there is room, so the source is shifted within the
  // same block.
  array_insert(s, 1, &s[3]);
  EXPECT_EQ(strs(s), (std::vector<std::string>{kLong, kLong, "p", "q", kLong}));
  array_free(s);
}

// A value that is an element of the array itself is copied once, by the
// copy hook, and that copy is what lands in the array: nothing is destroyed.
TEST(ArrayElements, OwnElementInsertedOrPushedIsCopiedOnceAndNotDestroyed) {
  Journal::reset();
  array_t a = nullptr;
  array_new(a, 3, 0, kJournalType);  // 100 101 102, full
  Journal::log().clear();
  array_insert(a, 0, elem_of(a, 2));
  // Growing the full block leaves no entries either: elements are moved without the copy hook and
  // without being destroyed.
  EXPECT_EQ(Journal::log(), (std::vector<std::string>{"k102"}));
  Journal::log().clear();
  array_heappush(a, elem_of(a, 1));  // the heap order is not the point here
  EXPECT_EQ(Journal::log(), (std::vector<std::string>{"k100"}));
  // A copy keeps the id of its source, so 102 and 100 appear twice. The pushed 100 stays at index
  // 4, because its parent at index 1 is an equal 100.
  EXPECT_EQ(ints(static_cast<int32_t*>(a)), (std::vector<int32_t>{102, 100, 101, 102, 100}));
  Journal::log().clear();
  array_free(a);
  // All five elements, the two copies included, are destroyed exactly once.
  EXPECT_EQ(Journal::log().size(), 5u);
}

// Valid positions run from 0 to the length, both included. Anything else is reported and refused,
// but the process goes on and the caller gets the same array back.
TEST(ArrayElements, InsertPositions) {
  int32_t* a = int_array({1, 2});
  int32_t v = 9;
  int32_t* answered = array_insert(a, 2, &v);  // at the length: appends
  EXPECT_EQ(answered, a);
  EXPECT_EQ(ints(a), (std::vector<int32_t>{1, 2, 9}));
  for (int32_t bad : {4, -1}) {
    int32_t* kept = nullptr;
    std::string out = captured_output([&] { kept = array_insert(a, bad, &v); });
    EXPECT_EQ(out, bug_report("array_insert: tried to insert at position " + std::to_string(bad) +
                              " of array of length 3"));
    EXPECT_EQ(kept, a) << "the array unchanged";
  }
  EXPECT_EQ(ints(a), (std::vector<int32_t>{1, 2, 9}));
  array_free(a);
}

// A slice takes in its start and leaves out its end, so [1, 3) removes 101 and 102, the higher one
// first. The elements behind it slide down without any hook being called. An empty slice is
// accepted even at the length.
TEST(ArrayElements, DeleteSlice) {
  Journal::reset();
  array_t a = nullptr;
  array_new(a, 5, 0, kJournalType);  // 100 .. 104
  Journal::log().clear();
  for (int32_t at : {0, 2, 5})
    EXPECT_EQ(captured_output([&] { array_delete_slice(a, at, at); }), "") << "an empty slice is no error: " << at;
  EXPECT_TRUE(Journal::log().empty());
  EXPECT_EQ(array_length(a), 5);

  array_delete_slice(a, 1, 3);
  EXPECT_EQ(Journal::log(), (std::vector<std::string>{"d102", "d101"}));
  EXPECT_EQ(ints(static_cast<int32_t*>(a)), (std::vector<int32_t>{100, 103, 104}));

  struct Bad {
    int32_t from, to;
  };
  // One case for each rule: a start below zero, an end below zero, an end past the length and an
  // end before the start.
  for (Bad b : {Bad{-1, 1}, Bad{0, -1}, Bad{0, 4}, Bad{2, 1}}) {
    std::string out = captured_output([&] { array_delete_slice(a, b.from, b.to); });
    char expected[128];
    snprintf(expected, sizeof expected,
             "array_delete_slice: invalid slice [%d, %d) of array of length 3", b.from, b.to);
    EXPECT_EQ(out, bug_report(expected));
  }
  EXPECT_EQ(array_length(a), 3);

  // Removing everything leaves an empty array that can still be used.
  array_delete_slice(a, 0, 3);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(array_length(a), 0);
  array_free(a);
}

// Applies the same random operations to an array and to a std::vector and compares them after
// every round. The seed is fixed, so a failure repeats with the same round number.
TEST(ArrayElements, StringsSurviveEveryKindOfMove) {
  std::string* s = nullptr;
  V_NEW(s, 0, 0);
  std::vector<std::string> model;
  std::mt19937 rng(7);
  for (int round = 0; round < 400; round++) {
    // The round number makes every string different, so an element that lands in the wrong place
    // cannot go unnoticed.
    std::string v = (rng() % 2 ? kLong : "s") + std::to_string(round);
    int32_t len = array_length(s);
    // Two cases insert, one appends and one deletes up to three elements, so the array tends to
    // grow and passes through moves as well as spare room.
    switch (rng() % 4) {
      case 0:
      case 1: {
        // The remainder is taken by len + 1 so that the position at the end comes up too, and an
        // empty array does not divide by zero.
        int32_t pos = static_cast<int32_t>(rng() % static_cast<uint32_t>(len + 1));
        array_insert(s, pos, &v);
        model.insert(model.begin() + pos, v);
        break;
      }
      case 2:
        array_append(s, &v);
        model.push_back(v);
        break;
      default:
        if (len > 0) {
          int32_t from = static_cast<int32_t>(rng() % static_cast<uint32_t>(len));
          // The slice has one to three elements and is cut at the length, so it is always valid.
          int32_t to = std::min(len, from + 1 + static_cast<int32_t>(rng() % 3));
          array_delete_slice(s, from, to);
          model.erase(model.begin() + from, model.begin() + to);
        }
    }
    ASSERT_EQ(strs(s), model) << "round " << round;
  }
  array_sort(s);
  std::vector<std::string> sorted = model;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(strs(s), sorted);
  array_reverse(s);
  std::reverse(sorted.begin(), sorted.end());
  EXPECT_EQ(strs(s), sorted);
  array_free(s);
}

// Strings that compare equal (they match up to a zero byte) keep their
// order in a sort.
TEST(ArrayElements, SortingStringsKeepsEqualOnesInOrder) {
  // The lengths are given because the constructor without one would stop at the zero byte and make
  // all three strings plain "a".
  const std::string x("a\0x", 3), y("a\0y", 3), z("a\0z", 3);
  std::string* s = string_array({"b", x, y, "a", z});
  array_sort(s);
  // All of x, y, "a" and z count as equal to the sort, yet this comparison looks at every byte, so
  // a change in their order shows.
  EXPECT_EQ(strs(s), (std::vector<std::string>{x, y, "a", z, "b"}));
  array_free(s);
}

// Both functions answer the index of the first match, or -1 if there is none, and a removal takes
// out that one element only: with 4 at both ends, removing 4 once leaves the other.
TEST(ArrayElements, FindAndRemove) {
  int32_t* a = int_array({4, 7, 4});
  int32_t seven = 7, four = 4, five = 5;
  EXPECT_EQ(array_find(a, &four), 0);
  EXPECT_EQ(array_find(a, &five), -1);
  EXPECT_EQ(array_remove(a, &seven), 1);
  EXPECT_EQ(array_remove(a, &five), -1);
  EXPECT_EQ(ints(a), (std::vector<int32_t>{4, 4}));
  EXPECT_EQ(array_remove(a, &four), 0) << "the first element is removed like any other";
  EXPECT_EQ(ints(a), (std::vector<int32_t>{4}));
  // The room past the end is no element, whatever it still holds.
  int32_t* b = int_array({1, 2, 3});
  // The block keeps its three places and the value 3 may still be in the last one, so the search
  // has to stop at the length and not at the capacity.
  array_resize(b, 2);
  int32_t three = 3;
  EXPECT_EQ(array_find(b, &three), -1);
  array_free(b);
  array_free(a);
}

// Unlike the fatal misuse further down, a bad index is only reported, and the caller gets null.
TEST(ArrayElements, IndexOutOfBoundsIsReported) {
  int32_t* a = int_array({1, 2});
  EXPECT_EQ(array_index(a, 0), &a[0]);
  EXPECT_EQ(array_index(a, 1), &a[1]);
  for (int32_t bad : {2, -1}) {
    // Starts as a non-null value, so the null seen below must come from the call.
    void* got = reinterpret_cast<void*>(1);
    std::string out = captured_output([&] { got = array_index(a, bad); });
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(out, bug_report("array_index: out of bounds array access, index " +
                              std::to_string(bad) + " in length 2 array of integer"));
  }
  array_free(a);
}

// The answers are -1 for true and 0 for false. Arrays of different lengths are unequal, and two
// empty ones of the same type are equal.
TEST(ArrayElements, EqualityRules) {
  int32_t* e1 = int_array({});
  int32_t* e2 = int_array({});
  int32_t* one = int_array({1});
  int32_t* one_b = int_array({1});
  int32_t* two = int_array({2});
  EXPECT_EQ(array_equal(e1, e2), -1);
  EXPECT_EQ(array_equal(e1, one), 0);
  EXPECT_EQ(array_equal(one, one_b), -1);
  EXPECT_EQ(array_equal(one, two), 0);
  EXPECT_EQ(array_inequal(one, two), -1);
  EXPECT_EQ(array_inequal(one, one_b), 0);

  // Same bytes but another type: unequal. Without hooks: byte comparison.
  array_t bare1 = nullptr, bare2 = nullptr;
  // With no constructor the elements are zero-filled, so the two bare arrays are equal until one
  // of them is written to.
  array_new(bare1, 1, 0, kBareType);
  array_new(bare2, 1, 0, kBareType);
  EXPECT_EQ(array_equal(bare1, one), 0);
  EXPECT_EQ(array_equal(bare1, bare2), -1);
  static_cast<int32_t*>(bare2)[0] = 3;
  EXPECT_EQ(array_equal(bare1, bare2), 0);
  // The loops go through the addresses of the handles because array_free sets the handle it is
  // given to null.
  for (array_t* p : {&bare1, &bare2}) array_free(*p);
  for (int32_t** p : {&e1, &e2, &one, &one_b, &two}) array_free(*p);
}

// Turning the sign round reverses the order and leaves ties as ties.
int descending(const void* a, const void* b) { return -INTEGER_COMPARE(a, b); }

// Sorting works in place and answers the same handle, while reversing replaces the block, so any
// pointer into the array is stale after it. The new block has just the room it needs, 5 places.
TEST(ArrayElements, SortAndReverse) {
  int32_t* a = int_array({3, -1, 2, 2, 9});
  EXPECT_EQ(array_sort(a), a);
  EXPECT_EQ(ints(a), (std::vector<int32_t>{-1, 2, 2, 3, 9}));
  int32_t* single = int_array({4});
  EXPECT_EQ(array_sort(single), single) << "one element is sorted as it is";
  EXPECT_EQ(ints(single), (std::vector<int32_t>{4}));
  array_free(single);
  int32_t* two = int_array({2, 1});
  array_sort(two);
  EXPECT_EQ(ints(two), (std::vector<int32_t>{1, 2})) << "two elements are sorted";
  array_free(two);
  array_sort(a, descending);
  EXPECT_EQ(ints(a), (std::vector<int32_t>{9, 3, 2, 2, -1}));
  int32_t* before = a;
  array_reverse(a);
  EXPECT_NE(a, before);
  EXPECT_EQ(ints(a), (std::vector<int32_t>{-1, 2, 2, 3, 9}));
  EXPECT_EQ(capacity(a), 5);
  array_free(a);
}

// A source marked as temporary gives up its block instead of being copied. The flag has to be
// cleared on the way: if it stayed, the next assignment from dest would empty dest.
TEST(ArrayAssign, FromTemporaryTakesTheBlock) {
  std::string* src = string_array({"a", kLong});
  std::string* dest = string_array({"old"});
  std::string* block = src;
  array_temp(src);
  array_assign(dest, src);
  EXPECT_EQ(src, nullptr);
  EXPECT_EQ(dest, block);
  EXPECT_EQ(array_is_temp(dest), 0);
  EXPECT_EQ(strs(dest), (std::vector<std::string>{"a", kLong}));
  array_free(dest);
}

// An ordinary source is copied element by element into a block with no spare room. Changing one
// string on each side shows that the two arrays share nothing.
TEST(ArrayAssign, FromOrdinaryArrayCopies) {
  std::string* src = string_array({"a", kLong});
  std::string* dest = nullptr;
  array_assign(dest, src);
  ASSERT_NE(dest, src);
  EXPECT_EQ(capacity(dest), 2);
  dest[0] = "changed";
  src[1] = "also changed";
  EXPECT_EQ(strs(dest), (std::vector<std::string>{"changed", kLong}));
  EXPECT_EQ(strs(src), (std::vector<std::string>{"a", "also changed"}));
  array_free(src);
  array_free(dest);
}

// Assigning an array to itself must be noticed before the old contents of the destination are
// freed, in the destructive form too. A null source is reported, and the destination is then freed
// and set to null, not left as it was.
TEST(ArrayAssign, SelfAndNullSource) {
  int32_t* a = int_array({1, 2});
  array_assign(a, a);
  EXPECT_EQ(ints(a), (std::vector<int32_t>{1, 2}));
  array_assign_d(a, a);
  EXPECT_EQ(ints(a), (std::vector<int32_t>{1, 2}));

  int32_t* none = nullptr;
  std::string out = captured_output([&] { array_assign(a, none); });
  EXPECT_EQ(out, bug_report("array_assign: NULL src"));
  EXPECT_EQ(a, nullptr);

  int32_t* b = int_array({3});
  out = captured_output([&] { array_assign_d(b, none); });
  EXPECT_EQ(out, bug_report("array_assign: NULL src"));
  EXPECT_EQ(b, nullptr);
}

// The source was never marked as temporary, yet its block is taken and its handle cleared.
TEST(ArrayAssign, DestructiveAlwaysTakesTheBlock) {
  int32_t* src = int_array({5, 6});
  int32_t* block = src;
  int32_t* dest = int_array({1});
  array_assign_d(dest, src);
  EXPECT_EQ(dest, block);
  EXPECT_EQ(src, nullptr);
  EXPECT_EQ(ints(dest), (std::vector<int32_t>{5, 6}));
  array_free(dest);
}

// Extending by a null handle is allowed and changes nothing, whereas a null destination is fatal,
// as the misuse cases show.
TEST(ArrayExtend, Forms) {
  int32_t* dest = int_array({1});
  int32_t* none = nullptr;
  EXPECT_EQ(array_extend(dest, none), dest);
  EXPECT_EQ(ints(dest), (std::vector<int32_t>{1}));

  int32_t* src = int_array({2, 3});
  array_extend(dest, src);
  EXPECT_EQ(ints(dest), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ints(src), (std::vector<int32_t>{2, 3}));

  array_temp(src);
  array_extend(dest, src);  // a temporary source is consumed
  EXPECT_EQ(src, nullptr);
  EXPECT_EQ(ints(dest), (std::vector<int32_t>{1, 2, 3, 2, 3}));

  // The source is the array that grows, so its length has to be fixed beforehand and its elements
  // read from the new block: 5 elements become 10, not an endless copy.
  array_extend(dest, dest);
  EXPECT_EQ(ints(dest), (std::vector<int32_t>{1, 2, 3, 2, 3, 1, 2, 3, 2, 3}));
  array_free(dest);

  std::string* s = string_array({"a", kLong});
  std::string* t = string_array({kLong + "!", "b"});
  array_extend_d(s, t);
  EXPECT_EQ(t, nullptr);
  std::string* no_source = nullptr;
  EXPECT_EQ(array_extend_d(s, no_source), s) << "nothing to move: the same array";
  EXPECT_EQ(strs(s), (std::vector<std::string>{"a", kLong, kLong + "!", "b"}));
  // The same with strings, where each new element must be a copy of its own. Elements 4 to 7
  // repeat 0 to 3, so s[5] is s[1] and s[7] is s[3].
  array_extend(s, s);
  EXPECT_EQ(array_length(s), 8);
  EXPECT_EQ(s[7], "b");
  EXPECT_EQ(s[5], kLong);
  array_free(s);
}

// The smallest element is at index 0. It has to be read before the pop, which destroys it.
TEST(ArrayHeap, PopsInAscendingOrder) {
  int32_t* h = nullptr;
  V_NEW(h, 0, 0);
  for (int32_t v : {5, 3, 8, 1}) array_heappush(h, &v);
  std::vector<int32_t> popped;
  while (array_length(h) > 0) {
    popped.push_back(h[0]);
    array_heappop(h);
  }
  EXPECT_EQ(popped, (std::vector<int32_t>{1, 3, 5, 8}));
  array_free(h);
}

// A pushed element starts at the end and climbs only while it is strictly smaller than its parent.
// The 1 starts at index 2, passes the 4 at the top and ends at 0.
TEST(ArrayHeap, PushReturnsFinalIndexAndTiesStayBelowParent) {
  int32_t* h = int_array({});
  int32_t v = 4;
  EXPECT_EQ(array_heappush(h, &v), 0);
  EXPECT_EQ(array_heappush(h, &v), 1);  // equal values do not pass their parent
  v = 1;
  EXPECT_EQ(array_heappush(h, &v), 0);
  // The heap is now 1 4 4. The new 4 starts at index 3 under the 4 at index 1 and stays there,
  // since the reversed order sees a tie as well.
  EXPECT_EQ(array_heappush(h, &h[2], descending), 3);
  array_free(h);

  // The layout is the caller's array: on a tie between the children of the
  // hole, the right one moves up.
  int32_t* p = int_array({1, 2, 2, 3, 4});
  // The two 2s below the top tie, so the one at index 2 moves up and the last element, 4, fills
  // the place it left.
  array_heappop(p);
  EXPECT_EQ(ints(p), (std::vector<int32_t>{2, 2, 4, 3}));
  array_free(p);

  // Ordered by the tens only: the last element, sifting down after a pop,
  // stops at a child that ties with it, as a pushed one stops at its parent.
  auto by_tens = [](const void* a, const void* b) {
    int32_t x = *static_cast<const int32_t*>(a) / 10, y = *static_cast<const int32_t*>(b) / 10;
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  int32_t* t = int_array({10, 21, 30, 22});
  // The 22 comes from the end to fill the top. Its smaller child is 21, which has the same tens,
  // so 22 stays at index 0 although 21 is the smaller number.
  array_heappop(t, by_tens);
  EXPECT_EQ(ints(t), (std::vector<int32_t>{22, 21, 30}));
  array_free(t);
}

// Pushes up to 60 strings per trial and checks that they come out in sorted order. The small range
// of numbers brings many duplicates, and the mix of long and short strings covers both ways a
// string keeps its text.
TEST(ArrayHeap, RandomisedAgainstSort) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; trial++) {
    std::string* h = nullptr;
    V_NEW(h, 0, 0);
    std::vector<std::string> model;
    int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; i++) {
      std::string v = (rng() % 2 ? kLong : "") + std::to_string(rng() % 20);
      // About one time in four the value repeats one already in the heap, so that the search below
      // finds an element to push from.
      if (i > 0 && rng() % 4 == 0) v = h[rng() % static_cast<uint32_t>(array_length(h))];
      model.push_back(v);
      // Pushing an element of the heap itself must push its value.
      const std::string* source = &v;
      for (int32_t k = 0; k < array_length(h); k++)
        if (h[k] == v) source = &h[k];
      array_heappush(h, source);
    }
    // Uses the comparison of the string type itself, so that the model and the heap agree on the
    // order.
    std::sort(model.begin(), model.end(), [](const std::string& a, const std::string& b) {
      return STRING_COMPARE(&a, &b) < 0;
    });
    std::vector<std::string> popped;
    while (array_length(h) > 0) {
      popped.push_back(h[0]);
      array_heappop(h);
    }
    ASSERT_EQ(popped, model) << "trial " << trial;
    array_free(h);
  }
}

// The last element moves into the gap without a hook, so each pop logs only the destruction of the
// element that was on top.
TEST(ArrayHeap, PopDestroysTheTopOnce) {
  Journal::reset();
  array_t h = nullptr;
  array_new(h, 0, 0, kJournalType);
  for (int32_t v : {7, 2, 9}) array_heappush(h, &v);
  Journal::log().clear();
  array_heappop(h);
  array_heappop(h);
  array_heappop(h);
  EXPECT_EQ(Journal::log(), (std::vector<std::string>{"d2", "d7", "d9"}));
  array_free(h);
}

// ---- Fatal misuse ----

struct FatalCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores only.
  const char* name;
  std::function<void()> call;
  // Goes into a regular expression as it is, so characters with a special meaning there have to be
  // escaped.
  const char* message;
};

// GoogleTest finds this by the argument's type and prints the name in its messages; without it, it
// would show the raw bytes of the struct. It has to stay in the namespace of FatalCase.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class ArrayFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(ArrayFatal, EndsTheProcessWithLocatedReport) {
  // In this style the child process starts the test program afresh and runs only this test,
  // instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FatalCase& c = GetParam();
  PK_EXPECT_EXIT(with_reports_on_stderr(c.call), testing::ExitedWithCode(1),
              std::string("ERROR: On line [0-9]+ in [^ ]*array\\.cpp: ") + c.message);
}

// The array functions take the handle by reference, so the cases need a named null handle. It
// stays null for all of them, because every call is made in a child process that then ends.
array_t g_null = nullptr;
int32_t g_value = 1;

// The function named in a message is the one that found the fault, which need not be the one
// called: array_shrink below zero is reported by array_resize with the length it worked out, 1 - 2
// = -1, array_inequal by array_equal and array_remove by array_delete_slice.
std::vector<FatalCase> fatal_cases() {
  // The cases that use this helper capture it by value, since they run long after this function
  // has returned.
  auto ints_of = [](std::initializer_list<int32_t> v) { return static_cast<array_t>(int_array(v)); };
  return {
      {"append", [] { array_append(g_null, &g_value); }, "array_append: array uninitialised"},
      {"extend", [=] { array_t a = ints_of({1}); array_extend(g_null, a); }, "array_extend: array uninitialised"},
      {"resize", [] { array_resize(g_null, 1); }, "array_resize: array uninitialised"},
      {"index", [] { array_index(g_null, 0); }, "array_index: array uninitialised"},
      {"temp", [] { array_temp(g_null); }, "array_temp: array uninitialised"},
      {"is_temp", [] { array_is_temp(g_null); }, "array_is_temp: array uninitialised"},
      {"sort", [] { array_sort(g_null); }, "array_sort: array uninitialised"},
      {"equal", [=] { array_equal(ints_of({}), g_null); }, "array_equal: array uninitialised"},
      {"inequal", [=] { array_t a = ints_of({}); array_inequal(g_null, a); }, "array_equal: array uninitialised"},
      {"find", [] { array_find(g_null, &g_value); }, "array_find: array uninitialised"},
      {"insert", [] { array_insert(g_null, 0, &g_value); }, "array_insert: array uninitialised"},
      {"delete_slice", [] { array_delete_slice(g_null, 0, 0); }, "array_delete_slice: array uninitialised"},
      {"remove", [] { array_remove(g_null, &g_value); }, "array_delete_slice: array uninitialised"},
      {"reverse", [] { array_reverse(g_null); }, "array_reverse: array uninitialised"},
      {"heappush", [] { array_heappush(g_null, &g_value); }, "array_heappush: array uninitialised"},
      {"heappop", [] { array_heappop(g_null); }, "array_heappop: array uninitialised"},
      {"extend_d_null", [=] { array_t a = ints_of({1}); array_extend_d(g_null, a); },
       "array_extend_d: dest array not initialised"},
      {"extend_d_self", [=] { array_t a = ints_of({1}); array_extend_d(a, a); },
       "array_extend_d: trying to destructively extend array onto itself!"},
      {"extend_d_types", [=] {
         array_t a = ints_of({1});
         array_t d = nullptr;
         array_new(d, 1, 0, type_tbl_double);
         array_extend_d(a, d);
       }, "array_extend_d: these arrays have different types! integer and double"},
      {"new_len", [] { array_new(g_null, -1, 0, type_tbl_integer); }, "array_new: invalid length -1"},
      {"new_reserve", [] { array_new(g_null, 0, -2, type_tbl_integer); }, "array_new: invalid reserve -2"},
      {"new_element_len", [] {
         typetable zero = type_tbl_integer;
         zero.element_len = 0;
         array_new(g_null, 0, 0, zero);
       }, "array_new: invalid element_len 0"},
      {"resize_negative", [=] { array_t a = ints_of({1}); array_resize(a, -1); }, "array_resize: invalid length -1"},
      {"shrink_too_far", [=] { array_t a = ints_of({1}); array_shrink(a, 2); }, "array_resize: invalid length -1"},
      {"expand_negative", [=] { array_t a = ints_of({1}); array_expand(a, -3); },
       "array_expand: invalid amount -3. Use array_shrink instead"},
      {"find_no_compare", [] {
         array_t a = nullptr;
         array_new(a, 1, 0, kBareType);
         array_find(a, &g_value);
       }, "array_find: no comparison function for bare"},
      {"sort_no_compare", [] {
         // One element would need no comparison at all, so this also shows that the missing
         // function is looked for before the length.
         array_t a = nullptr;
         array_new(a, 1, 0, kBareType);
         array_sort(a);
       }, "array_sort: no comparison function for bare"},
      {"heappush_no_compare", [] {
         // The elements are themselves integer arrays, a type with no order, so they cannot be
         // kept in a heap.
         array_t a = nullptr;
         array_new(a, 0, 0, type_tbl_integer_vector);
         array_t v = nullptr;
         array_heappush(a, &v);
       }, "array_heappush: no comparison function defined for integer ptr"},
      {"heappop_no_compare", [] {
         // The array has one element, so the missing comparison is what ends the call and not the
         // check for an empty heap.
         array_t a = nullptr;
         array_new(a, 1, 0, type_tbl_integer_vector);
         array_heappop(a);
       }, "array_heappop: no comparison function defined for integer ptr"},
      {"heappop_empty", [=] { array_t a = ints_of({}); array_heappop(a); }, "array_heappop: pop from empty queue"},
  };
}

INSTANTIATE_TEST_SUITE_P(Misuse, ArrayFatal, testing::ValuesIn(fatal_cases()),
                         [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// These reports come from the block functions below the arrays and carry no source location, so
// the patterns begin directly with the function's name.
TEST(ArrayFatalNoLocation, BlockOverflowIsAFatalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 0x10000000 elements of 8 bytes make 2147483648 bytes, one more than a signed 32-bit size can
  // hold.
  PK_EXPECT_EXIT(with_reports_on_stderr([] { mem_alloc(type_tbl_double, 0, 0x10000000); }),
              testing::ExitedWithCode(1), "^ERROR: mem_alloc: overflow; vector alloc=268435456\n");
  // A block may not have less room than its length, here 2 places for 3 elements.
  PK_EXPECT_EXIT(with_reports_on_stderr([] { mem_alloc(type_tbl_double, 3, 2); }),
              testing::ExitedWithCode(1), "^ERROR: mem_alloc: alloc == 2 < len == 3\n");
  PK_EXPECT_EXIT(with_reports_on_stderr([] {
                // Starts from a valid empty block so that the overflow is met while resizing.
                array_t a = mem_alloc(type_tbl_double, 0, 0);
                mem_resize(a, 0x10000000);
              }),
              testing::ExitedWithCode(1), "^ERROR: mem_resize: overflow; vector len=268435456\n");
  // Lengths past the largest one: an expand to exactly INT32_MAX elements
  // fails on the block it would need, one beyond fails on the sum itself.
  PK_EXPECT_EXIT(with_reports_on_stderr([] {
                array_t a = mem_alloc(type_tbl_zstring, 0, 0);
                array_expand(a, INT32_MAX);
              }),
              testing::ExitedWithCode(1), "^ERROR: mem_resize: overflow; vector len=2147483647\n");
  PK_EXPECT_EXIT(with_reports_on_stderr([] {
                array_t a = mem_alloc(type_tbl_zstring, 1, 1);
                // The sum 1 + 2147483647 does not fit in 32 bits and comes out as -2147483648.
                // That is the size in the message, and it is reported by mem_alloc instead of
                // mem_resize.
                array_expand(a, INT32_MAX);
              }),
              testing::ExitedWithCode(1), "^ERROR: mem_alloc: overflow; vector alloc=-2147483648\n");
}

}  // namespace
}  // namespace pk
