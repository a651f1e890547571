// Thread identity shared by both systems; ids and keys come from the
// system's side (threads_posix.cpp, threads_win32.cpp).
#include "pelikram/os/threads.h"

#include "pelikram/base/boolean.h"

namespace pk {

uint32_t MAIN_THREAD_ID = 0;

void os_record_main_thread() { MAIN_THREAD_ID = os_current_thread_id(); }

int32_t on_main_thread() {
  return yes_no(MAIN_THREAD_ID != 0 && os_current_thread_id() == MAIN_THREAD_ID);
}

}  // namespace pk
