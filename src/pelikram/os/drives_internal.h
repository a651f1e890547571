// The pieces under the drive queries, with the system's tables passed in so
// that tests can supply their own. Not installed.
//
// Thread safety: os_mount_table_path is changed by tests only, while no
// other thread queries the drives.
#pragma once

#include <string>
#include <vector>

namespace pk {

struct MountEntry {
  std::string source;      // device or remote name
  std::string mountpoint;  // escapes (\040 ...) undone
  std::string fstype;
};

// The mount table the drive queries read: "/proc/self/mounts", unless a
// test points it at a table of its own (and puts it back).
extern const char* os_mount_table_path;

// The entries of a mount table in the format of /proc/self/mounts.
std::vector<MountEntry> parse_mount_table(const std::string& text);

// True when the entry is a real file system (see drives.h).
bool is_real_file_system(const MountEntry& entry);

// The drives of a mount table, each once: "/" first, whether or not the
// table lists it (in a chroot or a container the root is often not a mount
// point of its own), then the mount points of the other real file systems
// in the table's order.
std::vector<std::string> drive_mountpoints(const std::vector<MountEntry>& mounts);

// The entry mounted last at `mountpoint` (trailing slashes ignored), or null.
const MountEntry* mount_at(const std::vector<MountEntry>& mounts, const std::string& mountpoint);

// The label under which `by_label_dir` (normally /dev/disk/by-label) links
// to `device`, with its \xNN escapes undone; "" when none does.
std::string label_of_device(const std::string& device, const std::string& by_label_dir);

// True when the block device `device` (such as /dev/sdb1) is marked
// removable under `sys_class_block` (normally /sys/class/block): its own
// "removable" flag or, for a partition, the disk's.
bool device_is_removable(const std::string& device, const std::string& sys_class_block);

}  // namespace pk
