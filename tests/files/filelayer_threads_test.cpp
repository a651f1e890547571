// OPENFILE and the close paths used from several threads at once: every
// read must come from the right file, and the table must end up empty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/runtime/rt_file.h"
#include "support/temp_dir.h"

using namespace pk;

namespace {

// Several threads open, read and close a small set of shared files at random, so that reuse of
// kept files, double opens and sweeps overlap. Workers only count failures in atomics; the main
// thread checks the totals and the table after joining them.
std::atomic<int> g_reports{0};
void count_report(ErrorLevel, const char*) { ++g_reports; }

TEST(FileLayerThreads, OpenLazyCloseAndReopenFromManyThreads) {
  pk_test::TempDir dir;
  constexpr int kFiles = 6, kThreads = 4, kRounds = 1500;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back(dir.file("f" + std::to_string(i)));
    // Each file repeats one letter, 'a' for the first and 'c' for the third, so a byte from any
    // position tells which file was really read.
    pk_test::write_file(names.back(), std::string(16, static_cast<char>('a' + i)));
  }
  set_debug_hook(count_report);  // "Opening twice" reports are expected here
  std::atomic<int> wrong{0}, failed{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int r = 0; r < kRounds; ++r) {
      int which = static_cast<int>(rng() % kFiles);
      int fnum;
      if (OPENFILE(names[which], FOR_BINARY | ACCESS_READ, fnum) != 0) {
        ++failed;
        continue;
      }
      char b = 0;
      if (rt_file_get(fnum, 1 + rng() % 16, &b, 1) != 0 || b != 'a' + which) ++wrong;
      switch (rng() % 3) {
        case 0: rt_file_close(fnum); break;
        case 1: lazyclose(fnum); break;
        // The sweep also closes files that other threads have just put aside, racing with their
        // reopening.
        default: lazyclose(fnum); close_lazy_files(); break;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, 1000u + t);
  for (auto& t : threads) t.join();
  set_debug_hook(nullptr);
  // Files left by the second case are still open and would fail the table check below.
  close_lazy_files();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(num_lazy_files(), 0);
  for (int n = 1; n <= RT_FILE_MAX; ++n) {
    FileInfo info;
    EXPECT_FALSE(get_fileinfo(n, &info)) << "entry left for file " << n;
    EXPECT_EQ(rt_file_slot(n), nullptr) << "file " << n << " left open";
  }
}

// A debug hook that waits for another thread's file operation: it must not
// wait forever, as it would were the report made under the I/O lock. Only
// the first two reports wait (the missing file's, then the first "too many
// open files"): a thread start is slow under an emulator, and the generous
// limit is for a loaded machine.
std::atomic<int> g_blocked_reports{0};
void report_waiting_for_io(ErrorLevel, const char*) {
  if (++g_reports > 2) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> io_done = done->get_future();
  std::thread([done] {
    RtIoLock lock(rt_io_mutex());
    done->set_value();
  }).detach();
  // The thread owns what it uses: left waiting, it ends once the lock is free.
  if (io_done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) ++g_blocked_reports;
}

TEST(FileLayerThreads, FailedOpensAreReportedWithTheIoLockLetGo) {
  pk_test::TempDir dir;
  const std::string f = dir.file("f");
  pk_test::write_file(f, "x");
  g_reports = 0;
  g_blocked_reports = 0;
  set_debug_hook(report_waiting_for_io);
  int fnum = 0;
  EXPECT_EQ(OPENFILE(dir.file("missing"), FOR_BINARY | ACCESS_READ | OR_ERROR, fnum), 2);
  const int missing_reports = g_reports.load();
  std::vector<int> fnums;
  while (OPENFILE(f, FOR_BINARY | ACCESS_READ, fnum) == 0) fnums.push_back(fnum);
  set_debug_hook(nullptr);
  for (int n : fnums) rt_file_close(n);
  EXPECT_EQ(missing_reports, 1);
  EXPECT_GT(g_reports.load(), missing_reports);  // "too many open files" among the others
  EXPECT_EQ(g_blocked_reports.load(), 0);
}

}  // namespace
