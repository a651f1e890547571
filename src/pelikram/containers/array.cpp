// Typed dynamic arrays: blocks, the growth policy and the element operations.
#include "pelikram/containers/array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"

namespace pk {

namespace {

// Keeps a typed array as one malloc block: a header with type table, length, temp flag and
// capacity, then the elements, where the array_t points. Operations find the element size and
// hooks through the header; without a construct, copy or relocate hook they work on raw bytes.
// Length changes mostly pass through mem_resize, which may move the block, so its result must be
// stored back and element addresses computed again. It neither constructs nor destroys: callers
// destroy elements before shrinking and fill the new slots after growing.
char* block_of(array_t array) { return static_cast<char*>(array) - kArrayPrefix; }
array_t array_of_block(void* block) { return static_cast<char*>(block) + kArrayPrefix; }

array_header* header(array_t array) { return array_header_of(array); }
const typetable& type_of(array_t array) { return *header(array)->typetbl; }
int32_t length(array_t array) { return static_cast<int32_t>(header(array)->len); }
size_t elen(array_t array) { return type_of(array).element_len; }

// Multiplies as size_t, so large arrays do not overflow 32 bits. The index may equal the length,
// which gives the end address.
char* elem(array_t array, int32_t i) {
  return static_cast<char*>(array) + static_cast<size_t>(i) * elen(array);
}

const char* type_name(const typetable& tbl) { return tbl.name ? tbl.name : "(unnamed)"; }

// Block bytes for `alloc` elements, or -1 when it does not fit a signed
// 32-bit size.
int64_t block_size(int64_t alloc, uint32_t element_len) {
  // Worked out in 64 bits so that the limit can be tested: 600000000 elements of 4 bytes make
  // 2400000000 bytes plus the prefix, above INT32_MAX, and answer -1.
  int64_t size = alloc * static_cast<int64_t>(element_len) + kArrayPrefix;
  return size > INT32_MAX ? -1 : size;
}

// Moves `count` elements from `src` to `dest`; the ranges may overlap and the
// destination slots that are not also source slots are raw.
void move_elements(const typetable& tbl, char* dest, char* src, int32_t count) {
  if (count <= 0 || dest == src) return;
  size_t len = tbl.element_len;
  if (!tbl.relocate) {
    memmove(dest, src, static_cast<size_t>(count) * len);
    return;
  }
  // The direction keeps a source slot from being overwritten before it has moved. Shifting slots 0
  // to 2 up by one moves 2 to 3 first, then 1 to 2, then 0 to 1; shifting down starts at the
  // lowest.
  if (dest < src) {
    for (int32_t i = 0; i < count; i++) tbl.relocate(dest + i * len, src + i * len);
  } else {
    for (int32_t i = count - 1; i >= 0; i--) tbl.relocate(dest + i * len, src + i * len);
  }
}

// Expects raw slots: it overwrites them without destroying anything. Types without a constructor
// start as zero bytes.
void construct_range(const typetable& tbl, char* first, int32_t count) {
  if (count <= 0) return;
  if (!tbl.ctor) {
    memset(first, 0, static_cast<size_t>(count) * tbl.element_len);
    return;
  }
  for (int32_t i = 0; i < count; i++) tbl.ctor(first + static_cast<size_t>(i) * tbl.element_len);
}

// Destroys elements [from, to), highest first.
void destroy_range(array_t array, int32_t from, int32_t to) {
  FnDtor dtor = type_of(array).dtor;
  if (!dtor) return;
  for (int32_t i = to - 1; i >= from; i--) dtor(elem(array, i));
}

void copy_construct(const typetable& tbl, void* dest, const void* src) {
  if (tbl.copyctor) {
    tbl.copyctor(dest, src);
    return;
  }
  // Fixed sizes let the compiler copy without calling memcpy.
  switch (tbl.element_len) {
    case 4:
      memcpy(dest, src, 4);
      break;
    case 8:
      memcpy(dest, src, 8);
      break;
    default:
      memcpy(dest, src, tbl.element_len);
  }
}

// Covers the live elements, not the spare capacity behind them. Callers ask before resizing, while
// the old addresses still mean something.
bool points_into(array_t array, const void* value) {
  const char* p = static_cast<const char*>(value);
  return p >= static_cast<const char*>(array) && p < elem(array, length(array));
}

// A real copy of one element held outside the array, for values that point
// into an array whose slots are about to move.
class ElementCopy {
 public:
  ElementCopy(const typetable& tbl, const void* value) : tbl_(tbl), bytes_(tbl.element_len) {
    copy_construct(tbl, bytes_.data(), value);
  }
  ~ElementCopy() {
    // After move_to the bytes are raw, because the element now lives in the array; destroying it
    // here as well would end it twice.
    if (!moved_ && tbl_.dtor) tbl_.dtor(bytes_.data());
  }
  ElementCopy(const ElementCopy&) = delete;
  ElementCopy& operator=(const ElementCopy&) = delete;
  const void* get() const { return bytes_.data(); }
  // Moves the copy into the raw slot `dest`.
  void move_to(void* dest) {
    move_elements(tbl_, static_cast<char*>(dest), bytes_.data(), 1);
    moved_ = true;
  }

