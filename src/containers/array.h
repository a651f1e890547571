// Typed dynamic arrays: one growable, contiguous array for every element type.
//
// A handle (array_t) points straight at element 0, so callers index it like a
// plain pointer to their element type; the bookkeeping lives in a hidden
// header just before element 0. How elements are built, copied, destroyed,
// compared, hashed and printed comes from the element type's typetable.
// Operations that may move the storage take the handle by reference and
// store the new one; a null handle means "no array", which is not the same as
// an array of length 0. Misuse of a handle is fatal, a bad index or slice is
// reported and ignored.
//
// Elements move between slots and blocks as raw bytes. A type whose objects
// cannot be moved that way (std::string keeps a pointer into itself) names a
// `relocate` hook, and every move of its elements goes through it instead.
//
// Booleans answered here are -1 (true) and 0 (false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace pk {

using array_t = void*;

enum PassConvention : int { PASS_BYVAL = 0, PASS_BYREF = 1, PASS_ZSTRING = 2 };

using FnCtor = void (*)(void* element);
using FnCopyCtor = void (*)(void* dest, const void* src);
using FnDtor = void (*)(void* element);
using FnCopy = void* (*)(const void* value);
using FnDelete = void (*)(void* copy);
using FnCompare = int (*)(const void* a, const void* b);
using FnHash = uint32_t (*)(const void* value);
using FnStr = std::string (*)(const void* value);
// Moves the object at `src` into the raw slot `dest`; `src` is raw afterwards.
using FnRelocate = void (*)(void* dest, void* src);

// The element type descriptor. Every hook may be null (see the field notes).
struct typetable {
  uint32_t element_len;    // bytes per element, never 0
  PassConvention passtype;  // always PASS_BYVAL; nothing consults it
  FnCtor ctor;              // null: the slot is zero-filled
  FnCopyCtor copyctor;      // null: byte copy
  FnDtor dtor;              // null: nothing to do
  FnCopy copy;              // separately allocated copy (hash tables)
  FnDelete _delete;         // frees what `copy` made
  FnCompare comp;           // three-way order
  FnCompare inequal;        // 0 when equal; cheaper than comp
  FnHash hash;
  FnStr tostr;
  const char* name;         // used in messages
  FnRelocate relocate = nullptr;  // null: elements move as raw bytes
};
using TYPETABLE = typetable;

// The hidden header, ending right before element 0. The block starts
// kArrayPrefix bytes before element 0; bytes before the header are reserved.
struct array_header {
  const typetable* typetbl;
  uint32_t len : 31;
  uint32_t temp : 1;
  int32_t allocated;
};
constexpr int kArrayPrefix = 16;
static_assert(sizeof(array_header) <= kArrayPrefix);
static_assert(offsetof(array_header, allocated) == sizeof(const typetable*) + sizeof(uint32_t),
              "len and temp share the 32-bit word after the type pointer");

inline array_header* array_header_of(array_t array) {
  return reinterpret_cast<array_header*>(array) - 1;
}

// Block operations that carry all allocation.
array_t mem_alloc(const typetable& tbl, int32_t len, int32_t alloc);
array_t mem_resize(array_t array, int32_t len);

void array_new(array_t& array, int32_t len, int32_t reserve, const typetable& tbl);
void array_free(array_t& array);
void array_resize(array_t& array, int32_t len);
void* array_expand(array_t& array, int32_t amount = 1);
void array_shrink(array_t& array, int32_t amount = 1);
array_t array_append(array_t& array, const void* value);
array_t array_insert(array_t& array, int32_t pos, const void* value);
array_t array_delete_slice(array_t& array, int32_t from, int32_t to);
int32_t array_remove(array_t& array, const void* value);
int32_t array_find(array_t array, const void* value);
void* array_index(array_t array, int32_t n);
void* array_end(array_t array);
// The number of elements; 0 for a null handle.
inline int32_t array_length(array_t array) {
  return array ? static_cast<int32_t>(array_header_of(array)->len) : 0;
}
const typetable* array_type(array_t array);
array_t array_temp(array_t array);
int32_t array_is_temp(array_t array);
int32_t array_equal(array_t a, array_t b);
int32_t array_inequal(const array_t& a, const array_t& b);
array_t array_sort(array_t array, FnCompare compare = nullptr);
array_t array_reverse(array_t& array);
array_t array_extend(array_t& dest, array_t& src);
array_t array_extend_d(array_t& dest, array_t& src);
void array_assign(array_t& dest, array_t& src);
void array_assign_d(array_t& dest, array_t& src);
int32_t array_heappush(array_t& array, const void* value, FnCompare compare = nullptr);
void array_heappop(array_t& array, FnCompare compare = nullptr);

