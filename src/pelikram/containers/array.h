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
// Booleans answered here are -1 (true) and 0 (false). Failures: misuse of a
// handle (null where an array is needed, arrays of different types, a type
// without the hook an operation needs) and a block that cannot be
// allocated are fatal reports, which end the process; a bad index or slice
// is reported at errShowBug and the operation does nothing.
//
// Thread safety: an array belongs to one thread at a time; type tables are
// constant and shared freely.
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

// Block operations that carry all allocation. mem_alloc: a new block of
// capacity `alloc` holding `len` raw (unconstructed) slots. mem_resize: the
// length set to `len` under the capacity policy (grow to len + len/2 + 3;
// shrink to len once len + 1 falls below a quarter), the handle possibly
// moved; slots are neither constructed nor destroyed. Both are fatal on
// overflow or when memory runs out.
array_t mem_alloc(const typetable& tbl, int32_t len, int32_t alloc);
array_t mem_resize(array_t array, int32_t len);

// A new array of `len` constructed elements and room for `reserve` more in
// the handle; what the handle held before is freed first. The caller owns
// the array and frees it with array_free.
void array_new(array_t& array, int32_t len, int32_t reserve, const typetable& tbl);
// Destroys the elements, frees the block and sets the handle to null; a
// null handle is left alone.
void array_free(array_t& array);
// New length: elements beyond it destroyed, new ones constructed.
void array_resize(array_t& array, int32_t len);
// `amount` new constructed elements at the end; answers the first of them.
void* array_expand(array_t& array, int32_t amount = 1);
// The last `amount` elements destroyed.
void array_shrink(array_t& array, int32_t amount = 1);
// A copy of *value (which may be an element of the same array) at the end;
// answers the handle.
array_t array_append(array_t& array, const void* value);
// A copy of *value at `pos` (0 .. length), later elements moved up.
array_t array_insert(array_t& array, int32_t pos, const void* value);
// Elements [from, to) destroyed and the gap closed.
array_t array_delete_slice(array_t& array, int32_t from, int32_t to);
// Deletes the first element equal to *value; answers its index, or -1.
int32_t array_remove(array_t& array, const void* value);
// The index of the first element equal to *value (the type's inequal, else
// comp hook), or -1.
int32_t array_find(array_t array, const void* value);
// The address of element n; null (after a report) when n is out of range.
void* array_index(array_t array, int32_t n);
// The address just past the last element; null for a null handle.
void* array_end(array_t array);
// The number of elements; 0 for a null handle.
inline int32_t array_length(array_t array) {
  return array ? static_cast<int32_t>(array_header_of(array)->len) : 0;
}
// The element type; null for a null handle.
const typetable* array_type(array_t array);
// Marks the array temporary: the next assign or extend from it takes its
// block over instead of copying. Answers the handle.
array_t array_temp(array_t array);
int32_t array_is_temp(array_t array);
// Same type, same length and equal elements (byte equality for types
// without a comparison hook).
int32_t array_equal(array_t a, array_t b);
int32_t array_inequal(const array_t& a, const array_t& b);
// Sorted in place by `compare` (default: the type's comp hook); not stable.
array_t array_sort(array_t array, FnCompare compare = nullptr);
// The elements in reverse order, in a new block (the temporary mark goes).
array_t array_reverse(array_t& array);
// Copies of src's elements appended to dest (src may be dest); a temporary
// src is taken over instead and its handle set to null.
array_t array_extend(array_t& dest, array_t& src);
// src's elements moved to the end of dest; src is freed and set to null.
array_t array_extend_d(array_t& dest, array_t& src);
// dest (freed first) becomes a copy of src, or takes over a temporary src.
// A null src is reported (errBug) and leaves dest null.
void array_assign(array_t& dest, array_t& src);
// dest (freed first) takes src's block over; src becomes null.
void array_assign_d(array_t& dest, array_t& src);
// Binary min-heap under `compare` (default: the type's comp hook): push
// answers the index where the value landed; pop removes the smallest
// element (fatal on an empty heap).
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

// The common case of an append, done inline: room left, no reallocation
// under the capacity policy, elements of the handle's own size that a byte
// copy copies. (len < allocated <= INT32_MAX, so len + 2 cannot overflow.)
template <class T>
inline bool append_fits(T* array) {
  if (!array) return false;
  const array_header* hdr = array_header_of(array);
  const uint32_t len = hdr->len;
  const uint32_t allocated = static_cast<uint32_t>(hdr->allocated);
  return len < allocated && len + 2 >= allocated / 4 && hdr->typetbl->element_len == sizeof(T) &&
         !hdr->typetbl->copyctor;
}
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
  if (!detail::append_fits<T>(array)) [[unlikely]] {
    detail::HandleRef<T> h(array);
    return static_cast<T*>(array_append(h, value));
  }
  memcpy(static_cast<void*>(array + array_header_of(array)->len), value, sizeof(T));
  // The new length fits 31 bits, so one add to the word that holds it leaves
  // the flag beside it alone; cheaper than a bit-field store.
  char* word_at = reinterpret_cast<char*>(array_header_of(array)) + sizeof(const typetable*);
  uint32_t word;
  memcpy(&word, word_at, sizeof word);
  word += 1;
  memcpy(word_at, &word, sizeof word);
  return array;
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
