// Index-ranged arrays: arrays that carry their own lower and upper index.
//
// Unallocated arrays have the bounds 0 .. -1 and no elements. The library
// uses the bounds -1 .. -1 (one element at index -1) to mean "empty". Element
// access is bounds-checked and an index out of range is run-time error 6,
// which ends the process like every run-time error; the report names the
// line and function of the code that indexed.
//
// Thread safety: an array belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "pelikram/runtime/rt_error.h"

namespace pk {

// An index together with the place in the caller's code that uses it: an
// index out of range then names the caller's line and function, not this
// header's. Built implicitly from any integer.
struct RIndex {
  RIndex(int64_t i, SourceLoc where = SourceLoc::current()) : value(i), loc(where) {}
  int64_t value;
  SourceLoc loc;
};

template <class T>
class RArray {
 public:
  RArray() = default;
  RArray(int lb, int ub) { redim(lb, ub); }
  RArray(int lb, std::initializer_list<T> items) : lb_(lb), items_(items) {}

  // The bounds (lb 0, ub -1 while unallocated), the element count, and
  // whether there are any elements.
  int lb() const { return lb_; }
  int ub() const { return static_cast<int>(lb_ + static_cast<int64_t>(items_.size()) - 1); }
  int len() const { return static_cast<int>(items_.size()); }
  bool allocated() const { return !items_.empty(); }

  // Bounds-checked element access: an index outside lb .. ub is run-time
  // error 6.
  T& at(int i, SourceLoc loc = SourceLoc::current()) {
    if (i < lb_ || i > ub()) rt_raise(RTERR_OUT_OF_BOUNDS, loc);
    return items_[static_cast<size_t>(i - lb_)];
  }
  const T& at(int i, SourceLoc loc = SourceLoc::current()) const {
    if (i < lb_ || i > ub()) rt_raise(RTERR_OUT_OF_BOUNDS, loc);
    return items_[static_cast<size_t>(i - lb_)];
  }
  T& operator[](RIndex i) { return items_[checked(i)]; }
  const T& operator[](RIndex i) const { return items_[checked(i)]; }

  // The elements in order (lb first); null while unallocated.
  T* data() { return items_.data(); }
  const T* data() const { return items_.data(); }

  // New bounds, every element default-initialised. ub < lb leaves the array
  // unallocated (0 .. -1).
  void redim(int lb, int ub) {
    items_.clear();
    if (ub < lb) {
      lb_ = 0;
      return;
    }
    lb_ = lb;
    items_.resize(static_cast<size_t>(static_cast<int64_t>(ub) - lb + 1));
  }

  // New upper bound keeping the lower bound and the elements that still fit.
  // An unallocated array takes `lb` as its lower bound.
  void redim_preserve(int lb, int ub) {
    if (!allocated()) lb_ = lb;
    if (ub < lb_) {
      erase();
      return;
    }
    items_.resize(static_cast<size_t>(static_cast<int64_t>(ub) - lb_ + 1));
  }
  void redim_preserve(int ub) { redim_preserve(lb_, ub); }

  // Back to the unallocated state 0 .. -1.
  void erase() {
    items_.clear();
    lb_ = 0;
  }

  // Mutable access to the storage for helpers that move whole ranges.
  std::vector<T>& items() { return items_; }
  const std::vector<T>& items() const { return items_; }

  friend bool operator==(const RArray& a, const RArray& b) {
    return a.lb_ == b.lb_ && a.items_ == b.items_;
  }

 private:
  size_t checked(const RIndex& i) const {
    if (i.value < lb_ || i.value > ub()) rt_raise(RTERR_OUT_OF_BOUNDS, i.loc);
    return static_cast<size_t>(i.value - lb_);
  }
  int lb_ = 0;
  std::vector<T> items_;
};

}  // namespace pk
