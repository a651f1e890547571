// Index-ranged arrays: bounds, resizing and the checked access.
#include "pelikram/runtime/rt_array.h"
#include "support/death.h"

#include <gtest/gtest.h>

#include <functional>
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
  PK_EXPECT_EXIT(a[0], testing::ExitedWithCode(1), "runtime error 6");
  PK_EXPECT_EXIT(a[4], testing::ExitedWithCode(1), "runtime error 6");
  RArray<int> none;
  PK_EXPECT_EXIT(none[0], testing::ExitedWithCode(1), "runtime error 6");
}

// An index error names the line and function of the code that indexed,
// for every kind of access, and a 64-bit index is never cut to 32 bits.
// (Each function's access stands on the line after its k...Line constant.)
constexpr int kWriteLine = __LINE__ + 2;
void write_past_end(RArray<int>& a) {
  a[a.ub() + 1] = 1;
}

constexpr int kReadLine = __LINE__ + 2;
int read_before_start(const RArray<int>& a) {
  return a[a.lb() - 1];
}

constexpr int kFarLine = __LINE__ + 2;
int read_far_away(const RArray<int>& a) {
  return a[(int64_t{1} << 32) + a.lb()];  // a[lb] if the index were cut
}

constexpr int kAtLine = __LINE__ + 2;
int checked_at(RArray<int>& a) {
  return a.at(99);
}

TEST(RangedArray, IndexErrorNamesTheCallersLineAndFunction) {
  struct Case {
    const char* function;
    int line;
    std::function<void(RArray<int>&)> access;
  } cases[] = {
      {"write_past_end", kWriteLine, write_past_end},
      {"read_before_start", kReadLine, [](RArray<int>& a) { read_before_start(a); }},
      {"read_far_away", kFarLine, [](RArray<int>& a) { read_far_away(a); }},
      {"checked_at", kAtLine, [](RArray<int>& a) { checked_at(a); }},
  };
  for (const Case& c : cases) {
    PK_EXPECT_EXIT(
        {
          RArray<int> a(1, 3);
          c.access(a);
        },
        testing::ExitedWithCode(1),
        "runtime error 6 \\(out of bounds array access\\) at line " + std::to_string(c.line) +
            " of rt_array_test.cpp::" + c.function + "\\(\\)");
  }
}

}  // namespace
