// Tests of the intrusive list, the index-ranged array helpers, the index
// sorts and the comparators.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pelikram/containers/lists.h"
#include "support/death.h"

namespace pk {
namespace {

// Runs `f` with standard output captured and returns what it printed. `f` must not start a capture
// of its own, because googletest allows one stdout capture at a time.
template <class F>
std::string output_of(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// ---- Intrusive list ----

// The links sit after other data so that a list ignoring MEMBEROFFSET fails.
struct Node {
  char name = '?';
  double payload = 0;
  DLISTITEM link;
};

// Two lists share six nodes, named 'A' to 'F', and the same link offset. Tests that loop over
// cases call SetUp again to return lists and nodes to the unlinked state.
class DoubleList : public testing::Test {
 protected:
  void SetUp() override {
    DLIST_CONSTRUCT(list, offsetof(Node, link));
    DLIST_CONSTRUCT(other, offsetof(Node, link));
    // Links live in the nodes, so emptying the lists is not enough: a node with leftover links
    // would be refused by the next insertion as already being in a list.
    for (int i = 0; i < 6; ++i) nodes[i] = Node{};
    for (int i = 0; i < 6; ++i) nodes[i].name = static_cast<char>('A' + i);
  }
  // Fills `l` with the nodes named in `names`, in order.
  void fill(DOUBLELIST& l, const std::string& names) {
    // A null place means "before the end", so each node is appended and the list ends up in the
    // order of the string.
    for (char c : names) DLIST_INSERTAT(l, nullptr, node(c));
  }
  // Valid for 'A' to 'F' only; there is no bounds check on the letter.
  Node* node(char c) { return &nodes[c - 'A']; }

  // The names in list order, after checking that the backward links, the
  // ends and the count agree with the forward links.
  static std::string names(const DOUBLELIST& l) {
    std::string fwd;
    void* prev = nullptr;
    for (void* it = l.FIRST; it; it = static_cast<Node*>(it)->link.NEXT) {
      EXPECT_EQ(static_cast<Node*>(it)->link.PREV, prev) << "at " << static_cast<Node*>(it)->name;
      fwd += static_cast<Node*>(it)->name;
      prev = it;
      // With six nodes, 64 names can be reached only by going round in circles; stopping lets the
      // count check below report it instead of hanging.
      if (fwd.size() > 64) break;  // a loop in the links
    }
    EXPECT_EQ(l.LAST, prev);
    EXPECT_EQ(l.NUMITEMS, static_cast<int32_t>(fwd.size()));
    return fwd;
  }

  DOUBLELIST list, other;
  Node nodes[6];
};

// The record is filled with stale values first, since construction must set each field without
// relying on what was there. The offset is simply stored, so 16 need not match any real struct.
TEST_F(DoubleList, ConstructGivesAnEmptyList) {
  DOUBLELIST l;
  l.NUMITEMS = 5;
  l.FIRST = l.LAST = &nodes[0];
  DLIST_CONSTRUCT(l, 16);
  EXPECT_EQ(l.NUMITEMS, 0);
  EXPECT_EQ(l.FIRST, nullptr);
  EXPECT_EQ(l.LAST, nullptr);
  EXPECT_EQ(l.MEMBEROFFSET, 16);
}

TEST_F(DoubleList, SingleItemIsFirstAndLastAndLeavesCleanly) {
  DLIST_INSERTAT(list, nullptr, node('A'));
  EXPECT_EQ(list.FIRST, node('A'));
  EXPECT_EQ(list.LAST, node('A'));
  EXPECT_EQ(names(list), "A");
  DLIST_REMOVE(list, node('A'));
  EXPECT_EQ(names(list), "");
  EXPECT_EQ(list.FIRST, nullptr);
  // Removal has to clear both links, because a node that kept one would look linked and could not
  // be inserted again.
  EXPECT_EQ(node('A')->link.NEXT, nullptr);
  EXPECT_EQ(node('A')->link.PREV, nullptr);
}

TEST_F(DoubleList, InsertBeforeEachPlace) {
  fill(list, "BD");
  DLIST_INSERTAT(list, node('B'), node('A'));  // before the first
  DLIST_INSERTAT(list, node('D'), node('C'));  // in the middle
  DLIST_INSERTAT(list, nullptr, node('E'));    // at the end
  EXPECT_EQ(names(list), "ABCDE");
}

// First, middle and last item take different paths: removing 'A' moves FIRST, removing 'D' moves
// LAST, and removing 'B' touches just its neighbours.
TEST_F(DoubleList, RemoveFromEachPlace) {
  struct Case {
    char item;
    const char* want;
  };
  for (Case c : {Case{'A', "BCD"}, {'B', "ACD"}, {'D', "ABC"}}) {
    SetUp();
    fill(list, "ABCD");
    DLIST_REMOVE(list, node(c.item));
    EXPECT_EQ(names(list), c.want) << "removing " << c.item;
    EXPECT_EQ(node(c.item)->link.NEXT, nullptr);
    EXPECT_EQ(node(c.item)->link.PREV, nullptr);
  }
}

// 'D' has no NEXT and 'C' has no PREV, so a removal trusting the links alone would take them for
// the ends of `list` and overwrite its LAST or FIRST. The ends must be compared with the item
// before anything is changed.
TEST_F(DoubleList, RemovingAnItemOfNoOrAnotherListChangesNothing) {
  fill(list, "AB");
  fill(other, "CD");
  DLIST_REMOVE(list, node('E'));  // in no list
  DLIST_REMOVE(list, node('D'));  // last of the other list
  DLIST_REMOVE(list, node('C'));  // first of the other list
  EXPECT_EQ(names(list), "AB");
  EXPECT_EQ(names(other), "CD");
}

TEST_F(DoubleList, InsertingALinkedItemIsRefused) {
  fill(list, "ABC");
  for (char linked : {'A', 'B', 'C'}) {
    std::string out = output_of([&] { DLIST_INSERTAT(list, nullptr, node(linked)); });
    EXPECT_NE(out.find("DLIST_INSERTAT: item is already in a list"), std::string::npos) << out;
  }
  // With both links null, 'D' looks just like a free node. Only the ends of the list give it away,
  // so the check cannot rest on the links alone.
  fill(other, "D");  // the sole item: both links null
  output_of([&] { DLIST_INSERTAT(other, nullptr, node('D')); });
  // An item cannot be its own insertion place: 'E' is in no list, and linking it before itself
  // would make it point at itself.
  output_of([&] { DLIST_INSERTAT(list, node('E'), node('E')); });
  EXPECT_EQ(names(list), "ABC");
  EXPECT_EQ(names(other), "D");
}

TEST_F(DoubleList, NullItemsAreReportedAndChangeNothing) {
  fill(list, "AB");
  struct Case {
    const char* message;
    std::function<void()> call;
  };
  // The calls are stored as functions so that each runs later inside output_of, where its message
  // can be captured. A null place is legal for insertion, but a null item is not, and either side
  // of a swap may be the null one.
  const Case cases[] = {
      {"DLIST_INSERTAT: null item", [&] { DLIST_INSERTAT(list, nullptr, nullptr); }},
      {"DLIST_INSERTAT: null item", [&] { DLIST_INSERTAT(list, node('A'), nullptr); }},
      {"DLIST_REMOVE: null item", [&] { DLIST_REMOVE(list, nullptr); }},
      {"DLIST_SWAP: null item", [&] { DLIST_SWAP(list, node('A'), list, nullptr); }},
      {"DLIST_SWAP: null item", [&] { DLIST_SWAP(list, nullptr, list, node('B')); }},
  };
  for (const Case& c : cases) {
    std::string out = output_of(c.call);
    EXPECT_NE(out.find("(BUG)"), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(names(list), "AB") << c.message;
  }
}

// Neighbours are tried in both orders because they point at each other: simply exchanging the
// links of 'A' and 'B' would leave each pointing at itself. 'A' and 'C' share the neighbour 'B',
// whose two links both change. Swapping an item with itself must leave the list as it was.
TEST_F(DoubleList, SwapExchangesAnyTwoItems) {
  struct Case {
    const char* start;
    char a, b;
    const char* want;
  };
  for (Case c : {Case{"ABCD", 'A', 'B', "BACD"}, {"ABCD", 'B', 'A', "BACD"},
                 {"ABCD", 'C', 'D', "ABDC"}, {"ABCD", 'D', 'C', "ABDC"},
                 {"ABCD", 'B', 'C', "ACBD"}, {"ABCD", 'A', 'D', "DBCA"},
                 {"ABCD", 'D', 'A', "DBCA"}, {"ABC", 'A', 'C', "CBA"}, {"ABC", 'C', 'A', "CBA"},
                 {"ABCD", 'A', 'C', "CBAD"}, {"AB", 'A', 'B', "BA"}, {"AB", 'B', 'A', "BA"},
                 {"ABC", 'B', 'B', "ABC"}}) {
    SetUp();
    fill(list, c.start);
    DLIST_SWAP(list, node(c.a), list, node(c.b));
    EXPECT_EQ(names(list), c.want) << c.start << ": swap " << c.a << " and " << c.b;
  }
}

// The first swap trades the first item of one list for the last of the other, the second swap the
// reverse, so FIRST and LAST of both lists have to be updated. The counts stay at 2 and 3.
TEST_F(DoubleList, SwapBetweenTwoLists) {
  fill(list, "AB");
  fill(other, "CDE");
  DLIST_SWAP(list, node('A'), other, node('E'));
  EXPECT_EQ(names(list), "EB");
  EXPECT_EQ(names(other), "CDA");
  DLIST_SWAP(list, node('B'), other, node('C'));
  EXPECT_EQ(names(list), "EC");
  EXPECT_EQ(names(other), "BDA");
}

// Positions start at 0. An item that is in no list, or is sought in an empty one, answers -1.
TEST_F(DoubleList, FindCountsFromFirst) {
  fill(list, "ABC");
  EXPECT_EQ(DLIST_FIND(list, node('A')), 0);
  EXPECT_EQ(DLIST_FIND(list, node('C')), 2);
  EXPECT_EQ(DLIST_FIND(list, node('D')), -1);
  EXPECT_EQ(DLIST_FIND(other, node('A')), -1);
}

// A null start means the first item, so null and 3 steps reach 'D'. Negative counts go backwards.
// INT32_MIN has no positive counterpart in 32 bits, so a walk that negated the count would go
// wrong; the walk also has to end at the first null instead of counting on.
TEST_F(DoubleList, WalkStopsWithNullOffEitherEnd) {
  fill(list, "ABCD");
  struct Case {
    char start;  // '-' for null
    int32_t n;
    char want;   // '-' for null
  };
  for (Case c : {Case{'-', 0, 'A'}, {'-', 3, 'D'}, {'-', 4, '-'}, {'-', -1, '-'}, {'B', 0, 'B'},
                 {'B', 2, 'D'}, {'D', -3, 'A'}, {'D', -4, '-'}, {'A', INT32_MAX, '-'},
                 {'C', INT32_MIN, '-'}}) {
    void* start = c.start == '-' ? nullptr : node(c.start);
    void* want = c.want == '-' ? nullptr : node(c.want);
    EXPECT_EQ(DLIST_WALK(list, start, c.n), want) << c.start << " " << c.n;
  }
  EXPECT_EQ(DLIST_WALK(other, nullptr, 0), nullptr);
}

// ---- Index-ranged array helpers ----

RArray<int32_t> ints(int lb, std::initializer_list<int32_t> items) { return {lb, items}; }

TEST(ArrayHelpers, AppendGrowsAtTheTopKeepingTheLowerBound) {
  RArray<int32_t> a;  // unallocated
  A_APPEND(a, 7);
  EXPECT_EQ(a, ints(0, {7}));
  // Bounds -1 to -1 mean one slot, holding 0, at index -1. Appending puts 7 at index 0 and 8 at
  // index 1 and leaves that slot in front.
  RArray<int32_t> empty(-1, -1);  // the library's empty array keeps its placeholder
  A_APPEND(empty, 7);
  A_APPEND(empty, 8);
  EXPECT_EQ(empty, ints(-1, {0, 7, 8}));

  RArray<std::string> s(-1, -1);
  A_APPEND(s, "x");
  // A null pointer still adds an element, as an empty string, so the upper bound moves to 1.
  A_APPEND(s, nullptr);
  ASSERT_EQ(s.ub(), 1);
  EXPECT_EQ(s[0], "x");
  EXPECT_EQ(s[1], "");

  RArray<INTSTRPAIR> p;
  A_APPEND(p, 3, "three");
  // The length is given explicitly because a plain literal would end at the embedded zero byte;
  // the array must keep the four bytes.
  A_APPEND(p, 4, std::string("f\0ur", 4));
  ASSERT_EQ(p.ub(), 1);
  EXPECT_EQ(p[1].I, 4);
  EXPECT_EQ(p[1].S, std::string("f\0ur", 4));
}

// Valid positions run from the lower bound to one past the upper bound, here 1 to 4, where 4
// behaves like an append. Any other position is reported and leaves the array unchanged.
TEST(ArrayHelpers, InsertShiftsUpFromPos) {
  struct Case {
    int32_t pos;
    RArray<int32_t> want;
    bool reported;
  };
  const Case cases[] = {
      {1, ints(1, {99, 10, 20, 30}), false}, {2, ints(1, {10, 99, 20, 30}), false},
      {3, ints(1, {10, 20, 99, 30}), false}, {4, ints(1, {10, 20, 30, 99}), false},
      {0, ints(1, {10, 20, 30}), true},      {5, ints(1, {10, 20, 30}), true},
      {INT32_MIN, ints(1, {10, 20, 30}), true}, {INT32_MAX, ints(1, {10, 20, 30}), true},
  };
  for (const Case& c : cases) {
    RArray<int32_t> a = ints(1, {10, 20, 30});
    std::string out = output_of([&] { A_INSERT(a, c.pos, 99); });
    EXPECT_EQ(a, c.want) << "pos " << c.pos;
    std::string msg = "A_INSERT: out of bounds: " + std::to_string(c.pos);
    EXPECT_EQ(out.find(msg) != std::string::npos, c.reported) << out;
  }
  // An unallocated array has bounds 0 and -1, so 0 is one past its end and the insertion is
  // accepted.
  RArray<int32_t> none;
  A_INSERT(none, 0, 5);
  EXPECT_EQ(none, ints(0, {5}));

  RArray<std::string> s(0, 1);
  s[0] = "a";
  s[1] = "c";
  A_INSERT(s, 1, "b");
  EXPECT_EQ(s.items(), (std::vector<std::string>{"a", "b", "c"}));
}

// A_LAST is a value of its own and not -1: on a 0-based array -1 is out of bounds and ignored,
// while on an array starting at -1 it removes the placeholder slot. Removing the sole element
// leaves an unallocated array rather than one with zero elements.
TEST(ArrayHelpers, PopRemovesOneElementAndClosesTheGap) {
  struct Case {
    RArray<int32_t> start;
    int32_t which;
    RArray<int32_t> want;
  };
  const Case cases[] = {
      {ints(0, {1, 2, 3}), A_LAST, ints(0, {1, 2})},
      {ints(0, {1, 2, 3}), 0, ints(0, {2, 3})},
      {ints(0, {1, 2, 3}), 1, ints(0, {1, 3})},
      {ints(0, {1, 2, 3}), 3, ints(0, {1, 2, 3})},
      {ints(0, {1, 2, 3}), -1, ints(0, {1, 2, 3})},
      {ints(5, {1, 2, 3}), 6, ints(5, {1, 3})},
      {ints(-1, {0, 4}), -1, ints(-1, {4})},
      {ints(0, {9}), 0, RArray<int32_t>()},
      {ints(-1, {0}), A_LAST, RArray<int32_t>()},
      {RArray<int32_t>(), A_LAST, RArray<int32_t>()},
  };
  for (const Case& c : cases) {
    RArray<int32_t> a = c.start;
    A_POP(a, c.which);
    EXPECT_EQ(a, c.want) << "lb " << c.start.lb() << " which " << c.which;
  }
  RArray<int32_t> one = ints(3, {9});
  // Without an index the last element goes. The old lower bound of 3 is forgotten with it, so the
  // array is back at bounds 0 and -1.
  A_POP(one);
  EXPECT_FALSE(one.allocated());
  EXPECT_EQ(one.lb(), 0);
  EXPECT_EQ(one.ub(), -1);

  RArray<std::string> s(0, 2);
  s[0] = "a";
  s[1] = "b";
  s[2] = "c";
  A_POP(s, 0);
  EXPECT_EQ(s.items(), (std::vector<std::string>{"b", "c"}));

  // The only element at the lowest index there is: no bound below it to
  // shrink to, the array just becomes unallocated.
  RArray<std::string> lowest(INT32_MIN, {"only"});
  A_POP(lowest, INT32_MIN);
  EXPECT_FALSE(lowest.allocated());
  EXPECT_EQ(lowest.lb(), 0);
}

// The element 2 at index 0 is taken out, 3 and 4 move down one place, and 2 is stored at the top.
// Indices outside the bounds change nothing.
TEST(ArrayHelpers, ShuffleToEndKeepsTheOrderOfTheOthers) {
  RArray<int32_t> a = ints(-1, {1, 2, 3, 4});
  A_SHUFFLE_TO_END(a, 0);
  EXPECT_EQ(a, ints(-1, {1, 3, 4, 2}));
  A_SHUFFLE_TO_END(a, -2);  // below lb
  A_SHUFFLE_TO_END(a, 9);   // above ub
  EXPECT_EQ(a, ints(-1, {1, 3, 4, 2}));
}

TEST(ArrayHelpers, FindTakesTheFirstMatchFromTheLowerBound) {
  RArray<int32_t> a = ints(-1, {0, 5, 7, 5});
  EXPECT_EQ(A_FIND(a, 5), 0);
  // The answer -1 is a real match here, at the lower bound, although -1 is also the default for
  // "not found". Callers with such arrays need to pass a different not-found value, as the next
  // line does with -99.
  EXPECT_EQ(A_FIND(a, 0), -1);  // the placeholder slot is searched too
  EXPECT_EQ(A_FIND(a, 6, -99), -99);
  EXPECT_EQ(A_FIND(RArray<int32_t>(), 0, -5), -5);

  RArray<std::string> s(1, 3);
  s[1] = std::string("a\0b", 3);
  s[2] = std::string("a\0c", 3);
  s[3] = "Mixed";
  EXPECT_EQ(A_FIND(s, std::string("a\0c", 3)), 2);  // bytes past a zero count
  EXPECT_EQ(A_FIND(s, "a"), -1);                    // and so does the length
  EXPECT_EQ(A_FIND(s, "mixed"), -1);
  EXPECT_EQ(A_FINDCASEI(s, "mIXED"), 3);
  EXPECT_EQ(A_FINDCASEI(s, "mixe", 0), 0);

  RArray<INTSTRPAIR> p;
  A_APPEND(p, 10, "ten");
  A_APPEND(p, 20, "twenty");
  A_APPEND(p, 10, "again");
  // The type of the sought value picks the field: an integer is compared with I, a string with S.
  // 10 occurs at 0 and 2, and the first one wins.
  EXPECT_EQ(A_FIND(p, 10), 0);
  EXPECT_EQ(A_FIND(p, 30), -1);
  EXPECT_EQ(A_FIND(p, "again"), 2);
  EXPECT_EQ(A_FIND(p, "Again", -7), -7);
}

// The answer is the index the element had before it was removed. Just the first match goes: of the
// 4s at indices 2 and 4, the second stays and moves down to 3.
TEST(ArrayHelpers, RemoveFindsPopsAndAnswersTheIndex) {
  RArray<int32_t> a = ints(2, {4, 5, 4});
  EXPECT_EQ(A_REMOVE(a, 4), 2);
  EXPECT_EQ(a, ints(2, {5, 4}));
  EXPECT_EQ(A_REMOVE(a, 9), -1);
  EXPECT_EQ(a, ints(2, {5, 4}));

  RArray<std::string> s(0, 1);
  s[0] = "x";
  s[1] = "y";
  EXPECT_EQ(A_REMOVE(s, "y"), 1);
  EXPECT_EQ(A_REMOVE(s, "z"), -1);
  EXPECT_EQ(s.items(), std::vector<std::string>{"x"});
}

// The target takes over the source's bounds, so 3 to 5 becomes -1 to 0. Changing the target
// afterwards must not reach the source, and copying an unallocated array leaves the target
// unallocated.
TEST(ArrayHelpers, CopyTakesBoundsAndElements) {
  RArray<int32_t> from = ints(-1, {1, 2});
  RArray<int32_t> to = ints(3, {9, 9, 9});
  A_COPY(from, to);
  EXPECT_EQ(to, from);
  to[0] = 5;
  EXPECT_EQ(from[0], 2);
  A_COPY(RArray<int32_t>(), to);
  EXPECT_FALSE(to.allocated());

  RArray<std::string> sf(4, 4), st;
  sf[4] = "s";
  A_COPY(sf, st);
  EXPECT_EQ(st, sf);
}

// `size` is the last index to set, not a count: 0 sets the slots -1 and 0. The value -1 stands for
// the whole array, even here where it is also the lower bound. 100 is cut off at the upper bound,
// and -2 lies below the array, so nothing is set.
TEST(ArrayHelpers, FlushSetsFromTheLowerBoundUpToSize) {
  struct Case {
    int32_t size;
    RArray<int32_t> want;
  };
  const Case cases[] = {
      {-1, ints(-1, {7, 7, 7, 7})}, {0, ints(-1, {7, 7, 3, 4})}, {2, ints(-1, {7, 7, 7, 7})},
      {100, ints(-1, {7, 7, 7, 7})}, {-2, ints(-1, {1, 2, 3, 4})},
  };
  for (const Case& c : cases) {
    RArray<int32_t> a = ints(-1, {1, 2, 3, 4});
    FLUSHARRAY(a, c.size, 7);
    EXPECT_EQ(a, c.want) << "size " << c.size;
  }
  RArray<int32_t> none;
  FLUSHARRAY(none, -1, 7);
  EXPECT_FALSE(none.allocated());
}

TEST(ArrayHelpersDeathTest, GrowingPastTheLargestIndexIsARunTimeError) {
  // The run-time arrays cannot reach the index INT32_MAX.
  RArray<int32_t> a = ints(INT32_MAX - 1, {1});
  PK_EXPECT_EXIT(A_APPEND(a, 2), testing::ExitedWithCode(1), "runtime error 6");
  RArray<std::string> s(INT32_MAX - 1, INT32_MAX - 1);
  // INT32_MAX is one past the upper bound and so a legal insertion position; the call fails
  // because the grown array would need that index, not because the position is out of range.
  PK_EXPECT_EXIT(A_INSERT(s, INT32_MAX, "x"), testing::ExitedWithCode(1), "runtime error 6");
  // One below, the last index there is is still reached.
  RArray<int32_t> b = ints(INT32_MAX - 2, {1});
  A_APPEND(b, 2);
  EXPECT_EQ(b, ints(INT32_MAX - 2, {1, 2}));
}

// ---- Index sorting ----

// Records wider than their key, so a sort that ignores STRIDE fails.
struct Rec {
  char tag;
  int32_t key;
  std::string name;
};

// The keys stay where they are and just the indices are ordered: key 1 is record 1, key 2 is
// record 3, and the two 3s keep the order 0, 2.
TEST(IndexSort, StableSortKeepsEqualKeysInRecordOrder) {
  const int32_t keys[] = {3, 1, 3, 2};
  RArray<int32_t> idx(0, 3);
  SORT_INTEGERS_INDICES(idx, keys, 4, sizeof(int32_t));
  EXPECT_EQ(idx, ints(0, {1, 3, 0, 2}));
}

TEST(IndexSort, StableSortOnManyDuplicatesInStridedRecords) {
  std::mt19937 rng(12345);
  std::vector<Rec> recs(3000);
  // The remainder is taken while the number is still unsigned, giving keys from -20 to 19. Forty
  // values over 3000 records guarantee plenty of ties, and the fixed seed keeps the run
  // repeatable.
  for (Rec& r : recs) r.key = static_cast<int32_t>(rng() % 40) - 20;
  // The extremes catch a comparison done by subtraction, which would overflow. Being unique, they
  // also fix which index must come first and last.
  recs[7].key = INT32_MIN;
  recs[8].key = INT32_MAX;
  RArray<int32_t> idx(0, 2999);
  SORT_INTEGERS_INDICES(idx, &recs[0].key, 0, sizeof(Rec));  // 0: the whole of idx
  // Ordered keys alone would not prove the result, since one index might be repeated in place of
  // another. Marking each as it appears shows that `idx` is a permutation.
  std::vector<bool> seen(recs.size());
  for (int k = 0; k < 3000; ++k) {
    ASSERT_FALSE(seen[static_cast<size_t>(idx[k])]);
    seen[static_cast<size_t>(idx[k])] = true;
    if (k == 0) continue;
    const Rec& a = recs[static_cast<size_t>(idx[k - 1])];
    const Rec& b = recs[static_cast<size_t>(idx[k])];
    ASSERT_LE(a.key, b.key) << "at " << k;
    if (a.key == b.key) {
      ASSERT_LT(idx[k - 1], idx[k]) << "equal keys swapped at " << k;
    }
  }
  EXPECT_EQ(idx[0], 7);
  EXPECT_EQ(idx[2999], 8);
}

// The base address is that of the key field in the first record, and the stride of a whole Rec
// leads to the same field in the next. The second sort reuses `idx` as the first left it, so the
// result may not depend on earlier contents.
TEST(IndexSort, QuicksortOfSignedIntegersAndStrings) {
  std::vector<Rec> recs = {{'a', 5, "pear"}, {'b', -7, ""},    {'c', 0, "apple"},
                           {'d', INT32_MIN, "app"}, {'e', INT32_MAX, std::string(1, '\xC8')},
                           {'f', 1, "d"}};
  RArray<int32_t> idx(0, 5);
  QSORT_INTEGERS_INDICES(idx, &recs[0].key, 6, sizeof(Rec));
  EXPECT_EQ(idx, ints(0, {3, 1, 2, 5, 0, 4}));
  QSORT_STRINGS_INDICES(idx, &recs[0].name, 6, sizeof(Rec));
  EXPECT_EQ(idx, ints(0, {1, 3, 2, 5, 0, 4}));  // byte 200 orders after every letter
}

// Many equal records and one smaller: each index comes out once, the
// smaller one first (equal records compare as no smaller than each other).
TEST(IndexSort, QuicksortsOfManyEqualRecordsGiveEachIndexOnce) {
  std::vector<Rec> recs(100, Rec{'r', 4, "same"});
  recs[50] = {'a', -1, "a"};
  // The first pass sorts by name, the second by key; record 50 is the smallest in both.
  for (int pass = 0; pass < 2; ++pass) {
    RArray<int32_t> idx(0, 99);
    if (pass == 0)
      QSORT_STRINGS_INDICES(idx, &recs[0].name, 100, sizeof(Rec));
    else
      QSORT_INTEGERS_INDICES(idx, &recs[0].key, 100, sizeof(Rec));
    std::vector<int32_t> order = idx.items();
    EXPECT_EQ(order.front(), 50) << pass;
    std::sort(order.begin(), order.end());
    for (int32_t k = 0; k < 100; ++k) ASSERT_EQ(order[static_cast<size_t>(k)], k) << pass;
  }
}

TEST(IndexSort, QuicksortHandsTheComparatorRecordAddresses) {
  const double values[] = {0.5, -2.0, 9.25, 1.0};
  // Each argument points to a pointer to the record, hence the double dereference. Comparing twice
  // instead of subtracting keeps fractions intact: 0.5 - 1.0 would become 0 as an int and make the
  // two look equal. The result is 1 when x is the smaller, which puts larger values first.
  auto descending = [](const void* a, const void* b) {
    double x = **static_cast<const double* const*>(a);
    double y = **static_cast<const double* const*>(b);
    return (x < y) - (x > y);
  };
  RArray<int32_t> idx(-1, 3);  // slot -1 is not part of the sort
  idx[-1] = 77;
  QSORT_INDICES(idx, values, 4, sizeof(double), descending);
  EXPECT_EQ(idx, ints(-1, {77, 2, 3, 0, 1}));
  RArray<int32_t> one = ints(0, {-5, -5});  // one record is a sort too
  QSORT_INDICES(one, values, 1, sizeof(double), descending);
  EXPECT_EQ(one, ints(0, {0, -5}));
}

TEST(IndexSort, SortsOnlyTheFirstNumberRecords) {
  const int32_t keys[] = {9, 8, 7, 6};
  RArray<int32_t> idx = ints(0, {-5, -5, -5, -5});
  QSORT_INTEGERS_INDICES(idx, keys, 2, sizeof(int32_t));
  EXPECT_EQ(idx, ints(0, {1, 0, -5, -5}));
  // A negative count sorts nothing, whereas 0 means the full length of the index array.
  SORT_INTEGERS_INDICES(idx, keys, -3, sizeof(int32_t));  // nothing to sort
  EXPECT_EQ(idx, ints(0, {1, 0, -5, -5}));
  // One record is a sort too: its index is stored.
  RArray<int32_t> one = ints(0, {-5, -5});
  SORT_INTEGERS_INDICES(one, keys, 1, sizeof(int32_t));
  EXPECT_EQ(one, ints(0, {0, -5}));
  RArray<int32_t> whole = ints(0, {-5});
  const std::string names[] = {"only"};
  QSORT_STRINGS_INDICES(whole, names, 0, sizeof(std::string));  // 0: the whole of it, one record
  EXPECT_EQ(whole, ints(0, {0}));
}

// Refused before anything is sorted: the error names the check of the
// indices, not a write into them.
TEST(IndexSortDeathTest, IndicesTooShortForTheRecordsIsARunTimeError) {
  const int32_t keys[] = {3, 2, 1};
  RArray<int32_t> idx(0, 1);
  PK_EXPECT_EXIT(SORT_INTEGERS_INDICES(idx, keys, 3, 4), testing::ExitedWithCode(1),
              "runtime error 6.*records_to_sort");
  // Three slots are enough in number, but they start at 1 and the sort stores from index 0, so the
  // bounds matter and not just the length.
  RArray<int32_t> from_one(1, 3);
  PK_EXPECT_EXIT(QSORT_INTEGERS_INDICES(from_one, keys, 3, 4), testing::ExitedWithCode(1),
              "runtime error 6.*records_to_sort");
}

// The inverse holds at slot p[i] the index i: for {2, 0, 1}, slot 2 gets 0, slot 0 gets 1 and slot
// 1 gets 2, giving {1, 2, 0}. Inverting twice restores the original, which the in-place calls
// confirm.
TEST(IndexSort, InvertPermutation) {
  RArray<int32_t> p = ints(0, {2, 0, 1});
  RArray<int32_t> inv(0, 2);
  INVERT_PERMUTATION(p, inv);
  EXPECT_EQ(inv, ints(0, {1, 2, 0}));
  INVERT_PERMUTATION(p);
  EXPECT_EQ(p, ints(0, {1, 2, 0}));
  INVERT_PERMUTATION(p, p);  // the same array: as the in-place form
  EXPECT_EQ(p, ints(0, {2, 0, 1}));
  RArray<int32_t> filled = ints(0, {7, 7, 7});  // every slot is written, the last by entry 0
  INVERT_PERMUTATION(p, filled);
  EXPECT_EQ(filled, ints(0, {1, 2, 0}));
}

// Entries 5 and -1 have no slot in the inverse and are skipped. Index 1 writes slot 0 and index 3
// writes slot 2; nothing points at slot 1, so in this two-array form it keeps its old 7.
TEST(IndexSort, InvertSkipsEntriesOutsideTheInverse) {
  RArray<int32_t> p = ints(-1, {0, 5, 0, -1, 2});
  RArray<int32_t> inv = ints(0, {7, 7, 7});
  INVERT_PERMUTATION(p, inv);  // index -1 of p is not part of the permutation
  EXPECT_EQ(inv, ints(0, {1, 7, 3}));

  RArray<int32_t> from_one = ints(1, {7, 7});
  INVERT_PERMUTATION(ints(0, {0, 1, 2}), from_one);  // slot 0 does not exist
  EXPECT_EQ(from_one, ints(1, {1, 2}));

  // Indices 0 and 2 both point at slot 3, and the later one wins, leaving 2 there. Index 1 writes
  // slot 0, and 9 is out of range. Unlike the two-array form, the in-place form cannot leave old
  // values behind, as those are the permutation itself.
  RArray<int32_t> q = ints(0, {3, 0, 3, 9});
  INVERT_PERMUTATION(q);  // slots nothing points at become 0
  EXPECT_EQ(q, ints(0, {1, 0, 0, 2}));
  RArray<int32_t> single = ints(0, {3});  // so does the only one
  INVERT_PERMUTATION(single);
  EXPECT_EQ(single, ints(0, {0}));
}

// ---- Comparators ----

TEST(Comparators, IntegerAndStringPointers) {
  struct Case {
    int32_t a, b;
    int want;
  };
  for (Case c : {Case{1, 2, -1}, {2, 1, 1}, {-3, -3, 0}, {-1, 1, -1}, {INT32_MIN, INT32_MAX, -1},
                 {INT32_MAX, INT32_MIN, 1}}) {
    const int32_t* pa = &c.a;
    const int32_t* pb = &c.b;
    EXPECT_EQ(INTEGERPTR_COMPARE(&pa, &pb), c.want) << c.a << " vs " << c.b;
  }
  struct SCase {
    std::string a, b;
    int want;
  };
  // Bytes compare unsigned, so 0xC8 (200) comes after 'd' (100). A zero byte present in both
  // strings at the same place ends the comparison as equal, whatever follows, but an empty string
  // still sorts before one holding a single zero byte.
  for (const SCase& c : {SCase{"", "a", -1}, {"a", "", 1}, {"", "", 0}, {"abc", "abd", -1},
                         {"ab", "abc", -1}, {"\xC8", "d", 1}, {"", std::string(1, '\0'), -1},
                         {std::string("a\0x", 3), std::string("a\0y", 3), 0}}) {
    const std::string* pa = &c.a;
    const std::string* pb = &c.b;
    EXPECT_EQ(STRINGPTR_COMPARE(&pa, &pb), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(NaturalOrder, NumbersCompareByValue) {
  struct Case {
    std::string a, b;
    int32_t case_insen;
    int want;
  };
  // In the first case "item" matches and then 2 is compared with 10 as a number, although the byte
  // '2' is greater than '1'. With the flag set, "File10" and "file9" are likewise decided by 10
  // against 9; without it 'F' (70) is below 'f' (102) and the digits are not reached.
  const Case cases[] = {
      {"item2", "item10", 0, -1},
      {"file9", "file10", 0, -1},
      {"a2b", "a10b", 0, -1},
      {"x2y", "x2z", 0, -1},  // equal numbers: the comparison goes on after them
      {"x12", "x12a", 0, -1},
      {"12", "12", 0, 0},
      {"007", "7", 0, -1},  // a run starting with 0 compares byte by byte
      {"x10", "x010", 0, 1},
      {"A", "a", 1, 0},
      {"A", "a", 0, -1},
      {"A", "a", 5, 0},  // any non-zero flag
      {"File10", "file9", -1, 1},
      {"File10", "file9", 0, -1},
      {"", "", 0, 0},
      {"", "a", 0, -1},
      {"", "1", 0, -1},
      {"abc", "ab", 0, 1},
      {"\xC8", "d", 0, 1},  // bytes compare unsigned
      {std::string("a\0b", 3), std::string("a\0c", 3), 0, 0},  // ends where both hold zero
      {"9223372036854775807", "9223372036854775806", 0, 1},
      {"9223372036854775808", "9223372036854775807", 0, 1},
      {"99999999999999999999", "99999999999999999998", 0, 1},  // saturated: digit by digit
      {"1000000000000000000z", "10000000000000000000", 0, -1},  // 19 digits fit, 20 do not
      {"9223372036854775800", "10000000000000000000", 0, -1},  // the last digit still fits
      {"9300000000000000000", "9400000000000000000", 0, -1},  // saturated: from the first digit
      {"v12345678901234567890123", "v12345678901234567890124", 0, -1},
      {"v99999999999999999999x", "v99999999999999999999x", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NUMERIC_STRING_COMPARE(c.a, c.b, c.case_insen), c.want)
        << '"' << c.a << "\" vs \"" << c.b << "\" " << c.case_insen;
    // Swapping the arguments must flip the sign, otherwise a sort using this comparison would have
    // no consistent order.
    EXPECT_EQ(NUMERIC_STRING_COMPARE(c.b, c.a, c.case_insen), -c.want)
        << '"' << c.b << "\" vs \"" << c.a << "\" " << c.case_insen;
  }
}

// "track02" leads because its digit run starts with 0 and compares by bytes, where '0' is below
// '1'. "track1.qmu" precedes "track1b.qmu" since '.' is below 'b' once the equal numbers are
// passed. The non-zero flag lets "Track2" take its place among the lower-case names.
TEST(NaturalOrder, SortsFileNamesTheWayPeopleCountThem) {
  std::vector<std::string> names = {"track10.qmu", "Track2.qmu", "track1.qmu", "track02.qmu",
                                    "track1b.qmu", "track100.qmu"};
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return NUMERIC_STRING_COMPARE(a, b, -1) < 0;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"track02.qmu", "track1.qmu", "track1b.qmu",
                                             "Track2.qmu", "track10.qmu", "track100.qmu"}));
}

// The runs differ in their last digit alone, after 200000 equal ones. Their values are far beyond
// 64 bits, so the digits themselves have to be walked to the end before the order is known.
TEST(NaturalOrder, VeryLongDigitRuns) {
  std::string a(200000, '7'), b = a;
  a += '1';
  b += '2';
  EXPECT_EQ(NUMERIC_STRING_COMPARE(a, b), -1);
  EXPECT_EQ(NUMERIC_STRING_COMPARE(b, a), 1);
  EXPECT_EQ(NUMERIC_STRING_COMPARE(a, a), 0);
}

}  // namespace
}  // namespace pk
