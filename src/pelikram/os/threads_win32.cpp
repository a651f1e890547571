// Thread ids and thread-local storage keys from the Windows kernel.
#include <windows.h>

#include <string>

#include "pelikram/base/debug.h"
#include "pelikram/os/threads.h"

namespace pk {

static_assert(TLS_OUT_OF_INDEXES == TLS_NO_KEY, "the no-key value is the system's own");

uint32_t os_current_thread_id() { return GetCurrentThreadId(); }

uint32_t tls_alloc_key() {
  DWORD key = TlsAlloc();
  if (key == TLS_OUT_OF_INDEXES) DEBUGERROR(std::string("TlsAlloc failed: ") + win_error_str(-1));
  return key;
}

// The system refuses keys it never handed out (out of range) by itself.
void tls_free_key(uint32_t KEY) {
  if (KEY != TLS_NO_KEY) TlsFree(KEY);
}

void* tls_get(uint32_t KEY) { return KEY == TLS_NO_KEY ? nullptr : TlsGetValue(KEY); }

void tls_set(uint32_t KEY, void* VALUE) {
  if (KEY != TLS_NO_KEY) TlsSetValue(KEY, VALUE);
}

}  // namespace pk
