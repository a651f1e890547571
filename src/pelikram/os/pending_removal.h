// Files removed when the process is interrupted: the temporary files of
// unfinished replacements (replace_file.h), so that Ctrl+C, a kill or a
// closed terminal leaves no half-written file beside its target.
//
// The names are kept in a fixed table that the interruption's handler reads
// without allocating or locking (async-signal-safe: atomic slot states and
// unlink only). On POSIX the handler runs on SIGINT, SIGTERM and SIGHUP; it
// removes every file held and ends the process as the signal would (the
// default action, the signal raised again: a shell sees "killed by SIGINT").
// On Windows it runs on the console's events (Ctrl+C, Ctrl+Break, the
// console closed, log-off, shut-down); it closes and deletes every file held
// (Windows deletes no open file) and passes the event on to the system's
// handler, which ends the process.
//
// - The handlers are installed with the first hold, and only where the
//   process had the default disposition: a signal it ignores (nohup's
//   SIGHUP) or one a host application handles itself stays as it was.
// - At most PENDING_REMOVAL_SLOTS files are held at once, each named in at
//   most PENDING_REMOVAL_NAME_MAX - 1 bytes; a name beyond either is not
//   held (the removal at exit still covers it).
// - A name is held as given: a relative one is removed relative to the
//   working folder of the moment.
//
// Thread safety: hold and release may be called from any thread; the
// handler may interrupt them at any point.
#pragma once

#include <cstddef>

namespace pk {

constexpr size_t PENDING_REMOVAL_SLOTS = 64;
constexpr size_t PENDING_REMOVAL_NAME_MAX = 4096;

// Holds PATH, open as FD (-1: not open, or not needed), for removal on an
// interruption. True when held; false for a name too long or a full table.
bool pending_removal_hold(const char* path, int fd);
// Takes PATH off the table (once for each hold); nothing when it is not
// there.
void pending_removal_release(const char* path);

// How many names are held now.
size_t pending_removal_count();

}  // namespace pk
