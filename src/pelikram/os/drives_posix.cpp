// Drives as mount points, labels from udev's links, removability from sysfs.
#include "pelikram/os/drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/os/drives_internal.h"
#include "pelikram/os/textfile.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/split.h"

namespace pk {

// Answers the drive queries from the mount table, which is read afresh on each call that needs it.
// system_mounts parses the text into entries; drive_mountpoints filters them for drivelist, while
// mount_at finds the entry behind a given path for drivelabel and isremovable. Those two then
// resolve the entry's source device and match it against udev's label links or the flags in sysfs.
// hasmedia skips the table and asks the file system directly.
const char* os_mount_table_path = "/proc/self/mounts";

namespace {

std::vector<MountEntry> system_mounts() {
  return parse_mount_table(os_read_text_file(os_mount_table_path));
}

// The mount table writes space, tab, newline and backslash as \ooo.
std::string unescape_octal(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The first digit stops at 3 so that the value fits a byte (\377 is 255). "\040" gives 0*64 +
    // 4*8 + 0 = 32, a space; a backslash without three such digits is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// udev writes unsafe bytes of a label as \xNN.
std::string unescape_hex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must be present: "\x20" becomes a space, while a cut-off "\x2" is kept
    // literally.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
        isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string real_path(const std::string& path) {
  // With a null buffer realpath allocates the result, which has to be freed here. A path that
  // cannot be resolved gives "", which callers treat as not found.
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return "";
  std::string out = r;
  free(r);
  return out;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<MountEntry> parse_mount_table(const std::string& text) {
  std::vector<MountEntry> mounts;
  RArray<std::string> lines;
  SPLIT(text, lines);
  // ub() is the last valid index, hence the inclusive bound.
  for (int32_t i = 0; i <= lines.ub(); ++i) {
    const std::string& line = lines[i];
    std::string fields[3];
    size_t pos = 0;
    int n = 0;
    for (; n < 3; ++n) {
      size_t b = line.find_first_not_of(" \t", pos);
      if (b == std::string::npos) break;
      size_t e = line.find_first_of(" \t", b);
      if (e == std::string::npos) e = line.size();
      fields[n] = line.substr(b, e - b);
      pos = e;
    }
    // Blank or truncated lines are dropped; fields after the third are ignored.
    if (n < 3) continue;
    // Unescaping waits until the fields are split, or a decoded space would break a name in two:
    // "/dev/sdb1 /mnt/my\040disk vfat rw" gives the mount point "/mnt/my disk".
    mounts.push_back({unescape_octal(fields[0]), unescape_octal(fields[1]), fields[2]});
  }
  return mounts;
}

bool is_real_file_system(const MountEntry& e) {
  // The root is accepted before its source is looked at, so an overlay or tmpfs root counts as
  // well.
  if (e.mountpoint == "/") return true;
  if (e.source.starts_with("/dev/")) return !e.source.starts_with("/dev/loop");
  static const char* const remote[] = {"nfs",   "nfs4", "cifs",     "smb3",
                                       "smbfs", "9p",   "virtiofs", "fuse.sshfs"};
  for (const char* type : remote)
    if (e.fstype == type) return true;
  return false;
}

const MountEntry* mount_at(const std::vector<MountEntry>& mounts, const std::string& mountpoint) {
  std::string want = without_trailing_slashes(mountpoint);
  // Searched backwards because a later mount on the same point hides the earlier ones. The result
  // points into `mounts` and is valid only while that vector is alive and unchanged.
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
    if (it->mountpoint == want) return &*it;
  return nullptr;
}

std::string label_of_device(const std::string& device, const std::string& by_label_dir) {
  std::string target = real_path(device);
  if (target.empty()) return "";
  DIR* d = opendir(by_label_dir.c_str());
  if (!d) return "";
  std::string label;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // Both sides are fully resolved, so a device named through another link, such as a mapper
    // name, still matches its label link.
    if (real_path(by_label_dir + "/" + e->d_name) == target) {
      label = unescape_hex(e->d_name);
      break;
    }
  }
  closedir(d);
  return label;
}

bool device_is_removable(const std::string& device, const std::string& sys_class_block) {
  std::string dev = real_path(device);
  size_t slash = dev.rfind('/');
  if (dev.empty() || slash == std::string::npos) return false;
  // The sysfs entry is a link; resolving it exposes the device tree, where a partition's directory
  // lies inside its disk's: .../block/sdb/sdb1 is cut to .../block/sdb below.
  std::string dir = real_path(sys_class_block + "/" + dev.substr(slash + 1));
  if (dir.empty()) return false;
  struct stat st;
  // A partition has no flag of its own: the disk above it has.
  if (stat((dir + "/partition").c_str(), &st) == 0) dir = dir.substr(0, dir.rfind('/'));
  // A prefix test, since the flag file ends in a newline.
  return os_read_text_file(dir + "/removable").rfind("1", 0) == 0;
}

std::vector<std::string> drive_mountpoints(const std::vector<MountEntry>& mounts) {
  std::vector<std::string> drives = {"/"};
  for (const MountEntry& e : mounts) {
    if (!is_real_file_system(e)) continue;
    bool seen = false;
    // Stacked mounts repeat a mount point in the table; the list starts with "/", so a listed root
    // is not added twice either.
    for (const std::string& d : drives) seen = seen || d == e.mountpoint;
    if (!seen) drives.push_back(e.mountpoint);
  }
  return drives;
}

int32_t drivelist(RArray<std::string>& DRIVES) {
  int32_t count = 0;
  for (const std::string& drive : drive_mountpoints(system_mounts())) {
    // A single file can be a mount point too (a bind mount); such entries are passed over without
    // using up an index.
    if (!is_directory(drive)) continue;
    // Storing stops at the first index outside the array, so a lower bound above 0 gives a count
    // of 0.
    if (count < DRIVES.lb() || count > DRIVES.ub()) break;
    DRIVES[count++] = drive;
  }
  return count;
}

std::string drivelabel(const std::string& DRIVE) {
  struct statvfs sv;
  auto mounts = system_mounts();
  // `e` points into `mounts`, so the vector has to stay in scope for as long as the entry is used.
  const MountEntry* e = mount_at(mounts, DRIVE);
  if (DRIVE.empty() || statvfs(DRIVE.c_str(), &sv) != 0) return "<not ready>";
  // The root is a drive even where the mount table does not list it.
  if (!e) return without_trailing_slashes(DRIVE) == "/" ? "" : "<not ready>";
  if (!e->source.starts_with("/dev/")) return "";
  return label_of_device(e->source, "/dev/disk/by-label");
}

int32_t isremovable(const std::string& DRIVE) {
  auto mounts = system_mounts();
  const MountEntry* e = mount_at(mounts, DRIVE);
  // A path that is not itself a mount point has no entry and gives NO, as does a remote source.
  if (!e || !e->source.starts_with("/dev/")) return NO;
  return yes_no(device_is_removable(e->source, "/sys/class/block"));
}

int32_t hasmedia(const std::string& DRIVE) {
  struct statvfs sv;
  // An embedded NUL would cut the C string short and query a different path.
  return !DRIVE.empty() && !has_nul(DRIVE) && statvfs(DRIVE.c_str(), &sv) == 0 ? 1 : 0;
}

}  // namespace pk
