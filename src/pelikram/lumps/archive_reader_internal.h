// A read window over an open archive, for the walkers of the lumped-archive
// module (extractor, lump test, indexer, salvage).
//
// The walkers look at archives a byte at a time; asking the file layer for
// each byte would cost a locked call per byte. The window reads the file in
// blocks instead and serves bytes from memory. Skipping lump data only moves
// the position: nothing is read until a byte is wanted. Blocks start small
// after a jump (a lump header is a few dozen bytes) and double while the
// walker reads on sequentially, up to 256 KiB; a skip of less than 64 KiB
// past the block reads on instead of seeking.
//
// Positions are 0-based offsets here; pos1() gives the 1-based position the
// messages show. Reading past the end of the file gives zero bytes, as the
// run-time layer does. A failed read is a run-time error (through file_get).
//
// Thread safety: one reader belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pk {

class ArchiveReader {
 public:
  // `fnum` is an open file of `length` bytes; the reader starts at 0.
  ArchiveReader(int fnum, int64_t length);

  int64_t length() const { return length_; }
  int64_t pos() const { return pos_; }
  int64_t pos1() const { return pos_ + 1; }
  bool at_end() const { return pos_ >= length_; }

  // The next byte (0 past the end); the position moves on by one.
  uint8_t byte() {
    int64_t i = pos_ - buf_start_;
    if (i >= 0 && i < static_cast<int64_t>(buf_len_)) {
      ++pos_;
      return buf_[static_cast<size_t>(i)];
    }
    return slow_byte();
  }
  // Points `data` at the bytes from the position to the end of the block
  // (reading the block first when needed) and answers their count; 0 at the
  // end of the file. The position does not move.
  size_t peek(const uint8_t** data);
  // A lump size field in the archive's mixed byte order.
  int32_t size_field();
  void seek(int64_t pos) { pos_ = pos; }
  // Forgets the block after someone else read the file past it (EXTRACT_LUMP
  // copying a lump): reading on through the data again would be waste.
  void forget() { buf_len_ = 0; }
  void skip(int64_t n) { pos_ += n; }
  // Puts the file's own position where the reader stands, for callers that
  // go on reading the file directly (EXTRACT_LUMP).
  void sync_file() const;

 private:
  uint8_t slow_byte();
  // Reads the block that holds the position; false when nothing could be read.
  bool fill();

  int fnum_;
  int64_t length_;
  int64_t pos_ = 0;
  std::vector<uint8_t> buf_;
  int64_t buf_start_ = 0;
  size_t buf_len_ = 0;
  size_t next_fill_;
};

// The size field's value from its four bytes in file order: the high 16-bit
// half first, each half little-endian.
constexpr int32_t lump_size_from_bytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return static_cast<int32_t>(static_cast<uint32_t>(b0) << 16 | static_cast<uint32_t>(b1) << 24 |
                              static_cast<uint32_t>(b2) | static_cast<uint32_t>(b3) << 8);
}

}  // namespace pk