 private:
  // Refers to the type table, which lies outside the array block, so it stays usable when the
  // block is reallocated.
  const typetable& tbl_;
  std::vector<char> bytes_;
  bool moved_ = false;
};

// Reallocates the block of `array` to `cap` slots keeping `live` elements.
array_t reallocate(array_t array, int32_t cap, int32_t live, size_t bytes) {
  const typetable& tbl = type_of(array);
  // realloc moves plain bytes, which is enough without a relocate hook. Types with one need a
  // second block, so that their elements move through the hook. On failure both ways answer null
  // and leave the old block allocated.
  if (!tbl.relocate) {
    void* block = realloc(block_of(array), bytes);
    return block ? array_of_block(block) : nullptr;
  }
  void* block = malloc(bytes);
  if (!block) return nullptr;
  array_t fresh = array_of_block(block);
  *header(fresh) = *header(array);
  move_elements(tbl, static_cast<char*>(fresh), static_cast<char*>(array), live);
  // Frees the memory without running destructors, since the live elements have been moved out.
  free(block_of(array));
  return fresh;
}

void release_block(array_t array) { free(block_of(array)); }

int32_t require_capacity_sum(int32_t a, int32_t b) {
  int64_t sum = static_cast<int64_t>(a) + b;
  // The sum is formed in 64 bits and checked before narrowing. The report shows it wrapped to 32
  // bits, through unsigned arithmetic to avoid signed overflow: 2147483647 + 1 appears as
  // -2147483648.
  if (sum > INT32_MAX) PK_FATAL_REPORT(errFatalError, "mem_alloc: overflow; vector alloc=%d",
                    static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)));
  return static_cast<int32_t>(sum);
}

// The caller's comparison wins over the one in the type table. The result is null when neither
// exists, which callers must check.
FnCompare order_hook(array_t array, FnCompare compare) {
  return compare ? compare : type_of(array).comp;
}

// Sorts elements that may only move through their relocate hook: the order
// is found on pointers, then the elements are moved out and back.
void sort_relocatable(array_t array, FnCompare compare) {
  const typetable& tbl = type_of(array);
  int32_t len = length(array);
  std::vector<char*> order(static_cast<size_t>(len));
  for (int32_t i = 0; i < len; i++) order[static_cast<size_t>(i)] = elem(array, i);
  // The comparisons read the elements in place, so nothing may move until the order is complete.
  // Elements c, a, b give pointers to slots 1, 2, 0, and the scratch space then receives a, b, c.
  // Equal elements keep their order.
  std::stable_sort(order.begin(), order.end(),
                   [compare](const char* a, const char* b) { return compare(a, b) < 0; });
  std::vector<char> scratch(static_cast<size_t>(len) * tbl.element_len);
  for (int32_t i = 0; i < len; i++)
    move_elements(tbl, scratch.data() + static_cast<size_t>(i) * tbl.element_len,
                  order[static_cast<size_t>(i)], 1);
  move_elements(tbl, static_cast<char*>(array), scratch.data(), len);
}

}  // namespace

