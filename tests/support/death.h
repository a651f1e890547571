// A matcher for the output of death tests, with the POSIX extended regular
// expressions that GoogleTest uses on POSIX: its own matcher on Windows
// knows only a minimal subset (no brackets, groups or alternatives).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <string_view>

namespace pk_test {

class RegexMatcher : public testing::MatcherInterface<const std::string&> {
 public:
  explicit RegexMatcher(std::string pattern)
      : pattern_(std::move(pattern)), re_(pattern_, std::regex::extended) {}
  bool MatchAndExplain(const std::string& text, testing::MatchResultListener*) const override {
    return std::regex_search(text, re_);
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "contains regular expression \"" << pattern_ << "\"";
  }

 private:
  std::string pattern_;
  std::regex re_;
};

inline testing::Matcher<const std::string&> Regex(const std::string& pattern) {
  return testing::MakeMatcher(new RegexMatcher(pattern));
}

// TEXT as a regular expression that matches it literally (a Windows path's
// backslashes and dots, say).
inline std::string RegexLiteral(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.[]{}()*+?^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace pk_test

// EXPECT_EXIT and its kin with the output matched by Regex.
#define PK_EXPECT_EXIT(statement, predicate, regex) \
  EXPECT_EXIT(statement, predicate, ::pk_test::Regex(regex))
#define PK_ASSERT_EXIT(statement, predicate, regex) \
  ASSERT_EXIT(statement, predicate, ::pk_test::Regex(regex))
#define PK_EXPECT_DEATH(statement, regex) EXPECT_DEATH(statement, ::pk_test::Regex(regex))
#define PK_ASSERT_DEATH(statement, regex) ASSERT_DEATH(statement, ::pk_test::Regex(regex))
