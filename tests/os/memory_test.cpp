// Memory counters: which status line stands for which figure, and the
// query's absence.
#include "pelikram/os/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelikram/os/memory_internal.h"
#include "pelikram/os/sysinfo.h"

using namespace pk;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Each figure differs from the others, so a value taken from the wrong line shows up in the test.
// VmSize, VmLck, VmExe and Threads are lines the parser has to pass over.
const char kStatus[] =
    "Name:\ttest_os\n"
    "VmPeak:\t  300000 kB\n"
    "VmSize:\t  250000 kB\n"
    "VmLck:\t       0 kB\n"
    "VmHWM:\t   20000 kB\n"
    "VmRSS:\t   15000 kB\n"
    "VmData:\t   40000 kB\n"
    "VmStk:\t     132 kB\n"
    "VmExe:\t     100 kB\n"
    "VmPTE:\t      88 kB\n"
    "Threads:\t1\n";

TEST(MemoryCounters, StatusLinesGiveTheFigures) {
  ProcessMemoryCounters c;
  ASSERT_TRUE(parse_memory_status(kStatus, &c));
  EXPECT_EQ(c.working_set, 15000u * 1024);
  EXPECT_EQ(c.peak_working_set, 20000u * 1024);
  // The commit figure is a sum of two lines, VmData and VmStk: 40000 + 132 = 40132 kB, or 41095168
  // bytes.
  EXPECT_EQ(c.commit, (40000u + 132u) * 1024);
  EXPECT_EQ(c.peak_commit, 300000u * 1024);
  EXPECT_EQ(c.nonpaged, 88u * 1024);
}

TEST(MemoryCounters, LinesInAnyOrderAndSpacing) {
  // The wanted lines first and last, spaces or tabs around the figures.
  const char status[] =
      "VmRSS: 9 kB\n"
      "VmHWM:\t0 kB\n"
      "VmData: \t 1\tkB\n"
      "VmStk:2kB\n"
      "VmPeak:   18446744073709551 kB\n"
      "VmPTE:\t\t7 kB";
  // The text ends without a newline, so the VmPTE line must count although nothing closes it.
  ProcessMemoryCounters c;
  ASSERT_TRUE(parse_memory_status(status, &c));
  EXPECT_EQ(c.working_set, 9u * 1024);
  // Zero is a valid figure, and a peak below the working set of 9 kB is not refused.
  EXPECT_EQ(c.peak_working_set, 0u);
  EXPECT_EQ(c.commit, 3u * 1024);
  // The product passes 64 bits, so the expected figure is what unsigned arithmetic leaves modulo
  // 2^64: 442721857769028608.
  EXPECT_EQ(c.peak_commit, 18446744073709551ull * 1024);
  EXPECT_EQ(c.nonpaged, 7u * 1024);
}

TEST(MemoryCounters, IncompleteStatusIsRefused) {
  std::string full = kStatus;
  // These strings must match kStatus byte for byte, because erase throws when find returns npos.
  for (const char* line : {"VmRSS:\t   15000 kB\n", "VmHWM:\t   20000 kB\n", "VmData:\t   40000 kB\n",
                           "VmStk:\t     132 kB\n", "VmPeak:\t  300000 kB\n", "VmPTE:\t      88 kB\n"}) {
    std::string text = full;
    text.erase(text.find(line), std::string(line).size());
    ProcessMemoryCounters c;
    EXPECT_FALSE(parse_memory_status(text, &c)) << "without " << line;
  }
  // The colon and the slash are the ASCII neighbours of the digits 9 and 0, which catches a digit
  // check that is off by one. The row of nines does not fit in 64 bits.
  const char* malformed[] = {"VmRSS:\t   x kB\n", "VmRSS:\t   15000 MB\n", "VmRSS:\n",
                             "VmRSS:\t99999999999999999999999 kB\n", "VmRSS:\t-5 kB\n",
                             "VmRSS:\t:5 kB\n", "VmRSS:\t/5 kB\n", "VmRSS: kB\n"};
  for (const char* bad : malformed) {
    std::string text = full;
    std::string line = "VmRSS:\t   15000 kB\n";
    text.replace(text.find(line), line.size(), bad);
    ProcessMemoryCounters c;
    EXPECT_FALSE(parse_memory_status(text, &c)) << bad;
  }
  // A name that only ends like a wanted one does not count.
  std::string text = full;
  text.replace(text.find("VmRSS:"), 6, "XVmRSS:");
  ProcessMemoryCounters c;
  EXPECT_FALSE(parse_memory_status(text, &c));
}

TEST(MemoryCounters, OfThisProcess) {
  os_init();
  ProcessMemoryCounters before;
  ASSERT_TRUE(read_process_memory_counters(&before));
  EXPECT_GT(before.working_set, 0u);
  EXPECT_GE(before.peak_working_set, before.working_set);
  EXPECT_GE(before.peak_commit, before.commit);
  // 32 MiB more of touched private memory shows in the commit figure.
  std::vector<char> block(32 << 20, 1);
  uint64_t grown = memory_usage();
  // memory_usage is compared with the commit figure. Asking for 30 of the 32 MiB leaves 2 MiB of
  // slack for other changes in the process.
  EXPECT_GE(grown, before.commit + (30u << 20));
  std::string line = memory_usage_string();
  EXPECT_EQ(line.rfind("workingset=", 0), 0u) << line;
  for (const char* part : {" peak workingset=", " commit=", " peak commit=", " nonpaged="})
    EXPECT_NE(line.find(part), std::string::npos) << line;
  // Reading the block here keeps it in use until after the measurements.
  EXPECT_EQ(block[12345], 1);
}

}  // namespace
