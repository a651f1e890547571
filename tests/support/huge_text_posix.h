// A zero-terminated text of gigabytes for a few megabytes of memory: one
// small file of a repeated pattern, mapped again and again side by side.
// It lets a test reach the limits of 32-bit counts without allocating them.
#pragma once

#include <cstddef>
#include <string>

namespace pk_test {

class HugeText {
 public:
  // SIZE bytes of PATTERN repeated (its length a power of two up to 4096),
  // then a zero; the file is made in DIR. ok() is false when the address
  // space or the file cannot be had (a 32-bit system).
  HugeText(size_t size, const std::string& pattern, const std::string& dir);
  ~HugeText();
  HugeText(const HugeText&) = delete;
  HugeText& operator=(const HugeText&) = delete;

  bool ok() const { return base_ != nullptr; }
  const char* c_str() const { return base_; }
  size_t size() const { return size_; }

 private:
  char* base_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

}  // namespace pk_test
