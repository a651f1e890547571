// Whole-file locks between streams of one process: time-outs and their
// messages.
#include "pelikram/os/file_locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "pelikram/base/boolean.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct Stream {
  FILE* f;
  explicit Stream(const std::string& path, const char* mode = "r+b")
      : f(fopen(path.c_str(), mode)) {
    EXPECT_NE(f, nullptr) << path;
  }
  ~Stream() {
    if (f) fclose(f);
  }
};

TEST(FileLocks, StreamsOfOneProcessExcludeEachOther) {
  TempDir t;
  std::string path = t.file("data");
  write_file(path, "x");
  Stream a(path), b(path);
  ASSERT_EQ(lock_file_for_write(a.f, path, 0), YES);
  CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_file_for_read(b.f, path, 50), NO);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(GetCapturedStdout(), "lock_file_for_read(" + path + "): timed out\n");
  // It tries for as long as asked and gives up soon after, its naps
  // between tries being short.
  EXPECT_GE(waited, std::chrono::milliseconds(45));
  EXPECT_LT(waited, std::chrono::milliseconds(750));
  // Closing another stream of the same file leaves the lock in place.
  { Stream other(path, "rb"); }
  EXPECT_EQ(test_locked(path, NO), YES);
  // A name holding a zero byte names no file, not the one before the zero.
  EXPECT_EQ(test_locked(path + std::string(1, '\0'), YES), NO);
  EXPECT_EQ(lock_file_for_read(b.f, path, 0), NO);
  unlock_file(nullptr);  // harmless
  EXPECT_EQ(test_locked(path, NO), YES);
  unlock_file(a.f);
  EXPECT_EQ(test_locked(path, YES), NO);
  EXPECT_EQ(lock_file_for_read(b.f, path, 0), YES);
  // Shared locks do not exclude each other.
  EXPECT_EQ(lock_file_for_read(a.f, path, 0), YES);
  EXPECT_EQ(test_locked(path, NO), NO);
  EXPECT_EQ(test_locked(path, YES), YES);
}

// What a holder wrote under the lock is in the file when the next holder
// takes it, not still in the first one's stream buffer.
TEST(FileLocks, UnlockingFlushesWhatWasWrittenUnderTheLock) {
  TempDir t;
  std::string path = t.file("data");
  write_file(path, "");
  Stream writer(path, "r+b");
  ASSERT_EQ(lock_file_for_write(writer.f, path, 0), YES);
  fputs("written under the lock", writer.f);
  unlock_file(writer.f);
  Stream reader(path, "rb");
  ASSERT_EQ(lock_file_for_read(reader.f, path, 0), YES);
  char buf[64] = {};
  EXPECT_EQ(std::string(buf, fread(buf, 1, sizeof buf, reader.f)), "written under the lock");
  unlock_file(reader.f);
}

}  // namespace