// Answers an array whose length is already set but whose slots are raw. The caller must fill all
// len of them before anything reads or destroys the elements.
array_t mem_alloc(const typetable& tbl, int32_t len, int32_t alloc) {
  if (alloc < len || len < 0) PK_FATAL_REPORT(errFatalError, "mem_alloc: alloc == %d < len == %d", alloc, len);
  int64_t bytes = block_size(alloc, tbl.element_len);
  if (bytes < 0) PK_FATAL_REPORT(errFatalError, "mem_alloc: overflow; vector alloc=%d", alloc);
  void* block = malloc(static_cast<size_t>(bytes));
  if (!block) PK_FATAL_REPORT(errFatalError, "mem_alloc: out of memory");
  array_t array = array_of_block(block);
  array_header* hdr = header(array);
  hdr->typetbl = &tbl;
  hdr->len = static_cast<uint32_t>(len);
  hdr->temp = 0;
  hdr->allocated = alloc;
  return array;
}

// Callers must have destroyed or moved away the elements beyond the new length, and must fill the
// slots it adds. The answer replaces the old pointer, which may be dead afterwards.
array_t mem_resize(array_t array, int32_t len) {
  array_header* hdr = header(array);
  int64_t cap;
  if (hdr->allocated < len) {
    // Growth leaves room for later appends: length 11 in a block of 10 slots gives 11 + 5 + 3 =
    // 19. The sum is 64-bit because it can pass INT32_MAX before the check below.
    cap = static_cast<int64_t>(len) + len / 2 + 3;
  } else if (int64_t{len} + 1 >= hdr->allocated / 4) {
    hdr->len = static_cast<uint32_t>(len);
    return array;
  } else {
    cap = len;  // fell below a quarter of the capacity
  }
  int64_t bytes = cap > INT32_MAX ? -1 : block_size(cap, hdr->typetbl->element_len);
  if (bytes < 0) PK_FATAL_REPORT(errFatalError, "mem_resize: overflow; vector len=%d", len);
  // Slots past the old length hold nothing to move, and those past the new one were given up by
  // the caller.
  int32_t live = std::min(static_cast<int32_t>(hdr->len), len);
  array = reallocate(array, static_cast<int32_t>(cap), live, static_cast<size_t>(bytes));
  if (!array) PK_FATAL_REPORT(errFatalError, "out of memory");
  hdr = header(array);
  hdr->allocated = static_cast<int32_t>(cap);
  hdr->len = static_cast<uint32_t>(len);
  return array;
}

void array_new(array_t& array, int32_t len, int32_t reserve, const typetable& tbl) {
  if (len < 0) PK_FATAL(errFatalBug, "array_new: invalid length %d", len);
  if (reserve < 0) PK_FATAL(errFatalBug, "array_new: invalid reserve %d", reserve);
  if (tbl.element_len == 0) PK_FATAL(errFatalBug, "array_new: invalid element_len %d", 0);
  // Whatever the variable held is destroyed first, so it must be null or a valid array, not
  // uninitialised memory.
  array_free(array);
  array = mem_alloc(tbl, len, require_capacity_sum(len, reserve));
  construct_range(tbl, static_cast<char*>(array), len);
}

void array_free(array_t& array) {
  if (!array) return;
  destroy_range(array, 0, length(array));
  release_block(array);
  array = nullptr;
}

