// The file-system services' rules that are the same on every system: the
// wildcard matching of the directory search.
#include <gtest/gtest.h>

#include "pelikram/os/fs.h"

using namespace pk;

namespace {

TEST(Wildcards, MatchLikeTheDirectorySearch) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"song.qmu", "*.*", true},     {"README", "*.*", true},     {"README", "", true},
      {"song.qmu", "*.QMU", true},   {"SONG.QMU", "song.qmu", true}, {"song.qmu", "*.mid", false},
      {"a.b.c", "*.c", true},        {"a.b.c", "a*c", true},      {"ac", "a*c", true},
      {"abc", "a?c", true},          {"ac", "a?c", false},        {"abcd", "a?c", false},
      {"x.bin", "?.bin", true},      {".bin", "*.bin", true},     {"bin", "*.bin", false},
      {"aaab", "*a*b", true},        {"aaab", "*a*c", false},     {"mississippi", "*sip*", true},
      {"name", "*", true},           {"name", "name*", true},     {"name", "nam", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

}  // namespace
