// The huge text of huge_text_posix.h: one file mapped privately many times.
#include "support/huge_text_posix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace pk_test {

namespace {
constexpr size_t kPiece = size_t{1} << 20;  // a multiple of every page size
}  // namespace

HugeText::HugeText(size_t size, const std::string& pattern, const std::string& dir) {
  if (sizeof(void*) < 8 || pattern.empty() || kPiece % pattern.size() != 0) return;
  const size_t pieces = (size + 1 + kPiece - 1) / kPiece;
  std::string path = dir + "/huge_text";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  unlink(path.c_str());
  std::string piece;
  piece.reserve(kPiece);
  while (piece.size() < kPiece) piece += pattern;
  bool written = write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
  void* area = written ? mmap(nullptr, pieces * kPiece, PROT_NONE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                       : MAP_FAILED;
  if (area == MAP_FAILED) {
    close(fd);
    return;
  }
  char* base = static_cast<char*>(area);
  bool mapped = true;
  for (size_t k = 0; k < pieces && mapped; ++k) {
    // Read-only but the last, which takes the zero: a write copies only
    // the page it lands on.
    int prot = k + 1 == pieces ? PROT_READ | PROT_WRITE : PROT_READ;
    mapped = mmap(base + k * kPiece, kPiece, prot, MAP_PRIVATE | MAP_FIXED, fd, 0) != MAP_FAILED;
  }
  close(fd);  // the mappings keep the file
  if (!mapped) {
    munmap(base, pieces * kPiece);
    return;
  }
  base_ = base;
  mapped_ = pieces * kPiece;
  size_ = size;
  base_[size_] = 0;
}

HugeText::~HugeText() {
  if (base_) munmap(base_, mapped_);
}

}  // namespace pk_test