void array_resize(array_t& array, int32_t len) {
  if (!array) PK_FATAL(errFatalBug, "array_resize: array uninitialised");
  if (len < 0) PK_FATAL(errFatalBug, "array_resize: invalid length %d", len);
  int32_t old = length(array);
  if (len < old) {
    // Destroyed while the slots still exist; mem_resize may move to a smaller block and leave the
    // tail behind.
    destroy_range(array, len, old);
    array = mem_resize(array, len);
  } else if (len > old) {
    array = mem_resize(array, len);
    // The address of the first new slot is taken after the resize, when the block has its final
    // place.
    construct_range(type_of(array), elem(array, old), len - old);
  }
}

void* array_expand(array_t& array, int32_t amount) {
  if (amount < 0) PK_FATAL(errFatalBug, "array_expand: invalid amount %d. Use array_shrink instead", amount);
  if (!array) PK_FATAL(errFatalBug, "array_resize: array uninitialised");
  int32_t old = length(array);
  array_resize(array, require_capacity_sum(old, amount));
  // Points at the first added element, or at the end when amount is 0. A later resize may make the
  // pointer stale.
  return elem(array, old);
}

void array_shrink(array_t& array, int32_t amount) {
  int32_t len = array ? length(array) : 0;
  // Bad input is left to array_resize, which reports it as fatal: taking 5 from 3 elements asks
  // for length -2, and a null array is caught there too.
  array_resize(array, len - amount);
}

array_t array_append(array_t& array, const void* value) {
  if (!array) PK_FATAL(errFatalBug, "array_append: array uninitialised");
  int32_t len = length(array);
  array_header* hdr = header(array);
  // The second test is the keep rule of mem_resize for length len + 1. With 40 slots and length 8,
  // 10 >= 10 holds and the block stays; with length 7, mem_resize would cut it to 8 slots. Nothing
  // moves on this path, so a value inside the array needs no care.
  if (len < hdr->allocated && int64_t{len} + 2 >= hdr->allocated / 4) {
    // The common case: room left and mem_resize would not reallocate.
    hdr->len = static_cast<uint32_t>(len + 1);
    copy_construct(*hdr->typetbl, elem(array, len), value);
    return array;
  }
  bool inside = points_into(array, value);
  // Kept as a byte offset, because the pointer itself is useless once the old block is freed.
  ptrdiff_t offset = inside ? static_cast<const char*>(value) - static_cast<char*>(array) : 0;
  array = mem_resize(array, require_capacity_sum(len, 1));
  // The storage may have moved: find the value again.
  if (inside) value = static_cast<char*>(array) + offset;
  copy_construct(type_of(array), elem(array, len), value);
  return array;
}

array_t array_insert(array_t& array, int32_t pos, const void* value) {
  if (!array) PK_FATAL(errFatalBug, "array_insert: array uninitialised");
  int32_t len = length(array);
  // A position equal to the length is valid and appends. Other positions outside the array are
  // reported, and the array stays unchanged.
  if (pos < 0 || pos > len) {
    PK_REPORT(errShowBug, "array_insert: tried to insert at position %d of array of length %d", pos,
              len);
    return array;
  }
  const typetable& tbl = type_of(array);
  // An offset would not be enough here: besides the block moving, the elements from pos on shift
  // up by one, possibly including the value. A copy held outside avoids both.
  if (points_into(array, value)) {
    ElementCopy copy(tbl, value);
    array = mem_resize(array, require_capacity_sum(len, 1));
    move_elements(tbl, elem(array, pos + 1), elem(array, pos), len - pos);
    copy.move_to(elem(array, pos));
    return array;
  }
  array = mem_resize(array, require_capacity_sum(len, 1));
  // Opens a raw slot at pos, which copy_construct may then fill without destroying anything first.
  move_elements(tbl, elem(array, pos + 1), elem(array, pos), len - pos);
  copy_construct(tbl, elem(array, pos), value);
  return array;
}

