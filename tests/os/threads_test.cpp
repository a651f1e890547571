// The main-thread test and thread-local keys, across real threads.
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

// Checks the main-thread test and thread-local keys with real threads. os_init records the calling
// thread as the main one, so it must run before on_main_thread is asked. Each key holds a separate
// value per thread, null until that thread sets it.
TEST(MainThread, OnlyTheThreadThatRanTheStartUp) {
  os_init();
  EXPECT_EQ(MAIN_THREAD_ID, os_current_thread_id());
  EXPECT_EQ(on_main_thread(), YES);
  // Starts at 1 so that the NO found later must come from the thread.
  std::atomic<int32_t> elsewhere{1};
  std::atomic<uint32_t> other_id{0};
  std::thread t([&] {
    elsewhere = on_main_thread();
    other_id = os_current_thread_id();
  });
  t.join();
  EXPECT_EQ(elsewhere.load(), NO);
  EXPECT_NE(other_id.load(), MAIN_THREAD_ID);
  EXPECT_NE(other_id.load(), 0u);
}

TEST(ThreadLocalKeys, EachThreadSeesItsOwnValue) {
  uint32_t key = tls_alloc_key();
  ASSERT_NE(key, TLS_NO_KEY);
  EXPECT_EQ(tls_get(key), nullptr);
  int mine = 0;
  tls_set(key, &mine);
  constexpr int kThreads = 8;
  std::vector<int> slots(kThreads);
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      bool fresh = tls_get(key) == nullptr;  // not the main thread's value
      tls_set(key, &slots[i]);
      // Gives the other threads time to store their values; a slot shared between threads would
      // then hold another's address.
      for (int round = 0; round < 1000; ++round) std::this_thread::yield();
      // Each thread writes only its own element, so no lock is needed, and join makes the results
      // visible.
      ok[i] = fresh && tls_get(key) == &slots[i];
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(ok[i]) << "thread " << i;
  EXPECT_EQ(tls_get(key), &mine);
  tls_free_key(key);
}

TEST(ThreadLocalKeys, KeysAreIndependentAndInvalidOnesAreHarmless) {
  uint32_t a = tls_alloc_key(), b = tls_alloc_key();
  ASSERT_NE(a, b);
  int x = 1, y = 2;
  tls_set(a, &x);
  tls_set(b, &y);
  EXPECT_EQ(tls_get(a), &x);
  EXPECT_EQ(tls_get(b), &y);
  tls_free_key(a);
  tls_free_key(b);
  // With TLS_NO_KEY a store is dropped, a read gives null and a free does nothing.
  tls_set(TLS_NO_KEY, &x);
  EXPECT_EQ(tls_get(TLS_NO_KEY), nullptr);
  tls_free_key(TLS_NO_KEY);
}

}  // namespace
