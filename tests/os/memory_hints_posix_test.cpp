// The huge-page hint on POSIX: the kernel marks exactly the whole huge
// pages inside the buffer (the "hg" flag of its mappings in
// /proc/self/smaps), nothing before or after them.
#include "pelikram/os/memory_hints.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pelikram/os/textfile.h"

using namespace pk;

namespace {

// The parts of [from, to) that the kernel has marked for huge pages.
std::vector<std::pair<uintptr_t, uintptr_t>> hinted_parts(uintptr_t from, uintptr_t to) {
  std::vector<std::pair<uintptr_t, uintptr_t>> parts;
  std::istringstream smaps(os_read_text_file("/proc/self/smaps"));
  std::string line;
  uintptr_t start = 0, end = 0;
  while (std::getline(smaps, line)) {
    unsigned long long a, b;
    if (sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2 && line.find(':') > line.find(' ')) {
      start = static_cast<uintptr_t>(a);
      end = static_cast<uintptr_t>(b);
    } else if (line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" hg ") != std::string::npos &&
               end > from && start < to) {
      parts.push_back({std::max(start, from), std::min(end, to)});
    }
  }
  return parts;
}

TEST(MemoryHints, WholeHugePagesInsideTheBufferOnly) {
#ifndef MADV_HUGEPAGE
  GTEST_SKIP() << "no huge pages here";
#else
  if (os_read_text_file("/sys/kernel/mm/transparent_hugepage/enabled").empty())
    GTEST_SKIP() << "no transparent huge pages";
  constexpr uintptr_t kHuge = 2u << 20;
  const size_t len = 16u << 20;
  void* map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const uintptr_t base = reinterpret_cast<uintptr_t>(map);
  const uintptr_t first = (base + kHuge - 1) & ~(kHuge - 1);  // the first boundary inside
  struct Case {
    uintptr_t at;
    size_t size;
    uintptr_t from, to;  // what is hinted; from == to: nothing
  } cases[] = {
      // Starting 4 KiB before a boundary, ending 12345 bytes past another.
      {first + kHuge - 4096, 2 * kHuge + 4096 + 12345, first + kHuge, first + 3 * kHuge},
      // Exactly one huge page.
      {first, kHuge, first, first + kHuge},
      // One byte short at either end: none.
      {first + 1, kHuge, 0, 0},
      {first, kHuge - 1, 0, 0},
      // Two whole pages and a bit more at both ends.
      {first + kHuge - 1, 2 * kHuge + 2, first + kHuge, first + 3 * kHuge},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.at + c.size, base + len);
    ASSERT_EQ(madvise(map, len, MADV_NOHUGEPAGE), 0);
    os_hint_bulk_buffer(reinterpret_cast<void*>(c.at), c.size);
    std::vector<std::pair<uintptr_t, uintptr_t>> want;
    if (c.to > c.from) want.push_back({c.from, c.to});
    EXPECT_EQ(hinted_parts(base, base + len), want)
        << std::hex << "buffer at +" << c.at - base << ", " << c.size << " bytes";
  }
  munmap(map, len);
#endif
}

}  // namespace