array_t array_delete_slice(array_t& array, int32_t from, int32_t to) {
  if (!array) PK_FATAL(errFatalBug, "array_delete_slice: array uninitialised");
  int32_t len = length(array);
  if (from < 0 || to < 0 || to > len || from > to) {
    PK_REPORT(errShowBug, "array_delete_slice: invalid slice [%d, %d) of array of length %d", from,
              to, len);
    return array;
  }
  if (from == to) return array;
  destroy_range(array, from, to);
  // Closes the gap before the block can shrink. Deleting [1, 3) from five elements destroys 2 and
  // 1, moves 3 and 4 to slots 1 and 2, and leaves length 3.
  move_elements(type_of(array), elem(array, from), elem(array, to), len - to);
  array = mem_resize(array, len - (to - from));
  return array;
}

int32_t array_remove(array_t& array, const void* value) {
  if (!array) PK_FATAL(errFatalBug, "array_delete_slice: array uninitialised");
  // Removes the first match alone. The answer is the index it had before the later elements moved
  // down, or -1 without a match.
  int32_t index = array_find(array, value);
  if (index >= 0) array_delete_slice(array, index, index + 1);
  return index;
}

int32_t array_find(array_t array, const void* value) {
  if (!array) PK_FATAL(errFatalBug, "array_find: array uninitialised");
  const typetable& tbl = type_of(array);
  // The inequality hook is preferred over the ordering one; for both, 0 means equal.
  FnCompare equal_test = tbl.inequal ? tbl.inequal : tbl.comp;
  if (!equal_test) PK_FATAL(errFatalBug, "array_find: no comparison function for %s", type_name(tbl));
  int32_t len = length(array);
  for (int32_t i = 0; i < len; i++)
    if (equal_test(elem(array, i), value) == 0) return i;
  return -1;
}

void* array_index(array_t array, int32_t n) {
  if (!array) PK_FATAL(errFatalBug, "array_index: array uninitialised");
  int32_t len = length(array);
  // The report is below the fatal levels, so execution goes on and callers must be ready for null.
  if (n < 0 || n >= len) {
    PK_REPORT(errShowBug, "array_index: out of bounds array access, index %d in length %d array of %s",
              n, len, type_name(type_of(array)));
    return nullptr;
  }
  return elem(array, n);
}

void* array_end(array_t array) { return array ? elem(array, length(array)) : nullptr; }

const typetable* array_type(array_t array) { return array ? header(array)->typetbl : nullptr; }

array_t array_temp(array_t array) {
  if (!array) PK_FATAL(errFatalBug, "array_temp: array uninitialised");
  // Marks the array as one that may be emptied: array_extend and array_assign then take its
  // contents instead of copying, and set the source variable to null.
  header(array)->temp = 1;
  return array;
}

int32_t array_is_temp(array_t array) {
  if (!array) PK_FATAL(errFatalBug, "array_is_temp: array uninitialised");
  return header(array)->temp ? YES : NO;
}

int32_t array_equal(array_t a, array_t b) {
  if (!a || !b) PK_FATAL(errFatalBug, "array_equal: array uninitialised");
  int32_t len = length(a);
  if (len != length(b)) return NO;
  // Types are compared by the address of their table, so two tables with the same contents still
  // count as different.
  if (header(a)->typetbl != header(b)->typetbl) return NO;
  const typetable& tbl = type_of(a);
  FnCompare equal_test = tbl.inequal ? tbl.inequal : tbl.comp;
  if (!equal_test)
    return memcmp(a, b, static_cast<size_t>(len) * tbl.element_len) == 0 ? YES : NO;
  for (int32_t i = 0; i < len; i++)
    if (equal_test(elem(a, i), elem(b, i)) != 0) return NO;
  return YES;
}

int32_t array_inequal(const array_t& a, const array_t& b) {
  return array_equal(a, b) ? NO : YES;
}

