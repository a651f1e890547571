// A small fixed-seed generator for benchmark inputs: every run makes the
// same bytes, whatever the library's own generator does.
#pragma once

#include <cstdint>

namespace bench {

class SeededRandom {
 public:
  explicit SeededRandom(uint32_t seed) : s_(seed) {}
  // A number in 0 .. n-1.
  uint32_t next(uint32_t n) {
    s_ = s_ * 1664525u + 1013904223u;
    return (s_ >> 8) % n;
  }

 private:
  uint32_t s_;
};

}  // namespace bench
