// Thread ids from the kernel, keys from pthreads.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/threads.h"

namespace pk {

static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "keys must fit 32 bits");

uint32_t os_current_thread_id() { return static_cast<uint32_t>(gettid()); }

namespace {
// pthreads leaves a key it never handed out undefined; these are in range.
bool valid_key(uint32_t KEY) { return KEY < PTHREAD_KEYS_MAX; }
}  // namespace

uint32_t tls_alloc_key() {
  pthread_key_t key;
  if (int err = pthread_key_create(&key, nullptr)) {
    DEBUGERROR(std::string("TlsAlloc failed: ") + win_error_str(err));
    return TLS_NO_KEY;
  }
  return static_cast<uint32_t>(key);
}

void tls_free_key(uint32_t KEY) {
  if (valid_key(KEY)) pthread_key_delete(static_cast<pthread_key_t>(KEY));
}

void* tls_get(uint32_t KEY) {
  return valid_key(KEY) ? pthread_getspecific(static_cast<pthread_key_t>(KEY)) : nullptr;
}

void tls_set(uint32_t KEY, void* VALUE) {
  if (valid_key(KEY)) pthread_setspecific(static_cast<pthread_key_t>(KEY), VALUE);
}

}  // namespace pk