array_t array_sort(array_t array, FnCompare compare) {
  if (!array) PK_FATAL(errFatalBug, "array_sort: array uninitialised");
  const typetable& tbl = type_of(array);
  compare = order_hook(array, compare);
  if (!compare) PK_FATAL(errFatalBug, "array_sort: no comparison function for %s", type_name(tbl));
  if (length(array) < 2) return array;
  // qsort swaps raw bytes, which would bypass a relocate hook. It also promises no order among
  // equal elements, while sort_relocatable keeps theirs.
  if (tbl.relocate)
    sort_relocatable(array, compare);
  else
    qsort(array, static_cast<size_t>(length(array)), tbl.element_len, compare);
  return array;
}

array_t array_reverse(array_t& array) {
  if (!array) PK_FATAL(errFatalBug, "array_reverse: array uninitialised");
  const typetable& tbl = type_of(array);
  int32_t len = length(array);
  // Builds the result in a new block with no spare slots: of three elements, 0 goes to slot 2. The
  // elements are moved, so the old block is freed without destructors. Other copies of the old
  // pointer become stale.
  array_t reversed = mem_alloc(tbl, len, len);
  for (int32_t i = 0; i < len; i++) move_elements(tbl, elem(reversed, len - 1 - i), elem(array, i), 1);
  release_block(array);
  array = reversed;
  return array;
}

array_t array_extend(array_t& dest, array_t& src) {
  if (!src) return dest;
  if (!dest) PK_FATAL(errFatalBug, "array_extend: array uninitialised");
  if (header(dest)->typetbl != header(src)->typetbl)
    PK_FATAL(errFatalBug, "array_extend: these arrays have different types! %s and %s",
           type_name(type_of(dest)), type_name(type_of(src)));
  bool self = dest == src;
  if (!self && header(src)->temp) return array_extend_d(dest, src);
  const typetable& tbl = type_of(dest);
  int32_t old = length(dest);
  // Read before the resize: when an array extends itself, both share one header, whose length
  // would already be doubled.
  int32_t count = length(src);
  dest = mem_resize(dest, require_capacity_sum(old, count));
  // Extending an array by itself: the source moved together with the destination.
  array_t from = self ? dest : src;
  if (!tbl.copyctor) {
    memcpy(elem(dest, old), from, static_cast<size_t>(count) * tbl.element_len);
  } else {
    for (int32_t i = 0; i < count; i++) tbl.copyctor(elem(dest, old + i), elem(from, i));
  }
  // src may be a second variable holding the old pointer, which the resize may have made stale.
  if (self) src = dest;
  return dest;
}

array_t array_extend_d(array_t& dest, array_t& src) {
  if (!dest) PK_FATAL(errFatalBug, "array_extend_d: dest array not initialised");
  if (!src) return dest;
  // Moving an array onto itself would end with release_block freeing the block that dest still
  // uses.
  if (dest == src)
    PK_FATAL(errFatalBug, "array_extend_d: trying to destructively extend array onto itself!");
  if (header(dest)->typetbl != header(src)->typetbl)
    PK_FATAL(errFatalBug, "array_extend_d: these arrays have different types! %s and %s",
           type_name(type_of(dest)), type_name(type_of(src)));
  int32_t old = length(dest);
  int32_t count = length(src);
  dest = mem_resize(dest, require_capacity_sum(old, count));
  move_elements(type_of(dest), elem(dest, old), static_cast<char*>(src), count);
  // The elements now belong to dest, so the memory goes without destructors, and src becomes null
  // to prevent a second release.
  release_block(src);
  src = nullptr;
  return dest;
}

namespace {

void take_block(array_t& dest, array_t& src) {
  dest = src;
  // The new owner starts with the mark cleared; otherwise a later assignment from it would empty
  // it instead of copying.
  header(dest)->temp = 0;
  src = nullptr;
}

}  // namespace

