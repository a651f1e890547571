// Bridges between strings and C strings.
#include "pelikram/text/cstring_glue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace pk {
namespace {

// Checks the conversions between std::string and C strings, mainly at their edges: null pointers,
// empty text, embedded zero bytes and who owns the memory. The formatting and fbstring helpers are
// tested here too.
TEST(CStringGlue, ViewOfStringNeverNull) {
  std::string empty;
  const char* view = CSTRING(empty);
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view, "");
  EXPECT_EQ(CSTRING(std::string()), view);  // one shared empty C string
  std::string s = "abc";
  EXPECT_EQ(CSTRING(s), s.data());
}

TEST(CStringGlue, CopyZstringIsIndependentHeapCopy) {
  char source[] = "hello";
  char* copy = COPY_ZSTRING(source);
  ASSERT_NE(copy, nullptr);
  // Changing the source afterwards shows that the copy shares no memory with it.
  source[0] = 'J';
  EXPECT_STREQ(copy, "hello");
  free(copy);
  EXPECT_EQ(COPY_ZSTRING(nullptr), nullptr);
}

TEST(CStringGlue, BlobKeepsZeroBytes) {
  const char blob[] = {'a', 0, 'b', 0};
  EXPECT_EQ(BLOB_TO_STRING(blob, 4), std::string(blob, 4));
  EXPECT_EQ(BLOB_TO_STRING(blob, 1), std::string(blob, 1));
  EXPECT_EQ(BLOB_TO_STRING(blob, 0), "");
  EXPECT_EQ(BLOB_TO_STRING(blob, -3), "");
  EXPECT_EQ(BLOB_TO_STRING(nullptr, 5), "");
}

TEST(CStringGlue, StrprintfMeasuresExactly) {
  EXPECT_EQ(strprintf("setbit overflow: ub %d, wordnum %d", 3, -1),
            "setbit overflow: ub 3, wordnum -1");
  EXPECT_EQ(strprintf("%s", ""), "");
  std::string long_text(5000, 'x');
  std::string out = strprintf("[%s]", long_text.c_str());
  // 5000 characters plus two brackets, so a long result must arrive uncut.
  EXPECT_EQ(out.size(), 5002u);
  EXPECT_EQ(out, "[" + long_text + "]");
  EXPECT_EQ(strprintf("%c", 0), std::string(1, '\0'));  // length is what printf says
}

TEST(CStringGlue, FbstringGlue) {
  std::string s;
  init_fbstring(&s, "abc");
  EXPECT_EQ(s, "abc");
  set_fbstring(&s, nullptr);
  EXPECT_EQ(s, "");
  set_fbstring(&s, "xyz");
  std::string copy;
  init_fbstring_copy(&copy, &s);
  EXPECT_EQ(copy, "xyz");
  init_fbstring_copy(&copy, &copy);  // copying onto itself keeps it
  EXPECT_EQ(copy, "xyz");
  std::string taken = return_fbstring(&copy);
  EXPECT_EQ(taken, "xyz");
  delete_fbstring(&s);
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(empty_fbstring()->empty());
  EXPECT_EQ(empty_fbstring(), empty_fbstring());

  // A null C string or source reads as empty; a null target is left alone.
  std::string t = "old";
  init_fbstring(&t, nullptr);
  EXPECT_EQ(t, "");
  t = "old";
  init_fbstring_copy(&t, nullptr);
  EXPECT_EQ(t, "");
  init_fbstring(nullptr, "x");
  set_fbstring(nullptr, "x");
  init_fbstring_copy(nullptr, &taken);
  delete_fbstring(nullptr);
  EXPECT_EQ(return_fbstring(nullptr), "");
  EXPECT_EQ(taken, "xyz");
}

}  // namespace
}  // namespace pk
