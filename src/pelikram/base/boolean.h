// The library's booleans: 32-bit integers, YES = -1 (all bits set) and
// NO = 0; any non-zero value counts as true.
//
// Thread safety: constants only.
#pragma once

#include <cstdint>

namespace pk {

constexpr int32_t YES = -1;
constexpr int32_t NO = 0;

// A C++ truth value as a library boolean.
constexpr int32_t yes_no(bool b) { return b ? YES : NO; }

}  // namespace pk
