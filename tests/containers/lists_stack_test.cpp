// Tests of the process-wide word stack and of stack records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelikram/containers/stack.h"

namespace pk {
namespace {

// A replaceable allocator: counts growth calls, hands out fresh blocks full
// of garbage (so missing zero-fills show) and refuses once the budget of
// successful calls is spent.
int g_calls = 0;
int g_budget = -1;  // successful calls left; -1: unlimited
// Size of the newest request, noted even when that request is refused, which is how the
// largest-growth test learns what was asked for without a huge block being allocated.
size_t g_last_bytes = 0;

// Counter and size are updated before the budget is looked at, so a refused call still counts.
// With a budget of 1, the first call succeeds and lowers it to 0, and the second returns null. A
// refusal leaves `ptr` untouched, as realloc itself does when it fails, so the caller still owns
// the old block.
void* test_realloc(void* ptr, size_t bytes) {
  ++g_calls;
  g_last_bytes = bytes;
  if (g_budget == 0) return nullptr;
  if (g_budget > 0) --g_budget;
  if (ptr) return realloc(ptr, bytes);
  void* mem = malloc(bytes);
  if (mem) memset(mem, 0xA5, bytes);
  return mem;
}

// The stack and the counters are process-wide, so each test starts and ends with the stack
// released. Tests that count allocator calls exactly set `g_calls` back to 0 after their own
// setup, which also allocates.
class StackTest : public testing::Test {
 protected:
  void SetUp() override {
    g_calls = 0;
    g_budget = -1;
    set_stack_realloc(test_realloc);
    RELEASESTACK();
  }
  // The release comes first so that storage obtained through test_realloc is given up while that
  // hook is still installed.
  void TearDown() override {
    RELEASESTACK();
    set_stack_realloc(nullptr);
  }
};

using WordStack = StackTest;

TEST_F(WordStack, SetupGivesAnEmptyZeroFilledStackOf8192Words) {
  SETUPSTACK();
  ASSERT_EQ(STACKSIZE, 8192);
  EXPECT_EQ(STACKPTR, STACKBOTTOM);
  EXPECT_EQ(STACKPOS(), 0);
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(STACKBOTTOM[i], 0) << "word " << i;
}

// 8192 pushes fill the first block, and the 8193rd must double it in one allocator call. The
// pushed values run from -30000 to 8192 * 7 - 30000 = 27344 without repeating, so a word lost or
// moved by the growth shows up in the reads and pops.
TEST_F(WordStack, GrowsOnceAt8193PushesAndPopsInReverse) {
  SETUPSTACK();
  g_calls = 0;
  for (int32_t i = 0; i < 8193; ++i) PUSHDW(i * 7 - 30000);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(STACKSIZE, 16384);
  EXPECT_EQ(STACKPOS(), 8193);
  EXPECT_EQ(READSTACKDW(-1), 8192 * 7 - 30000);
  EXPECT_EQ(READSTACKDW(-8193), -30000);
  for (int32_t i = 8192; i >= 0; --i) ASSERT_EQ(POPDW(), i * 7 - 30000);
  EXPECT_EQ(STACKPOS(), 0);
}

TEST_F(WordStack, UnderflowReportsAndAnswersZero) {
  SETUPSTACK();
  PUSHDW(5);
  EXPECT_EQ(POPDW(), 5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(POPDW(), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Stack underflow"), std::string::npos);
  EXPECT_EQ(STACKPOS(), 0);
  EXPECT_EQ(STACKPTR, STACKBOTTOM);
}

// Offsets count back from the top: -1 is the newest word, and with three words pushed -3 is the
// oldest. Everything else answers 0. The extreme offsets are there because 3 + INT32_MAX does not
// fit in 32 bits and could wrap round to a valid place.
TEST_F(WordStack, ReadStackAnswersZeroOutsideThePushedWords) {
  SETUPSTACK();
  EXPECT_EQ(READSTACKDW(-1), 0);
  PUSHDW(11);
  PUSHDW(22);
  PUSHDW(33);
  struct Case {
    int32_t off;
    int32_t want;
  };
  for (Case c : {Case{-1, 33}, {-2, 22}, {-3, 11}, {-4, 0}, {INT32_MIN, 0}, {0, 0}, {1, 0},
                 {INT32_MAX, 0}})
    EXPECT_EQ(READSTACKDW(c.off), c.want) << "offset " << c.off;
  // Reading must not move the position, whether the offset was valid or not.
  EXPECT_EQ(STACKPOS(), 3);
  // A word popped off is no longer there to read.
  EXPECT_EQ(POPDW(), 33);
  // The bytes of 33 may still lie where STACKPTR now points, yet offset 0 has to answer 0.
  EXPECT_EQ(READSTACKDW(0), 0);
  EXPECT_EQ(READSTACKDW(-1), 22);
}

// The stack is filled to exactly 8192 words before the budget drops to 0, so the next push is the
// first that needs the allocator.
TEST_F(WordStack, FailedGrowthKeepsStorageAndCapacityAndDropsTheValue) {
  SETUPSTACK();
  for (int32_t i = 0; i < 8192; ++i) PUSHDW(i);
  int32_t* bottom = STACKBOTTOM;
  g_budget = 0;
  testing::internal::CaptureStdout();
  PUSHDW(-1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("stack: out of memory"), std::string::npos);
  EXPECT_EQ(STACKSIZE, 8192);
  EXPECT_EQ(STACKBOTTOM, bottom);
  EXPECT_EQ(STACKPOS(), 8192);
  // The top is still 8191, which shows that the refused -1 was not written over it.
  EXPECT_EQ(POPDW(), 8191);
  // Once memory is back, growth works again.
  g_budget = -1;
  // The pop left 8191 words, so this push fills the last free slot and the following one triggers
  // the growth to 16384.
  PUSHDW(8191);
  PUSHDW(8192);
  EXPECT_EQ(STACKSIZE, 16384);
  EXPECT_EQ(POPDW(), 8192);
}

TEST_F(WordStack, FailedSetupLeavesTheStackAbsent) {
  g_budget = 0;
  testing::internal::CaptureStdout();
  SETUPSTACK();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Not enough memory for stack"),
            std::string::npos);
  // A size of -1 marks a stack without storage, and STACKPOS must still answer 0 in that state.
  EXPECT_EQ(STACKSIZE, -1);
  EXPECT_EQ(STACKPOS(), 0);
}

TEST_F(WordStack, ReleaseAndSetupAgainStartFresh) {
  SETUPSTACK();
  PUSHDW(1);
  SETUPSTACK();  // the first storage is released, not leaked
  EXPECT_EQ(STACKPOS(), 0);
  EXPECT_EQ(STACKSIZE, 8192);
  RELEASESTACK();
  EXPECT_EQ(STACKSIZE, -1);
  RELEASESTACK();  // harmless
  EXPECT_EQ(STACKSIZE, -1);
  EXPECT_EQ(STACKPOS(), 0);
}

// The fixture has released the stack, so the size is -1 here. Doubling that would give no usable
// capacity; the first push has to allocate the standard 8192 words instead.
TEST_F(WordStack, PushWithoutSetupGrowsFromNothing) {
  PUSHDW(42);
  EXPECT_EQ(STACKSIZE, 8192);
  EXPECT_EQ(STACKPOS(), 1);
  EXPECT_EQ(POPDW(), 42);
}

using StackRecord = StackTest;

// Writes without looking at SIZE, so the caller must have made room first, through CREATESTACK's
// 1000 words or a successful CHECKOVERFLOW.
void push(STACK& st, int32_t value) { *st.POS++ = value; }
int64_t depth(const STACK& st) { return st.POS - st.BOTTOM; }

TEST_F(StackRecord, CreateGives1000EmptyWords) {
  STACK st;
  CREATESTACK(st);
  ASSERT_NE(st.BOTTOM, nullptr);
  EXPECT_EQ(st.POS, st.BOTTOM);
  EXPECT_EQ(st.SIZE, 1000);
  DESTROYSTACK(st);
  EXPECT_EQ(st.SIZE, -1);
  DESTROYSTACK(st);  // a second destroy must not free twice
  EXPECT_EQ(st.SIZE, -1);
}

// Growth starts as soon as depth + amount reaches SIZE, even if the words would just fit. At depth
// 998, an amount of 1 gives 999 and leaves 1000 alone, while 2 gives 1000 and grows to 1000 + 500
// + 2 = 1502. A negative amount changes nothing. The answer is -1 when the room is there and 0
// when growth failed.
TEST_F(StackRecord, CheckOverflowGrowsByHalfPlusTheAmount) {
  struct Case {
    int32_t depth, amount, want_size;
  };
  for (Case c : {Case{0, 999, 1000}, {0, 1000, 2500}, {998, 1, 1000}, {998, 2, 1502},
                 {1000, 0, 1500}, {500, -20, 1000}}) {
    STACK st;
    CREATESTACK(st);
    for (int32_t i = 0; i < c.depth; ++i) push(st, i * 3);
    EXPECT_EQ(CHECKOVERFLOW(st, c.amount), -1);
    EXPECT_EQ(st.SIZE, c.want_size) << "depth " << c.depth << " amount " << c.amount;
    ASSERT_EQ(depth(st), c.depth);
    for (int32_t i = 0; i < c.depth; ++i) ASSERT_EQ(st.BOTTOM[i], i * 3);
    for (int32_t i = 0; i < c.amount; ++i) push(st, i);  // the room is really there
    DESTROYSTACK(st);
  }
}

TEST_F(StackRecord, FailedGrowthKeepsTheStackAndSaysSo) {
  STACK st;
  CREATESTACK(st);
  for (int32_t i = 0; i < 1000; ++i) push(st, i);
  // Copies the record, not the words: both records point at the same storage, and this one serves
  // just to compare the pointers afterwards. It must not be destroyed too.
  STACK before = st;
  g_budget = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CHECKOVERFLOW(st, 1), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("stack: out of memory"), std::string::npos);
  EXPECT_EQ(st.BOTTOM, before.BOTTOM);
  EXPECT_EQ(st.POS, before.POS);
  EXPECT_EQ(st.SIZE, 1000);
  g_budget = -1;
  DESTROYSTACK(st);
}

// Growth up to INT32_MAX words is asked of the allocator for exactly the
// bytes of those words, or not asked at all when they do not fit a size_t
// (a 32-bit size); a word more is never asked for.
TEST_F(StackRecord, LargestGrowthIsAskedForInFullOrNotAtAll) {
  struct Case {
    int32_t amount;
    int64_t words;  // the capacity it asks for: 1000 + 500 + amount
  };
  // The first case asks for exactly INT32_MAX words. The second needs 4294973296 bytes, slightly
  // more than a 32-bit size_t can hold. The third is one word over the limit and must be turned
  // down before the allocator is called.
  for (Case c : {Case{INT32_MAX - 1500, INT32_MAX}, {1 << 30, (int64_t{1} << 30) + 1500},
                 {INT32_MAX - 1499, int64_t{INT32_MAX} + 1}}) {
    STACK st;
    CREATESTACK(st);
    int32_t* bottom = st.BOTTOM;
    g_calls = 0;
    g_last_bytes = 0;
    g_budget = 0;  // refused, if asked
    testing::internal::CaptureStdout();
    EXPECT_EQ(CHECKOVERFLOW(st, c.amount), 0) << c.amount;
    testing::internal::GetCapturedStdout();
    // Computed in 64 bits so that the expected size itself cannot wrap where size_t is 32 bits
    // wide.
    uint64_t bytes = static_cast<uint64_t>(c.words) * sizeof(int32_t);
    if (c.words <= INT32_MAX && bytes <= SIZE_MAX) {
      EXPECT_EQ(g_calls, 1) << c.amount;
      EXPECT_EQ(g_last_bytes, bytes) << c.amount;
    } else {
      EXPECT_EQ(g_calls, 0) << c.amount;
    }
    EXPECT_EQ(st.BOTTOM, bottom);
    EXPECT_EQ(st.SIZE, 1000);
    g_budget = -1;
    DESTROYSTACK(st);
  }
}

TEST_F(StackRecord, FailedCreateClaimsNoCapacity) {
  STACK st;
  g_budget = 0;
  testing::internal::CaptureStdout();
  CREATESTACK(st);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(st.BOTTOM, nullptr);
  EXPECT_EQ(st.POS, nullptr);
  // A failed create leaves size 0, unlike the -1 of a destroyed record. Growth from there works: 0
  // + 0 + 5 gives room for exactly five words.
  EXPECT_EQ(st.SIZE, 0);
  g_budget = -1;
  EXPECT_EQ(CHECKOVERFLOW(st, 5), -1);
  EXPECT_EQ(st.SIZE, 5);
  for (int32_t i = 0; i < 5; ++i) push(st, i);
  DESTROYSTACK(st);
}

// The size is -1 after a destroy and has to count as 0 in the growth sum; taken as it stands, an
// amount of 3 would yield 2 words and the pushes below would run past the block.
TEST_F(StackRecord, DestroyedStackGrowsFromNothingWithRoomForTheAmount) {
  for (int32_t amount : {3, 1}) {  // 1: a block of a single word
    STACK st;
    CREATESTACK(st);
    DESTROYSTACK(st);
    EXPECT_EQ(CHECKOVERFLOW(st, amount), -1) << amount;
    EXPECT_EQ(st.SIZE, amount) << "nothing to grow by half: just the amount";
    for (int32_t i = 0; i < amount; ++i) push(st, i);
    EXPECT_EQ(st.BOTTOM[amount - 1], amount - 1);
    DESTROYSTACK(st);
  }
}

// The limit is the current depth, not the capacity: 4 lies well within the 1000 words but is
// refused with three on the stack, since the slots above hold nothing that was pushed.
TEST_F(StackRecord, SetPositionTruncatesButNeverGrows) {
  STACK st;
  CREATESTACK(st);
  for (int32_t i = 0; i < 3; ++i) push(st, i);
  for (int32_t bad : {4, -1, INT32_MIN}) {
    testing::internal::CaptureStdout();
    SETSTACKPOSITION(st, bad);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("(BUG)"), std::string::npos) << out;
    EXPECT_NE(out.find("SETSTACKPOSITION: invalid, " + std::to_string(bad)), std::string::npos)
        << out;
    EXPECT_EQ(depth(st), 3);
  }
  testing::internal::CaptureStdout();
  SETSTACKPOSITION(st, 3);  // where it stands: no error
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(depth(st), 3);
  SETSTACKPOSITION(st, 1);
  EXPECT_EQ(depth(st), 1);
  SETSTACKPOSITION(st, 0);
  EXPECT_EQ(st.POS, st.BOTTOM);
  DESTROYSTACK(st);
}

}  // namespace
}  // namespace pk
