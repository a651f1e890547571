// The block-reading window under the archive walkers.
#include "pelikram/lumps/archive_reader_internal.h"

#include <algorithm>

#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {
constexpr size_t kFirstFill = 4096;
constexpr size_t kMaxFill = 65536;
}  // namespace

ArchiveReader::ArchiveReader(int fnum, int64_t length)
    : fnum_(fnum), length_(length), buf_(kMaxFill), next_fill_(kFirstFill) {}

uint8_t ArchiveReader::slow_byte() {
  if (pos_ < 0 || pos_ >= length_) {
    ++pos_;
    return 0;
  }
  // Reading on right after the block doubles the next block; a jump starts
  // small again.
  bool sequential = buf_len_ > 0 && pos_ == buf_start_ + static_cast<int64_t>(buf_len_);
  next_fill_ = sequential ? std::min(next_fill_ * 2, kMaxFill) : kFirstFill;
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(next_fill_), length_ - pos_));
  size_t got = 0;
  file_get(fnum_, pos_ + 1, buf_.data(), want, &got);
  buf_start_ = pos_;
  buf_len_ = got;
  if (got == 0) {  // the file shrank under us: it reads as zeros, like the end
    ++pos_;
    return 0;
  }
  ++pos_;
  return buf_[0];
}

int32_t ArchiveReader::size_field() {
  uint8_t b0 = byte(), b1 = byte(), b2 = byte(), b3 = byte();
  return lump_size_from_bytes(b0, b1, b2, b3);
}

void ArchiveReader::sync_file() const { file_seek(fnum_, pos_ + 1); }

}  // namespace pk
