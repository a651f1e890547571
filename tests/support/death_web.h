// The web build's death tests: GoogleTest has none for wasm (a test
// program there cannot fork a child to die in), so every test of a death,
// an exit or an abort is reported as skipped under node, and the rest of
// the suite runs. Force-included into the web build's test programs
// (cmake/Web.cmake); the statement and its expectations still compile, so
// the code they name stays checked, but never run.
#pragma once

#include <gtest/gtest.h>

namespace testing {

// Stand-ins for the exit predicates, which this GoogleTest leaves out.
class ExitedWithCode {
 public:
  explicit ExitedWithCode(int) {}
  bool operator()(int) const { return false; }
};
class KilledBySignal {
 public:
  explicit KilledBySignal(int) {}
  bool operator()(int) const { return false; }
};

}  // namespace testing

namespace pk_test {
template <typename... T>
void compiled_only(const T&...) {}
}  // namespace pk_test

// Takes a message with << as the death-test macros do.
#define PK_WEB_NO_DEATH_TEST(statement, ...)  \
  GTEST_AMBIGUOUS_ELSE_BLOCKER_               \
  if (false) {                                \
    statement;                                \
    ::pk_test::compiled_only(__VA_ARGS__);    \
  } else                                      \
    GTEST_SKIP() << "death tests do not run in the web build: "

#undef EXPECT_DEATH
#undef ASSERT_DEATH
#undef EXPECT_DEATH_IF_SUPPORTED
#undef ASSERT_DEATH_IF_SUPPORTED
#define EXPECT_EXIT(statement, predicate, regex) PK_WEB_NO_DEATH_TEST(statement, predicate, regex)
#define ASSERT_EXIT(statement, predicate, regex) PK_WEB_NO_DEATH_TEST(statement, predicate, regex)
#define EXPECT_DEATH(statement, regex) PK_WEB_NO_DEATH_TEST(statement, regex)
#define ASSERT_DEATH(statement, regex) PK_WEB_NO_DEATH_TEST(statement, regex)
#define EXPECT_DEATH_IF_SUPPORTED(statement, regex) PK_WEB_NO_DEATH_TEST(statement, regex)
#define ASSERT_DEATH_IF_SUPPORTED(statement, regex) PK_WEB_NO_DEATH_TEST(statement, regex)