void array_assign(array_t& dest, array_t& src) {
  // Freeing dest first would destroy the source too when both are the same array. Two nulls pass
  // this test and reach the report below.
  if (dest && dest == src) return;
  array_free(dest);
  if (!src) {
    PK_REPORT(errBug, "array_assign: NULL src");
    return;
  }
  if (header(src)->temp) {
    take_block(dest, src);
    return;
  }
  const typetable& tbl = type_of(src);
  int32_t len = length(src);
  // The copy gets exactly len slots; spare capacity of the source is not carried over.
  dest = mem_alloc(tbl, len, len);
  if (!tbl.copyctor) {
    memcpy(dest, src, static_cast<size_t>(len) * tbl.element_len);
    return;
  }
  for (int32_t i = 0; i < len; i++) tbl.copyctor(elem(dest, i), elem(src, i));
}

void array_assign_d(array_t& dest, array_t& src) {
  if (dest && dest == src) return;
  array_free(dest);
  if (!src) {
    PK_REPORT(errBug, "array_assign: NULL src");
    return;
  }
  // Takes the block whether or not it is marked temporary, leaving src null.
  take_block(dest, src);
}

int32_t array_heappush(array_t& array, const void* value, FnCompare compare) {
  if (!array) PK_FATAL(errFatalBug, "array_heappush: array uninitialised");
  const typetable& tbl = type_of(array);
  compare = order_hook(array, compare);
  if (!compare)
    PK_FATAL(errFatalBug, "array_heappush: no comparison function defined for %s", type_name(tbl));
  // A value inside the array could be overwritten while parents move down.
  std::optional<ElementCopy> inner;
  if (points_into(array, value)) {
    inner.emplace(tbl, value);
    value = inner->get();
  }
  int32_t hole = length(array);
  array = mem_resize(array, require_capacity_sum(hole, 1));
  // The raw slot at the end rises while its parent orders after the value. Pushing 2 onto 1, 3, 5
  // moves 3 from slot 1 to slot 3, stops below 1, and answers index 1 with 1, 2, 5, 3. An equal
  // parent stays above.
  while (hole > 0) {
    int32_t parent = (hole - 1) / 2;
    if (compare(elem(array, parent), value) <= 0) break;
    move_elements(tbl, elem(array, hole), elem(array, parent), 1);
    hole = parent;
  }
  if (inner)
    inner->move_to(elem(array, hole));
  else
    copy_construct(tbl, elem(array, hole), value);
  return hole;
}

void array_heappop(array_t& array, FnCompare compare) {
  if (!array) PK_FATAL(errFatalBug, "array_heappop: array uninitialised");
  const typetable& tbl = type_of(array);
  compare = order_hook(array, compare);
  if (!compare)
    PK_FATAL(errFatalBug, "array_heappop: no comparison function defined for %s", type_name(tbl));
  int32_t n = length(array) - 1;
  if (n < 0) PK_FATAL(errFatalBug, "array_heappop: pop from empty queue");
  // The top element is destroyed, not handed out, so callers must read it before popping.
  if (tbl.dtor) tbl.dtor(elem(array, 0));
  if (n > 0) {
    char* last = elem(array, n);
    int32_t hole = 0;
    int32_t child = 1;
    // The last element waits in slot n, outside the range searched, while the smaller child moves
    // up into the hole. Popping 1, 2, 5, 3 lifts 2 to the top, then puts 3 into slot 1, giving 2,
    // 3, 5.
    while (child < n) {
      if (child + 1 < n && compare(elem(array, child + 1), elem(array, child)) <= 0) child++;
      if (compare(last, elem(array, child)) <= 0) break;
      move_elements(tbl, elem(array, hole), elem(array, child), 1);
      hole = child;
      child = 2 * hole + 1;
    }
    move_elements(tbl, elem(array, hole), last, 1);
  }
  array = mem_resize(array, n);
}

}  // namespace pk
