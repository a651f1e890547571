// Thread-local keys running out, reported with the system's error text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelikram/os/threads.h"

using namespace pk;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Allocates thread-local keys until tls_alloc_key returns TLS_NO_KEY, checks the single line this
// printed on standard output, then frees the keys and shows that allocation works again.
TEST(ThreadLocalKeys, RunningOutIsReported) {
  std::vector<uint32_t> keys;
  CaptureStdout();
  for (;;) {
    uint32_t k = tls_alloc_key();
    if (k == TLS_NO_KEY) break;
    keys.push_back(k);
    ASSERT_LT(keys.size(), 100000u) << "keys never run out";
  }
  const std::string out = GetCapturedStdout();
  const std::string prefix = "ERROR:        TlsAlloc failed: ";
  EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
  // More than the newline must follow the prefix, so a message without any error text fails.
  EXPECT_GT(out.size(), prefix.size() + 1) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  for (uint32_t k : keys) tls_free_key(k);
  uint32_t again = tls_alloc_key();
  EXPECT_NE(again, TLS_NO_KEY);
  tls_free_key(again);
}

}  // namespace
