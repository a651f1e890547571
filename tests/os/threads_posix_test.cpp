// Thread-local keys running out, reported with the POSIX error text.
#include "pelikram/os/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/os/sysinfo.h"

using namespace pk;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Takes thread-local keys until tls_alloc_key answers TLS_NO_KEY, checks that this printed one
// error line, then frees them all and takes another to show that freed keys can be had again.
TEST(ThreadLocalKeys, RunningOutIsReported) {
  std::vector<uint32_t> keys;
  CaptureStdout();
  for (;;) {
    uint32_t k = tls_alloc_key();
    if (k == TLS_NO_KEY) break;
    keys.push_back(k);
    // Keeps the loop finite where the system sets no limit.
    ASSERT_LT(keys.size(), 100000u) << "keys never run out";
  }
  EXPECT_EQ(GetCapturedStdout(), "ERROR:        TlsAlloc failed: Resource temporarily unavailable\n");
  for (uint32_t k : keys) tls_free_key(k);
  uint32_t again = tls_alloc_key();
  EXPECT_NE(again, TLS_NO_KEY);
  tls_free_key(again);
}

}  // namespace
