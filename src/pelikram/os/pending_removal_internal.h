// What the two systems' sides of pending removal share
// (pending_removal.cpp). Not installed.
#pragma once

#include <cstdint>

namespace pk {

// The system's side: installs the interruption handlers (called once, at
// the first hold); the handle to close before a removal for FD (-1 where
// none is needed); removes PATH after closing HANDLE (async-signal-safe).
void pending_removal_install_handlers();
intptr_t pending_removal_handle_of(int fd);
void pending_removal_remove_file(const char* path, intptr_t handle);

// What the handler does before the process ends: removes every file held
// and empties the table (async-signal-safe). Answers how many it removed.
// Tests call it, and the handlers themselves (below), to see their work
// without ending the process.
int pending_removal_remove_all();

// The handlers: POSIX's for a signal (ends the process), Windows' for a
// console event (answers FALSE, so that the system's handler ends it).
void pending_removal_on_signal(int sig);
int pending_removal_on_console_event(unsigned long event);

}  // namespace pk
