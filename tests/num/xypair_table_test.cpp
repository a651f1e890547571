// Tests of the XYPAIR element type of typed arrays.
#include "pelikram/num/xypair_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pelikram/containers/vector.h"

namespace pk {
namespace {

TEST(XYPairTableTest, DescribesAnEightBytePair) {
  EXPECT_EQ(type_tbl_XYPair.element_len, 8u);
  EXPECT_EQ(type_tbl_XYPair.passtype, PASS_BYVAL);
  EXPECT_STREQ(type_tbl_XYPair.name, "XYPair");
  // The entries left null mean that an XYPAIR needs no construction, cleanup, comparison, hashing
  // or printing of its own; the array tests below run with exactly these nulls.
  EXPECT_EQ(type_tbl_XYPair.ctor, nullptr);
  EXPECT_EQ(type_tbl_XYPair.dtor, nullptr);
  EXPECT_EQ(type_tbl_XYPair.inequal, nullptr);
  EXPECT_EQ(type_tbl_XYPair.hash, nullptr);
  EXPECT_EQ(type_tbl_XYPair.tostr, nullptr);
}

TEST(XYPairTableTest, HeldInATypedArray) {
  XYPAIR* arr = nullptr;
  array_new(arr, 0, 0, type_tbl_XYPair);
  const XYPAIR items[] = {{3, -4}, {0, 0}, {-1, 7}, {3, -4}};
  for (const XYPAIR& p : items) array_append(arr, &p);
  ASSERT_EQ(array_length(arr), 4);
  EXPECT_EQ(arr[2], (XYPAIR{-1, 7}));

  XYPAIR wanted{-1, 7}, missing{7, -1};
  // The wanted pair is a separate object, so a match shows that elements are compared by content
  // and not by address.
  EXPECT_EQ(array_find(arr, &wanted), 2);
  EXPECT_EQ(array_find(arr, &missing), -1);
  EXPECT_EQ(array_find(arr, &items[0]), 0);  // the first of two equal ones

  XYPAIR* copy = nullptr;
  array_assign(copy, arr);
  EXPECT_NE(copy, arr);
  EXPECT_EQ(array_equal(copy, arr), -1);
  copy[1].Y = 1;
  EXPECT_EQ(array_equal(copy, arr), 0);

  // Without a tostr entry an element prints as its type name, not its coordinates.
  EXPECT_EQ(V_STR(reinterpret_cast<array_t&>(arr)), "[<XYPair>, <XYPair>, <XYPair>, <XYPair>]");
  array_free(copy);
  array_free(arr);
}

TEST(XYPairTableTest, OrderIsTheByteOrder) {
  struct Case {
    // Byte order differs from numeric order: on a little-endian machine 256 starts with a zero
    // byte and sorts before 1, and -1 sorts after 1.
    XYPAIR a, b;
  } cases[] = {{{1, 0}, {0, 1}}, {{-1, 0}, {1, 0}}, {{256, 0}, {1, 0}}, {{5, 5}, {5, 5}}};
  for (const Case& c : cases) {
    int want = memcmp(&c.a, &c.b, 8);
    int got = XYPAIR_COMPARE_FUNC(&c.a, &c.b);
    // Only the sign of a memcmp result is defined, so signs are compared, not values.
    EXPECT_EQ(got < 0, want < 0) << STR(c.a) << " vs " << STR(c.b);
    EXPECT_EQ(got == 0, want == 0) << STR(c.a) << " vs " << STR(c.b);
  }
}

TEST(XYPairTableTest, CopyAndDeleteAHeapCell) {
  XYPAIR p{-9, 12};
  void* cell = type_tbl_XYPair.copy(&p);
  ASSERT_NE(cell, nullptr);
  EXPECT_NE(cell, &p);
  EXPECT_EQ(*static_cast<XYPAIR*>(cell), p);
  type_tbl_XYPair._delete(cell);

  XYPAIR slot{0, 0};
  // copyctor fills storage the caller already has, so nothing is deleted afterwards.
  type_tbl_XYPair.copyctor(&slot, &p);
  EXPECT_EQ(slot, p);
}

}  // namespace
}  // namespace pk
