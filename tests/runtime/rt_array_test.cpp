// Index-ranged arrays: bounds, resizing and the checked access.
#include "pelikram/runtime/rt_array.h"

#include <gtest/gtest.h>

#include <string>

using namespace pk;

namespace {

TEST(RangedArray, UnallocatedAndEmptyMarker) {
  RArray<int> a;
  EXPECT_EQ(a.lb(), 0);
  EXPECT_EQ(a.ub(), -1);
  EXPECT_FALSE(a.allocated());
  a.redim(-1, -1);  // the library's "empty": one element at -1
  EXPECT_EQ(a.len(), 1);
  EXPECT_EQ(a.lb(), -1);
  EXPECT_EQ(a.ub(), -1);
  a[-1] = 5;
  EXPECT_EQ(a[-1], 5);
  a.erase();
  EXPECT_EQ(a.ub(), -1);
  EXPECT_EQ(a.lb(), 0);
}

TEST(RangedArray, PreservingResizeKeepsLowerBoundAndElements) {
  RArray<std::string> a(-2, 1);
  for (int i = -2; i <= 1; ++i) a[i] = std::to_string(i);
  a.redim_preserve(3);
  EXPECT_EQ(a.lb(), -2);
  EXPECT_EQ(a.ub(), 3);
  EXPECT_EQ(a[1], "1");
  EXPECT_EQ(a[3], "");
  a.redim_preserve(-2);
  EXPECT_EQ(a.len(), 1);
  EXPECT_EQ(a[-2], "-2");
  a.redim_preserve(-3);  // below the lower bound: unallocated
  EXPECT_FALSE(a.allocated());
  a.redim_preserve(5, 6);  // an unallocated array takes the new lower bound
  EXPECT_EQ(a.lb(), 5);
  a.redim(3, 2);
  EXPECT_FALSE(a.allocated());
}

TEST(RangedArray, OutOfRangeIsRunTimeErrorSix) {
  RArray<int> a(1, 3);
  EXPECT_EXIT(a[0], testing::ExitedWithCode(1), "runtime error 6");
  EXPECT_EXIT(a[4], testing::ExitedWithCode(1), "runtime error 6");
  RArray<int> none;
  EXPECT_EXIT(none[0], testing::ExitedWithCode(1), "runtime error 6");
}

}  // namespace
