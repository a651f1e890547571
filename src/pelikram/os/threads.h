// Thread identity and thread-local storage keys.
//
// Thread ids are the system's 32-bit thread ids (the main thread's equals the
// process id). A thread-local key gives every thread its own pointer; values
// are not freed when a thread ends.
//
// Thread safety: every call may run on any thread. MAIN_THREAD_ID is written
// by os_init during start-up, before other threads exist, and only read
// after that.
#pragma once

#include <cstdint>

namespace pk {

// The thread that ran os_init; 0 before it ran.
extern uint32_t MAIN_THREAD_ID;

// The calling thread's id.
uint32_t os_current_thread_id();

// Records the calling thread as the main thread (done by os_init).
void os_record_main_thread();

// YES when the caller runs on MAIN_THREAD_ID, else NO.
int32_t on_main_thread();

// The key returned when none is left.
constexpr uint32_t TLS_NO_KEY = 0xFFFFFFFFu;

// A new key whose value is null on every thread; TLS_NO_KEY after reporting
// "TlsAlloc failed: <text>" at errError when the system has none left.
uint32_t tls_alloc_key();
// Releases KEY; the values threads stored under it are not freed.
void tls_free_key(uint32_t KEY);
// The calling thread's value for KEY: null when never set, and for a key
// that was never handed out.
void* tls_get(uint32_t KEY);
// Sets the calling thread's value for KEY (nothing for an invalid key).
void tls_set(uint32_t KEY, void* VALUE);

}  // namespace pk
