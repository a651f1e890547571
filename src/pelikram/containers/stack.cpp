// Stacks of 32-bit words: the process-wide word stack and stack records.
#include "pelikram/containers/stack.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"

namespace pk {

int32_t* STACKBOTTOM = nullptr;
int32_t* STACKPTR = nullptr;
int32_t STACKSIZE = -1;

namespace {

constexpr int32_t kWordStackChunk = 8192;
constexpr int32_t kRecordInitialSize = 1000;

FnStackRealloc g_realloc = realloc;

// The most words a stack holds: a 32-bit count, whose bytes must also fit a
// size_t (on a 32-bit target they would wrap to a small block).
constexpr int64_t kMaxWords = static_cast<int64_t>(
    std::min<uint64_t>(INT32_MAX, SIZE_MAX / sizeof(int32_t)));

// New storage of `words` words keeping the old contents, or null when the
// size cannot be represented or the allocator refuses; the old storage is
// then untouched.
int32_t* resize_words(int32_t* old, int64_t words) {
  if (words < 1 || words > kMaxWords) return nullptr;
  return static_cast<int32_t*>(g_realloc(old, static_cast<size_t>(words) * sizeof(int32_t)));
}

int64_t record_depth(const STACK& ST) { return ST.POS - ST.BOTTOM; }

}  // namespace

void set_stack_realloc(FnStackRealloc fn) { g_realloc = fn ? fn : realloc; }

void SETUPSTACK() {
  RELEASESTACK();  // a second set-up must not leak the first storage
  int32_t* mem = resize_words(nullptr, kWordStackChunk);
  if (!mem) {
    DEBUG("Not enough memory for stack");
    return;
  }
  memset(mem, 0, static_cast<size_t>(kWordStackChunk) * sizeof(int32_t));
  STACKBOTTOM = STACKPTR = mem;
  STACKSIZE = kWordStackChunk;
}

void RELEASESTACK() {
  if (STACKSIZE > 0) free(STACKBOTTOM);
  STACKBOTTOM = STACKPTR = nullptr;
  STACKSIZE = -1;
}

void PUSHDW(int32_t DWORD) {
  int32_t depth = STACKPOS();
  if (depth >= STACKSIZE) {
    // A stack that was never set up grows from nothing, like a set-up one.
    int64_t capacity = int64_t{std::max(STACKSIZE, 0)} + kWordStackChunk;
    int32_t* mem = resize_words(STACKBOTTOM, capacity);
    if (!mem) {
      DEBUG("stack: out of memory");
      return;
    }
    STACKBOTTOM = mem;
    STACKPTR = mem + depth;
    STACKSIZE = static_cast<int32_t>(capacity);
  }
  *STACKPTR++ = DWORD;
}

int32_t POPDW() {
  if (STACKPTR <= STACKBOTTOM) {
    showbug("Stack underflow");
    return 0;
  }
  return *--STACKPTR;
}

int32_t READSTACKDW(int32_t OFF) {
  int64_t depth = STACKPOS();
  int64_t slot = depth + OFF;
  if (slot < 0 || slot >= depth) return 0;
  return STACKBOTTOM[slot];
}

int32_t STACKPOS() { return static_cast<int32_t>(STACKPTR - STACKBOTTOM); }

void CREATESTACK(STACK& ST) {
  ST.BOTTOM = resize_words(nullptr, kRecordInitialSize);
  ST.POS = ST.BOTTOM;
  if (!ST.BOTTOM) {
    DEBUG("stack: out of memory");
    ST.SIZE = 0;
    return;
  }
  ST.SIZE = kRecordInitialSize;
}

void DESTROYSTACK(STACK& ST) {
  if (!ST.BOTTOM) return;
  free(ST.BOTTOM);
  // Forgetting the storage makes a second DESTROYSTACK harmless.
  ST.BOTTOM = ST.POS = nullptr;
  ST.SIZE = -1;
}

int32_t CHECKOVERFLOW(STACK& ST, int32_t AMOUNT) {
  int64_t depth = record_depth(ST);
  if (depth + AMOUNT < ST.SIZE) return YES;
  int64_t old = std::max(ST.SIZE, 0);  // a destroyed stack grows from nothing
  // Never less than the words asked for, and never a zero-byte block.
  int64_t capacity = std::max({old + old / 2 + AMOUNT, depth + AMOUNT, int64_t{1}});
  int32_t* mem = resize_words(ST.BOTTOM, capacity);
  if (!mem) {
    DEBUG("stack: out of memory");
    return NO;
  }
  ST.BOTTOM = mem;
  ST.POS = mem + depth;
  ST.SIZE = static_cast<int32_t>(capacity);
  return YES;
}

void SETSTACKPOSITION(STACK& ST, int32_t POSITION) {
  if (POSITION < 0 || POSITION > record_depth(ST)) {
    PK_REPORT(errShowBug, "SETSTACKPOSITION: invalid, %d", POSITION);
    return;
  }
  ST.POS = ST.BOTTOM + POSITION;
}

}  // namespace pk
