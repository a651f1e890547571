// Stacks of 32-bit words: the process-wide word stack and stack records.
//
// The process-wide stack is a scratch area for code that needs to save a
// variable number of words across a call without allocating each time; it
// belongs to the main thread. Stack records have the same shape and are
// owned by their caller, who pushes by writing through POS after making
// room with CHECKOVERFLOW.
//
// When storage cannot be grown, a stack keeps its old storage and capacity:
// its SIZE never claims more words than it really holds.
//
// Thread safety: the process-wide stack belongs to the main thread, a STACK
// record to its owner; set_stack_realloc before other threads start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pk {

// The process-wide stack. STACKSIZE is -1 while the stack is not set up.
extern int32_t* STACKBOTTOM;
extern int32_t* STACKPTR;  // next free slot
extern int32_t STACKSIZE;  // capacity in words

// Allocates the process-wide stack (a report, and no stack, when memory
// runs out); RELEASESTACK frees it.
void SETUPSTACK();
void RELEASESTACK();
// Pushes a word (the stack grows as needed; when it cannot, the word is
// dropped after a report); POPDW answers the top word and removes it (0,
// reported as a bug, on an empty stack).
void PUSHDW(int32_t DWORD);
int32_t POPDW();
// The word OFF words from the next free slot (-1 is the top); 0 for any
// slot that does not hold a pushed word.
int32_t READSTACKDW(int32_t OFF);
// The number of words pushed.
int32_t STACKPOS();

struct STACK {
  int32_t* POS = nullptr;  // next free slot
  int32_t* BOTTOM = nullptr;
  int32_t SIZE = 0;  // capacity in words; -1 after DESTROYSTACK
};

// Gives ST storage of its own; DESTROYSTACK frees it (SIZE -1).
void CREATESTACK(STACK& ST);
void DESTROYSTACK(STACK& ST);
// Makes room for AMOUNT more words. Answers YES (-1) when the room is there,
// NO (0) when the storage could not be grown (the stack is then unchanged).
int32_t CHECKOVERFLOW(STACK& ST, int32_t AMOUNT);
// Moves POS to word POSITION from the bottom; a position beyond the pushed
// words is reported at errShowBug and ignored.
void SETSTACKPOSITION(STACK& ST, int32_t POSITION);

// Every stack allocates through this function, with realloc's contract; the
// memory must be releasable by free(). A host (or a test) may replace it to
// impose a memory budget; null restores realloc.
using FnStackRealloc = void* (*)(void* ptr, size_t bytes);
void set_stack_realloc(FnStackRealloc fn);

}  // namespace pk