// Typed handles: the same operations on a T* variable, which is written back
// when the storage moved.
namespace detail {
template <class T>
class HandleRef {
 public:
  explicit HandleRef(T*& typed) : typed_(typed), raw_(typed) {}
  ~HandleRef() { typed_ = static_cast<T*>(raw_); }
  HandleRef(const HandleRef&) = delete;
  HandleRef& operator=(const HandleRef&) = delete;
  operator array_t&() { return raw_; }
  T* get() const { return static_cast<T*>(raw_); }

 private:
  T*& typed_;
  array_t raw_;
};
template <class T>
concept Typed = !std::is_void_v<T>;
}  // namespace detail

template <detail::Typed T>
void array_new(T*& array, int32_t len, int32_t reserve, const typetable& tbl) {
  detail::HandleRef<T> h(array);
  array_new(h, len, reserve, tbl);
}
template <detail::Typed T>
void array_free(T*& array) {
  detail::HandleRef<T> h(array);
  array_free(h);
}
template <detail::Typed T>
void array_resize(T*& array, int32_t len) {
  detail::HandleRef<T> h(array);
  array_resize(h, len);
}
template <detail::Typed T>
T* array_expand(T*& array, int32_t amount = 1) {
  detail::HandleRef<T> h(array);
  return static_cast<T*>(array_expand(h, amount));
}
template <detail::Typed T>
void array_shrink(T*& array, int32_t amount = 1) {
  detail::HandleRef<T> h(array);
  array_shrink(h, amount);
}
template <detail::Typed T>
T* array_append(T*& array, const void* value) {
  // Inline for the common case: room left, no reallocation under the
  // capacity policy, elements of the handle's own size that a byte copy
  // copies. Everything else takes the full path.
  if (array) [[likely]] {
    array_header* hdr = array_header_of(array);
    const uint32_t len = hdr->len;
    const uint32_t allocated = static_cast<uint32_t>(hdr->allocated);
    const typetable* tbl = hdr->typetbl;
    // (len < allocated <= INT32_MAX: len + 2 cannot overflow here.)
    if (len < allocated && len + 2 >= allocated / 4 && tbl->element_len == sizeof(T) &&
        !tbl->copyctor) [[likely]] {
      memcpy(static_cast<void*>(array + len), value, sizeof(T));
      // len + 1 fits 31 bits, so one add to the word that holds the length
      // leaves the flag beside it alone; cheaper than a bit-field store.
      uint32_t word;
      char* at = reinterpret_cast<char*>(hdr) + sizeof hdr->typetbl;
      memcpy(&word, at, sizeof word);
      word += 1;
      memcpy(at, &word, sizeof word);
      return array;
    }
  }
  detail::HandleRef<T> h(array);
  return static_cast<T*>(array_append(h, value));
}
template <detail::Typed T>
T* array_insert(T*& array, int32_t pos, const void* value) {
  detail::HandleRef<T> h(array);
  return static_cast<T*>(array_insert(h, pos, value));
}
template <detail::Typed T>
T* array_delete_slice(T*& array, int32_t from, int32_t to) {
  detail::HandleRef<T> h(array);
  return static_cast<T*>(array_delete_slice(h, from, to));
}
template <detail::Typed T>
int32_t array_remove(T*& array, const void* value) {
  detail::HandleRef<T> h(array);
  return array_remove(h, value);
}
template <detail::Typed T>
T* array_reverse(T*& array) {
  detail::HandleRef<T> h(array);
  return static_cast<T*>(array_reverse(h));
}
template <detail::Typed T>
T* array_extend(T*& dest, T*& src) {
  detail::HandleRef<T> d(dest);
  detail::HandleRef<T> s(src);
  return static_cast<T*>(array_extend(d, s));
}
template <detail::Typed T>
T* array_extend_d(T*& dest, T*& src) {
  detail::HandleRef<T> d(dest);
  detail::HandleRef<T> s(src);
  return static_cast<T*>(array_extend_d(d, s));
}
template <detail::Typed T>
void array_assign(T*& dest, T*& src) {
  detail::HandleRef<T> d(dest);
  detail::HandleRef<T> s(src);
  array_assign(d, s);
}
template <detail::Typed T>
void array_assign_d(T*& dest, T*& src) {
  detail::HandleRef<T> d(dest);
  detail::HandleRef<T> s(src);
  array_assign_d(d, s);
}
template <detail::Typed T>
int32_t array_heappush(T*& array, const void* value, FnCompare compare = nullptr) {
  detail::HandleRef<T> h(array);
  return array_heappush(h, value, compare);
}
template <detail::Typed T>
void array_heappop(T*& array, FnCompare compare = nullptr) {
  detail::HandleRef<T> h(array);
  array_heappop(h, compare);
}

}  // namespace pk
