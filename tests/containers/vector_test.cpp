// Tests of the standard element types, their hooks and the vector helpers.
#include "pelikram/containers/vector.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "containers/containers_test_util.h"

namespace pk {
namespace {

using testutil::bug_report;
using testutil::captured_output;
using testutil::showbug_line;
using testutil::kBareType;

// Exercises the hooks behind the standard element types, first by direct calls with hand-picked
// values, then through the array functions that rely on them, and ends with the conversions
// between vectors and RArray. This helper builds most of the integer vectors; it returns a live
// vector even for an empty list, because several tests tell an empty vector from a null one. The
// caller owns the result and releases it with array_free, unless the vector was marked temporary
// and an append took it over. Boolean array functions such as array_equal answer -1 for true and 0
// for false.
int32_t* int_vec(std::initializer_list<int32_t> values) {
  int32_t* v = nullptr;
  V_NEW(v, 0, 0);
  for (int32_t x : values) array_append(v, &x);
  return v;
}

TEST(ElementComparators, Integers) {
  struct Case {
    int32_t a, b;
    int expected;
  };
  // The extreme pairs rule out comparing by subtraction: INT32_MIN - INT32_MAX is -4294967295,
  // which wraps to 1 in 32 bits and would give the wrong sign.
  for (Case c : {Case{1, 2, -1}, Case{2, 1, 1}, Case{5, 5, 0}, Case{INT32_MIN, INT32_MAX, -1},
                 Case{INT32_MAX, INT32_MIN, 1}, Case{-1, 0, -1}}) {
    EXPECT_EQ(INTEGER_COMPARE(&c.a, &c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(ElementComparators, PointersCompareUnsigned) {
  void* low = reinterpret_cast<void*>(uintptr_t{0x10});
  void* high = reinterpret_cast<void*>(~uintptr_t{0});  // negative if signed
  void* null = nullptr;
  EXPECT_EQ(PTR_COMPARE(&low, &high), -1);
  EXPECT_EQ(PTR_COMPARE(&high, &low), 1);
  EXPECT_EQ(PTR_COMPARE(&null, &low), -1);
  EXPECT_EQ(PTR_COMPARE(&low, &low), 0);
}

TEST(ElementComparators, Doubles) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    int expected;
  };
  // A NaN on either side gives -1, even against another NaN, so swapping the operands does not
  // flip the sign there. The two zeros count as equal.
  for (Case c : {Case{1.0, 2.0, -1}, Case{2.0, 1.0, 1}, Case{0.0, -0.0, 0}, Case{nan, 1.0, -1},
                 Case{1.0, nan, -1}, Case{nan, nan, -1}}) {
    EXPECT_EQ(DOUBLE_COMPARE(&c.a, &c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(ElementComparators, DoubleInequalityTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    int expected;
  };
  // The tolerance grows with the operands. Near zero it is 1e-15, yet at 1e6 a gap of about 1e-10
  // still counts as equal, and one of 1e-8 does not.
  for (Case c : {Case{1.0, 1.0000000000000004, 0}, Case{1.0, 1.00000000000001, -1},
                 Case{0.0, 1e-16, 0}, Case{0.0, 1e-15, 0} /* exactly the tolerance */, Case{0.0, 2e-15, -1}, Case{1e6, 1e6 + 1e-10, 0},
                 Case{1e6, 1e6 + 1e-8, -1}, Case{-3.0, -3.0, 0},
                 // a NaN difference is never greater than the tolerance
                 Case{nan, 1.0, 0}, Case{1e300, nan, 0}}) {
    EXPECT_EQ(DOUBLE_INEQUAL(&c.a, &c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(ElementComparators, Strings) {
  struct Case {
    std::string a, b;
    int expected;
  };
  // Strings holding a zero byte are built with an explicit length; from a plain literal the
  // constructor would stop at the first zero, and "a\0b" would become just "a".
  const std::vector<Case> cases = {
      {"", "a", -1},
      {"a", "", 1},
      {"", "", 0},
      {"abc", "abd", -1},
      {"abd", "abc", 1},
      {"ab", "abc", -1},  // the shorter string's end reads as a zero byte
      {"abc", "ab", 1},
      {std::string(1, char(200)), std::string(1, char(100)), 1},  // bytes are unsigned
      {std::string("a\0b", 3), std::string("a\0c", 3), 0},        // both hold a zero: the end
      {std::string("ab", 2), std::string("ab\0", 3), 0},
      {"same", "same", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(STRING_COMPARE(&c.a, &c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
}

// Every pair of short strings over a few bytes (zero among them), against
// the rule written out byte by byte: each string reads as if followed by a
// zero byte, and a zero byte in both ends the comparison.
TEST(ElementComparators, StringsAgreeWithTheByteByByteRule) {
  auto rule = [](const std::string& x, const std::string& y) {
    // Empty strings must be settled before the loop. For "" against a single zero byte this gives
    // 0 - 1 = -1, while the loop would read zero on both sides and call them equal.
    if (x.empty() || y.empty()) return (x.empty() ? 0 : 1) - (y.empty() ? 0 : 1);
    // The loop needs no bound: past the end of both strings both bytes read as zero, which returns
    // 0.
    for (size_t i = 0;; i++) {
      int cx = i < x.size() ? static_cast<unsigned char>(x[i]) : 0;
      int cy = i < y.size() ? static_cast<unsigned char>(y[i]) : 0;
      if (cx != cy) return cx < cy ? -1 : 1;
      if (cx == 0) return 0;
    }
  };
  const char alphabet[] = {'\0', 'a', 'b', static_cast<char>(200)};
  std::vector<std::string> strings = {""};
  // The list grows while it is walked, so it is indexed rather than iterated; push_back may move
  // the storage. Each string shorter than four bytes adds four longer ones, giving 1 + 4 + 16 + 64
  // + 256 = 341 strings of length 0 to 4.
  for (size_t first = 0; first < strings.size() && strings.size() < 341; ++first)
    if (strings[first].size() < 4)
      for (char c : alphabet) strings.push_back(strings[first] + c);
  // The assertion stops at the first mismatch, since 341 * 341 = 116281 pairs could otherwise each
  // print a failure.
  for (const std::string& a : strings)
    for (const std::string& b : strings)
      ASSERT_EQ(STRING_COMPARE(&a, &b), rule(a, b)) << testing::PrintToString(a) << " vs "
                                                      << testing::PrintToString(b);
}

TEST(ElementComparators, ZeroTerminatedTexts) {
  const char* a = "apple";
  const char* b = "banana";
  // The ZSTRINGP hooks take the address of a text pointer, as for an element in a vector; the
  // ZSTRING hooks take the text pointer itself.
  EXPECT_LT(ZSTRINGP_COMPARE(&a, &b), 0);
  EXPECT_GT(ZSTRING_COMPARE(b, a), 0);
  EXPECT_EQ(ZSTRING_COMPARE("x", "x"), 0);
  // A C string hashes as the same text in a string does.
  const std::string apple = a;
  EXPECT_EQ(ZSTRING_HASH(a), STRING_HASH(&apple));
  EXPECT_NE(ZSTRING_HASH(a), ZSTRING_HASH(b));
}

TEST(Printing, ElementForms) {
  int32_t neg = -42;
  double values[] = {0.1, 1.5, 1e20, -2.0, 1.0 / 3.0};
  // The shortest texts matter as much as the long one: 0.1 printed with a fixed 17 digits would
  // come out as 0.10000000000000001.
  const char* texts[] = {"0.1", "1.5", "1e+20", "-2", "0.3333333333333333"};
  EXPECT_EQ(INTEGER_STR(&neg), "-42");
  for (size_t i = 0; i < std::size(values); i++) EXPECT_EQ(DOUBLE_STR(&values[i]), texts[i]);

  void* null = nullptr;
  void* p = reinterpret_cast<void*>(uintptr_t{0xBEEF12});
  EXPECT_EQ(PTR_STR(&null), "0x0");
  EXPECT_EQ(PTR_STR(&p), "0xBEEF12");

  // Both lengths count the embedded zero: four bytes go in, and the two surrounding quotes make
  // six.
  std::string s("q\"\0z", 4);
  EXPECT_EQ(STRING_STR(&s), std::string("\"q\"\0z\"", 6));  // nothing escaped
  const char* z = "text";
  EXPECT_EQ(ZSTRING_STR(z), "\"text\"");
  EXPECT_EQ(ZSTRINGP_STR(&z), "\"text\"");
}

TEST(Printing, VStr) {
  array_t none = nullptr;
  // A null vector prints as no text at all, which sets it apart from the empty vector's brackets
  // below.
  EXPECT_EQ(V_STR(none), "");

  int32_t* empty = int_vec({});
  EXPECT_EQ(V_STR(empty), "[]");
  int32_t* three = int_vec({1, -2, 3});
  EXPECT_EQ(V_STR(three), "[1, -2, 3]");

  std::string* words = nullptr;
  V_NEW(words, 2, 0);
  words[0] = "a";
  words[1] = "b c";
  EXPECT_EQ(V_STR(words), "[\"a\", \"b c\"]");

  array_t bare = nullptr;
  array_new(bare, 2, 0, kBareType);
  EXPECT_EQ(V_STR(bare), "[<bare>, <bare>]");

  array_t nested = nullptr;
  array_new(nested, 0, 0, type_tbl_integer_vector);
  int32_t* pair = int_vec({1, 2});
  array_append(nested, &pair);  // copied: pair stays ours
  array_expand(nested, 1);      // a new element is an empty vector
  EXPECT_EQ(V_STR(nested), "[[1, 2], []]");

  array_free(nested);
  array_free(bare);
  array_free(words);
  array_free(pair);
  array_free(three);
  array_free(empty);
}

TEST(IntegerVectors, ElementsOwnTheirArrays) {
  array_t outer = nullptr;
  array_new(outer, 1, 0, type_tbl_integer_vector);
  auto* slots = static_cast<int32_t**>(outer);
  ASSERT_NE(slots[0], nullptr);
  EXPECT_EQ(array_length(slots[0]), 0);
  EXPECT_EQ(array_header_of(slots[0])->allocated, 0);  // and no room reserved

  int32_t* ordinary = int_vec({7});
  array_append(outer, &ordinary);
  // The append may have moved the outer block, so the slot pointer is fetched again before use.
  slots = static_cast<int32_t**>(outer);
  EXPECT_NE(slots[1], ordinary);  // a copy
  EXPECT_EQ(ordinary[0], 7);

  int32_t* temporary = int_vec({8, 9});
  // Keeps the address for the check below, because a taken-over source is set to null.
  int32_t* block = temporary;
  array_temp(temporary);
  array_append(outer, &temporary);  // taken over
  slots = static_cast<int32_t**>(outer);
  EXPECT_EQ(slots[2], block);
  EXPECT_EQ(temporary, nullptr);
  // The mark has to go once the element is owned; an append reading from this slot would otherwise
  // take its storage away.
  EXPECT_EQ(array_is_temp(slots[2]), 0);

  // Equality is element by element through array_inequal.
  array_t other = nullptr;
  array_assign(other, outer);
  EXPECT_EQ(array_equal(outer, other), -1);
  // Changes only the copy's inner vector, from 8, 9 to 0, 9. The lengths still match, so the
  // inequality must come from the contents.
  static_cast<int32_t**>(other)[2][0] = 0;
  EXPECT_EQ(array_equal(outer, other), 0);

  int32_t* probe = int_vec({7});
  // The probe has storage of its own, so the match at index 1 is by contents and not by pointer.
  EXPECT_EQ(array_find(outer, &probe), 1);

  void* cell = INTEGER_VECTOR_COPY(&slots[1]);  // shares the storage
  EXPECT_EQ(*static_cast<int32_t**>(cell), slots[1]);
  // This must release the cell alone: outer still holds the same vector and frees it at the end.
  INTEGER_VECTOR_DELETE(cell);

  array_free(probe);
  array_free(other);
  array_free(outer);
  array_free(ordinary);
}

TEST(CopyHooks, CopiesAreIndependentCells) {
  int32_t i = 5;
  double d = 2.5;
  // A short string may be stored inside the object itself; heap storage is what would expose a
  // copy that shares its bytes with the source.
  std::string s = "copied string that is long enough for the heap";
  void* any = &i;
  const char* text = "zero terminated";

  auto* ic = static_cast<int32_t*>(INTEGER_COPY(&i));
  auto* dc = static_cast<double*>(DOUBLE_COPY(&d));
  auto* sc = static_cast<std::string*>(STRING_COPY(&s));
  auto* ac = static_cast<void**>(ANY_PTR_COPY(&any));
  auto* zpc = static_cast<const char**>(ZSTRING_PTR_COPY(&text));
  auto* zc = static_cast<char*>(ZSTRING_COPY(text));
  s += "!";
  EXPECT_EQ(*ic, 5);
  EXPECT_EQ(*dc, 2.5);
  EXPECT_EQ(*sc, "copied string that is long enough for the heap");
  EXPECT_EQ(*ac, &i);
  // Copying a text pointer duplicates just the pointer, while ZSTRING_COPY below duplicates the
  // characters.
  EXPECT_EQ(*zpc, text);
  EXPECT_STREQ(zc, text);
  EXPECT_NE(zc, text);
  EXPECT_EQ(ZSTRING_COPY(nullptr), nullptr);
  // A text in a block of exactly its size: the copy reads no byte past the
  // terminator (AddressSanitizer sees one that does).
  char* exact = static_cast<char*>(malloc(4));
  memcpy(exact, "abc", 4);
  auto* ec = static_cast<char*>(ZSTRING_COPY(exact));
  EXPECT_STREQ(ec, "abc");
  free(exact);
  ZSTRING_DELETE(ec);

  INTEGER_DELETE(ic);
  DOUBLE_DELETE(dc);
  STRING_DELETE(sc);
  ANY_PTR_DELETE(ac);
  ZSTRING_PTR_DELETE(zpc);
  ZSTRING_DELETE(zc);
  for (FnDelete del : {INTEGER_DELETE, DOUBLE_DELETE, STRING_DELETE, ANY_PTR_DELETE,
                       ZSTRING_PTR_DELETE, INTEGER_VECTOR_DELETE})
    del(nullptr);  // null is ignored
}

TEST(TypeTables, SizesAndNames) {
  EXPECT_EQ(type_tbl_integer.element_len, 4u);
  EXPECT_EQ(type_tbl_double.element_len, 8u);
  EXPECT_EQ(type_tbl_string.element_len, sizeof(std::string));
  EXPECT_EQ(type_tbl_any_ptr.element_len, sizeof(void*));
  EXPECT_EQ(type_tbl_zstring_ptr.element_len, sizeof(char*));
  EXPECT_EQ(type_tbl_integer_vector.element_len, sizeof(array_t));
  EXPECT_EQ(type_tbl_zstring.element_len, 1u);
  EXPECT_STREQ(type_tbl_integer_vector.name, "integer ptr");
  // Vectors of integers have no ordering hook; the equality and find checks on them above work
  // without one.
  EXPECT_EQ(type_tbl_integer_vector.comp, nullptr);
  for (const typetable* t : {&type_tbl_integer, &type_tbl_double, &type_tbl_string,
                             &type_tbl_zstring_ptr, &type_tbl_zstring, &type_tbl_any_ptr,
                             &type_tbl_integer_vector})
    EXPECT_EQ(t->passtype, PASS_BYVAL);
}

TEST(DoubleArrays, EqualityAndFindUseTheTolerance) {
  double* a = nullptr;
  double* b = nullptr;
  V_NEW(a, 2, 0);
  V_NEW(b, 2, 0);
  a[0] = 1.0;
  a[1] = 2.0;
  // The sum rounds to the second double above 1.0, so the elements really differ and an exact
  // comparison would fail here.
  b[0] = 1.0 + 4e-16;
  b[1] = 2.0;
  EXPECT_EQ(array_equal(a, b), -1);
  double two = 2.0, three = 3.0;
  EXPECT_EQ(array_find(a, &two), 1);
  // From array_find, -1 means not found, whereas from array_equal just above it means equal.
  EXPECT_EQ(array_find(a, &three), -1);
  b[0] = 1.001;
  EXPECT_EQ(array_equal(a, b), 0);
  array_free(a);
  array_free(b);
}

TEST(VectorHelpers, IntvecSum) {
  int32_t* none = nullptr;
  EXPECT_EQ(INTVEC_SUM(none), 0);
  int32_t* v = int_vec({});
  EXPECT_EQ(INTVEC_SUM(v), 0);
  array_free(v);
  v = int_vec({1, -2, 3});
  EXPECT_EQ(INTVEC_SUM(v), 2);
  array_free(v);
  v = int_vec({INT32_MAX, 1});  // 32-bit wrap-around
  EXPECT_EQ(INTVEC_SUM(v), INT32_MIN);
  array_free(v);
}

TEST(VectorHelpers, VectorToArray) {
  // The first argument is the lower bound, so the array starts out as 5 TO 6 and must end as 0 TO
  // 2.
  RArray<int32_t> arr(5, {9, 9});  // previous contents are discarded
  int32_t* v = int_vec({4, 5, 6});
  VECTOR_TO_ARRAY(arr, v);
  EXPECT_EQ(arr, (RArray<int32_t>(0, {4, 5, 6})));
  array_free(v);

  v = int_vec({});
  VECTOR_TO_ARRAY(arr, v);
  // An empty vector becomes an array with bounds -1 TO -1, the form that ARRAY_TO_VECTOR turns
  // back into length 0.
  EXPECT_EQ(arr.lb(), -1);
  EXPECT_EQ(arr.ub(), -1);
  array_free(v);

  int32_t* none = nullptr;
  // Gives the array an element again; the bounds were already -1 from the empty case, so the null
  // case would prove nothing.
  arr = RArray<int32_t>(0, {1});
  std::string out = captured_output([&] { VECTOR_TO_ARRAY(arr, none); });
  EXPECT_EQ(out, "vector_to_array: uninitialised vector is suspicious\n");
  EXPECT_EQ(arr.lb(), -1);
  EXPECT_EQ(arr.ub(), -1);

  std::string* s = nullptr;
  V_NEW(s, 2, 0);
  s[0] = "x";
  s[1] = "y";
  RArray<std::string> sarr;
  VECTOR_TO_ARRAY(sarr, s);
  // Changing the source after the conversion shows that the array holds its own strings.
  s[0] = "changed";
  EXPECT_EQ(sarr, (RArray<std::string>(0, {"x", "y"})));
  array_free(s);
}

TEST(VectorHelpers, ArrayToVector) {
  int32_t* v = int_vec({99});
  ARRAY_TO_VECTOR(v, RArray<int32_t>(-1, {123}));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(array_length(v), 0);  // the slot at -1 is never copied

  ARRAY_TO_VECTOR(v, RArray<int32_t>(0, {1, 2, 3}));
  ASSERT_EQ(array_length(v), 3);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(array_header_of(v)->allocated, 5);  // reserve 2

  // With a lower bound of -1 copying still starts at index 0, so the leading 0 is dropped and 7, 8
  // remain.
  ARRAY_TO_VECTOR(v, RArray<int32_t>(-1, {0, 7, 8}));
  ASSERT_EQ(array_length(v), 2);
  EXPECT_EQ(v[0], 7);

  // A lower bound of 1 is reported and refused, and the two elements from the previous step are
  // discarded rather than kept.
  std::string out = captured_output([&] { ARRAY_TO_VECTOR(v, RArray<int32_t>(1, {1, 2, 3, 4, 5})); });
  EXPECT_EQ(out, showbug_line("array_to_vector: bad array size 1 TO 5"));
  EXPECT_EQ(array_length(v), 0);
  EXPECT_EQ(array_header_of(v)->allocated, 2);  // empty, with the same reserve
  array_free(v);

  std::string* s = nullptr;
  // The target may start as null; the conversion creates the vector.
  ARRAY_TO_VECTOR(s, RArray<std::string>(0, {"p", "q"}));
  ASSERT_EQ(array_length(s), 2);
  EXPECT_EQ(s[1], "q");
  array_free(s);
}

}  // namespace
}  // namespace pk
