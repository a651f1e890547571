// The block-reading window under the archive walkers.
#include "pelikram/lumps/archive_reader_internal.h"

#include <algorithm>

#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {
constexpr size_t kFirstFill = 4096;
constexpr size_t kMaxFill = 262144;
constexpr int64_t kReadThrough = 65536;
}  // namespace

ArchiveReader::ArchiveReader(int fnum, int64_t length)
    : fnum_(fnum), length_(length), buf_(kMaxFill), next_fill_(kFirstFill) {}

uint8_t ArchiveReader::slow_byte() {
  if (pos_ < 0 || pos_ >= length_ || !fill()) {
    ++pos_;  // past the end (or a file that shrank under us): zeros
    return 0;
  }
  return buf_[static_cast<size_t>(pos_++ - buf_start_)];
}

size_t ArchiveReader::peek(const uint8_t** data) {
  if (pos_ < 0 || pos_ >= length_) return 0;
  int64_t i = pos_ - buf_start_;
  if (i < 0 || i >= static_cast<int64_t>(buf_len_)) {
    if (!fill()) return 0;
    i = pos_ - buf_start_;
  }
  *data = buf_.data() + i;
  return buf_len_ - static_cast<size_t>(i);
}

bool ArchiveReader::fill() {
  // Bytes a little ahead of the block are reached by reading on: a skipped
  // lump of a few KiB costs less to read than a seek and a read. A jump
  // further ahead (or back) seeks and starts with a small block; blocks
  // double while reading goes on sequentially.
  const int64_t end = buf_start_ + static_cast<int64_t>(buf_len_);
  int64_t start = pos_;
  if (buf_len_ > 0 && pos_ >= end && pos_ - end < kReadThrough) {
    start = end;
    next_fill_ = std::min(next_fill_ * 2, kMaxFill);
  } else {
    next_fill_ = kFirstFill;
  }
  while (true) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(next_fill_), length_ - start));
    size_t got = 0;
    file_get(fnum_, start + 1, buf_.data(), want, &got);
    buf_start_ = start;
    buf_len_ = got;
    if (got == 0) return false;
    if (pos_ < start + static_cast<int64_t>(got)) return true;
    start += static_cast<int64_t>(got);
    next_fill_ = std::min(next_fill_ * 2, kMaxFill);
  }
}

int32_t ArchiveReader::size_field() {
  uint8_t b0 = byte(), b1 = byte(), b2 = byte(), b3 = byte();
  return lump_size_from_bytes(b0, b1, b2, b3);
}

void ArchiveReader::sync_file() const { file_seek(fnum_, pos_ + 1); }

}  // namespace pk
