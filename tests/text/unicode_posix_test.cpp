// Texts at the limit of the 32-bit character count, mapped rather than
// allocated (POSIX memory mappings).
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>

#include "pelikram/text/unicode.h"
#include "support/huge_text_posix.h"
#include "support/temp_dir.h"

namespace pk {
namespace {

// The largest count the result can tell is one below the largest word. (A
// scan of 2 GiB, so the only case at the limit the suite takes the time for.)
TEST(Utf8LengthLimits, TheLargestCountIsOneBelowTheLargestWord) {
  pk_test::TempDir dir;
  pk_test::HugeText text(size_t{INT32_MAX} - 1, "a", dir.path());
  if (!text.ok()) GTEST_SKIP() << "no address space for a 2 GiB text";
  EXPECT_EQ(utf8_length(text.c_str()), INT32_MAX - 1);
}

}  // namespace
}  // namespace pk
