// Pending removal's shared part: the table of names. Each slot moves
// FREE -> FILLING -> HELD under the mutex (normal code only), and
// HELD -> REMOVING -> FREE in the handler, which takes no lock: a slot
// being filled or released meanwhile is skipped or left to it.
#include "pelikram/os/pending_removal.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "pelikram/os/pending_removal_internal.h"

namespace pk {

namespace {

enum SlotState : int { FREE, FILLING, HELD, REMOVING };

struct Slot {
  std::atomic<int> state{FREE};
  intptr_t handle = -1;
  char name[PENDING_REMOVAL_NAME_MAX];
};

// Static, zero-filled: no construction the handler could run ahead of.
Slot g_slots[PENDING_REMOVAL_SLOTS];
std::mutex g_mutex;  // hold and release, never the handler
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free slot states");

}  // namespace

bool pending_removal_hold(const char* path, int fd) {
  static std::once_flag installed;
  std::call_once(installed, pending_removal_install_handlers);
  const size_t len = strlen(path);
  if (len >= PENDING_REMOVAL_NAME_MAX) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Slot& s : g_slots) {
    int expected = FREE;
    if (!s.state.compare_exchange_strong(expected, FILLING)) continue;
    memcpy(s.name, path, len + 1);
    s.handle = pending_removal_handle_of(fd);
    s.state.store(HELD, std::memory_order_release);
    return true;
  }
  return false;
}

void pending_removal_release(const char* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Slot& s : g_slots) {
    if (s.state.load(std::memory_order_acquire) != HELD || strcmp(s.name, path) != 0) continue;
    int expected = HELD;
    s.state.compare_exchange_strong(expected, FREE);  // REMOVING: the handler has it
    return;
  }
}

size_t pending_removal_count() {
  size_t n = 0;
  for (const Slot& s : g_slots) n += s.state.load() == HELD;
  return n;
}

int pending_removal_remove_all() {
  int removed = 0;
  for (Slot& s : g_slots) {
    int expected = HELD;
    if (!s.state.compare_exchange_strong(expected, REMOVING)) continue;
    pending_removal_remove_file(s.name, s.handle);
    ++removed;
    s.state.store(FREE);
  }
  return removed;
}

}  // namespace pk
