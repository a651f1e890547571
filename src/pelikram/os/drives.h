// Drives and volumes: the mount points of the real file systems.
//
// A real file system is one kept on a block device (a disk, a partition, a
// memory card; not loop-mounted images) or on another machine (NFS, SMB,
// 9p, virtiofs), plus the root. Pseudo file systems (proc, sysfs, tmpfs,
// cgroups, ...) are not drives. The mounts are those of /proc/self/mounts;
// the root is a drive even where that table does not list it (a chroot, a
// container).
//
// Thread safety: every call may run on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/runtime/rt_array.h"

namespace pk {

// Stores the drives in DRIVES from index 0 on: "/" first, then the mount
// points of the other real file systems in the order of the mount table
// (each once), as far as DRIVES reaches; returns how many were stored.
int32_t drivelist(RArray<std::string>& DRIVES);

// The label of the file system mounted at DRIVE (from /dev/disk/by-label),
// "" when it has none, or "<not ready>" when DRIVE cannot be examined.
std::string drivelabel(const std::string& DRIVE);

// YES when the file system at DRIVE lives on a device the kernel marks as
// removable (a USB stick, a card, an optical disc), else NO.
int32_t isremovable(const std::string& DRIVE);

// 1 when the file system at DRIVE can be queried (a medium is present),
// else 0.
int32_t hasmedia(const std::string& DRIVE);

}  // namespace pk
