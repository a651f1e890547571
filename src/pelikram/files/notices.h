// Change notices for hooked files, and copying and renaming through the
// open filter.
//
// When a host has installed an open filter with a notice channel
// (set_OPEN_hook), every hooked file that was written is announced on that
// channel when it is closed or lazily closed: one line "M " + the name
// without its directory part + LF (no CR; the name as given to OPENFILE).
// The file layer calls send_lump_modified_msg for this from the start. A
// notice that cannot be written closes the channel and switches notices off
// (the hook settings are cleared as by clear_OPEN_hook); the file operation
// itself is not affected.
//
// Thread safety: any thread may close files, so notices are sent one at a
// time under a lock of this module; copyfile and renamefile may run on any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pk {

// Sends the change notice of `filename` when the hook settings hold a
// notice channel that is open. A name containing a line feed is not sent
// (it would break the line protocol) and is reported at errError.
void send_lump_modified_msg(const std::string& filename);

// Copies `source` to `destination`, replacing it. When a filter is set it
// is asked about `destination` (writable): DENY reports "copyfile(<source>,
// <destination>) denied by filter" at errError and answers NO without
// touching anything. Lazily closed files are really closed first. A copy
// to a HOOK destination is announced. YES when copied; a failed copy is
// reported by copy_file_replacing.
int32_t copyfile(const std::string& source, const std::string& destination);

// copyfile's steps around a copy that COPY makes (answering YES or NO):
// the filter's DENY ("copyfile(<source>, <destination>) denied by filter",
// NO without calling COPY), lazily closed files closed, the notice of a
// HOOK destination after a copy that worked. For copies made another way
// than by name, such as a tree walked by folder descriptor.
int32_t copy_through_filter(const std::string& source, const std::string& destination,
                            const std::function<int32_t()>& copy);

// Renames `source` to `destination`. When a filter is set it is asked about
// `source`, then `destination` (both writable): a DENY for either reports
// "renamefile(<source>, <destination>) denied by filter" at errError and
// answers NO without touching anything. Lazily closed files are really
// closed first. After the rename, `source` then `destination` are announced
// when their answer was HOOK. YES when renamed; a failed rename is reported
// by os_rename.
int32_t renamefile(const std::string& source, const std::string& destination);

}  // namespace pk
