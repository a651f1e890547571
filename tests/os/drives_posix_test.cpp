// Drives as the mount points of real file systems, their labels and
// removability, against tables of our own and against this machine.
#include "pelikram/os/drives.h"

#include <gtest/gtest.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/os/drives_internal.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// Fourteen lines, of which twelve are mounts: "short line" and the empty line have too few fields
// and must give no entry. The \040 in the sixth line is the mount table's octal escape for a
// space, so entry 5 has to come out as "MY STICK".
const char kMounts[] =
    "/dev/sda2 / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw,nosuid 0 0\n"
    "sysfs /sys sysfs rw 0 0\n"
    "tmpfs /run tmpfs rw 0 0\n"
    "/dev/sda1 /boot/efi vfat rw 0 0\n"
    "/dev/sdb1 /media/u/MY\\040STICK vfat rw 0 0\n"
    "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
    "server:/export /mnt/nfs nfs4 rw 0 0\n"
    "//host/share /mnt/smb cifs rw 0 0\n"
    "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
    "/dev/sdc1 /mnt/usb ext4 rw 0 0\n"
    "/dev/sdc1 /mnt/usb ext4 rw 0 0\n"
    "short line\n"
    "\n";

TEST(MountTable, RealFileSystemsOnly) {
  auto mounts = parse_mount_table(kMounts);
  ASSERT_EQ(mounts.size(), 12u);
  EXPECT_EQ(mounts[5].mountpoint, "/media/u/MY STICK");
  EXPECT_EQ(mounts[5].source, "/dev/sdb1");
  EXPECT_EQ(mounts[5].fstype, "vfat");
  // The filter judges one entry at a time, so /mnt/usb, which the table holds twice, comes through
  // twice. That drivelist names a drive only once is checked in OfThisMachine.
  std::vector<std::string> real;
  for (const MountEntry& e : mounts)
    if (is_real_file_system(e)) real.push_back(e.mountpoint);
  EXPECT_EQ(real, (std::vector<std::string>{"/", "/boot/efi", "/media/u/MY STICK", "/mnt/nfs",
                                            "/mnt/smb", "/mnt/usb", "/mnt/usb"}));
  // An overlay at the root (as in a container) is still the root.
  EXPECT_TRUE(is_real_file_system({"overlay", "/", "overlay"}));
  // The lookup must disregard the trailing slash. /media below is only a parent directory of a
  // mount point, and it must give null rather than the entry of the root that contains it.
  const MountEntry* e = mount_at(mounts, "/media/u/MY STICK/");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->source, "/dev/sdb1");
  EXPECT_EQ(mount_at(mounts, "/media"), nullptr);
}

// Only a whole \ooo of an octal value up to \377 is an escape.
TEST(MountTable, OctalEscapes) {
  struct Case {
    const char* written;
    std::string mountpoint;
  } cases[] = {
      {"/a\\134b", "/a\\b"},    {"/t\\011ab", "/t\tab"},   {"/n\\012", "/n\n"},
      {"/\\101\\102", "/AB"},    {"/big\\400", "/big\\400"}, {"/d\\080", "/d\\080"},
      {"/d\\008", "/d\\008"},   {"/short\\04", "/short\\04"}, {"/end\\", "/end\\"},
      {"/plain\\x41", "/plain\\x41"}, {"/dot\\.00", "/dot\\.00"},
  };
  for (const Case& c : cases) {
    auto mounts = parse_mount_table(std::string("/dev/sdd1 ") + c.written + " ext4 rw 0 0\n");
    ASSERT_EQ(mounts.size(), 1u) << c.written;
    EXPECT_EQ(mounts[0].mountpoint, c.mountpoint) << c.written;
  }
  // The source is unescaped too, the type is not.
  auto mounts = parse_mount_table("my\\040disk /m\\040n fuse\\040x rw 0 0\n");
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].source, "my disk");
  EXPECT_EQ(mounts[0].mountpoint, "/m n");
  EXPECT_EQ(mounts[0].fstype, "fuse\\040x");
}

// The root comes first and once, also where the table lacks it: in a chroot
// or a container whose root is not a mount point of its own.
TEST(MountTable, DrivesAreTheRootThenTheRealFileSystems) {
  struct Case {
    const char* what;
    const char* table;
    std::vector<std::string> drives;
  } cases[] = {
      {"a whole machine", kMounts,
       {"/", "/boot/efi", "/media/u/MY STICK", "/mnt/nfs", "/mnt/smb", "/mnt/usb"}},
      {"a chroot: no entry for the root",
       "proc /proc proc rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n/dev/sdc1 /mnt/usb ext4 rw 0 0\n",
       {"/", "/mnt/usb"}},
      {"the root listed after another drive",
       "/dev/sdc1 /mnt/usb ext4 rw 0 0\noverlay / overlay rw 0 0\n/dev/sda1 / ext4 rw 0 0\n",
       {"/", "/mnt/usb"}},
      {"an empty table", "", {"/"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(drive_mountpoints(parse_mount_table(c.table)), c.drives) << c.what;
}

TEST(VolumeLabels, FromTheLabelLinks) {
  TempDir t;
  ASSERT_EQ(mkdir(t.file("dev").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t.file("by-label").c_str(), 0755), 0);
  for (const char* d : {"sda1", "sdb1", "sdc1"}) write_file(t.file(std::string("dev/") + d), "");
  ASSERT_EQ(symlink("../dev/sda1", t.file("by-label/SYSTEM").c_str()), 0);
  ASSERT_EQ(symlink("../dev/sdb1", t.file("by-label/MY\\x20DISK").c_str()), 0);
  // Only a whole \xNN is an escape.
  const char* const odd[] = {"\\x4a\\x4B", "back\\slash", "tail\\x4", "\\xZZ", "\\", "x\\",
                             "a.b", ".hidden", "\\xZ4", "\\x4Z"};
  for (size_t i = 0; i < std::size(odd); ++i) {
    const std::string dev = "dev/odd" + std::to_string(i);
    write_file(t.file(dev), "");
    ASSERT_EQ(symlink(("../" + dev).c_str(), t.file(std::string("by-label/") + odd[i]).c_str()), 0);
  }
  struct Case {
    const char* device;
    const char* label;
  } cases[] = {{"dev/sda1", "SYSTEM"},      {"dev/sdb1", "MY DISK"},   {"dev/sdc1", ""},
               {"dev/none", ""},            {"dev/odd0", "JK"},        {"dev/odd1", "back\\slash"},
               {"dev/odd2", "tail\\x4"},   {"dev/odd3", "\\xZZ"},     {"dev/odd4", "\\"},
               {"dev/odd5", "x\\"},       {"dev/odd6", "a.b"},
               {"dev/odd7", ""},  // a hidden entry is no label
               {"dev/odd8", "\\xZ4"},    {"dev/odd9", "\\x4Z"}};  // each digit must be hex
  for (const Case& c : cases)
    EXPECT_EQ(label_of_device(t.file(c.device), t.file("by-label")), c.label) << c.device;
  EXPECT_EQ(label_of_device(t.file("dev/sda1"), t.file("missing")), "");
}

TEST(Removable, FromTheDiskFlag) {
  // The shape of /sys/class/block: links to the devices, partitions below
  // their disk with a "partition" file, the flag on the disk.
  TempDir t;
  for (const char* d : {"devices", "devices/sda", "devices/sda/sda1", "devices/sdb",
                        "devices/sdb/sdb1", "class", "dev"})
    ASSERT_EQ(mkdir(t.file(d).c_str(), 0755), 0);
  write_file(t.file("devices/sda/removable"), "0\n");
  write_file(t.file("devices/sdb/removable"), "1\n");
  write_file(t.file("devices/sda/sda1/partition"), "1\n");
  write_file(t.file("devices/sdb/sdb1/partition"), "1\n");
  for (const char* d : {"sda", "sda1", "sdb", "sdb1"}) {
    std::string target = std::string("../devices/") + (d[3] ? std::string(d, 3) + "/" + d : d);
    ASSERT_EQ(symlink(target.c_str(), t.file(std::string("class/") + d).c_str()), 0);
    write_file(t.file(std::string("dev/") + d), "");
  }
  ASSERT_EQ(symlink("sdb1", t.file("dev/by-id-link").c_str()), 0);
  struct Case {
    const char* device;
    bool removable;
  } cases[] = {{"dev/sda", false}, {"dev/sda1", false}, {"dev/sdb", true},
               {"dev/sdb1", true}, {"dev/by-id-link", true}, {"dev/sdz", false}};
  for (const Case& c : cases)
    EXPECT_EQ(device_is_removable(t.file(c.device), t.file("class")), c.removable) << c.device;
}

#if defined(__GLIBC__)
// The paths the system resolves for a look-up are freed again: many look-ups
// leave the heap as it was (a leak of each path would add tens of KiB).
TEST(VolumeLabels, LookUpsFreeWhatTheyResolve) {
  TempDir t;
  ASSERT_EQ(mkdir(t.file("by-label").c_str(), 0755), 0);
  write_file(t.file("sda1"), "");
  write_file(t.file("sdb1"), "");
  ASSERT_EQ(symlink("../sda1", t.file("by-label/A").c_str()), 0);
  ASSERT_EQ(symlink("../sdb1", t.file("by-label/B").c_str()), 0);
  auto look_ups = [&] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(label_of_device(t.file("sdb1"), t.file("by-label")), "B");
      EXPECT_FALSE(device_is_removable(t.file("sda1"), t.file("by-label")));
    }
  };
  look_ups();  // whatever the first calls keep for good
  const size_t before = mallinfo2().uordblks;
  look_ups();
  const size_t after = mallinfo2().uordblks;
  EXPECT_LT(after, before + 4096) << before << " -> " << after;
}
#endif

// The drive queries over a mount table of the test's own.
class OwnMountTable : public testing::Test {
 protected:
  void use(const std::string& table) {
    write_file(t_.file("mounts"), table);
    path_ = t_.file("mounts");
    os_mount_table_path = path_.c_str();
  }
  void TearDown() override { os_mount_table_path = saved_; }
  const char* saved_ = os_mount_table_path;
  std::string path_;
  TempDir t_;
};

TEST_F(OwnMountTable, DrivesAreFoldersThatExist) {
  ASSERT_EQ(mkdir(t_.file("disk").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t_.file("remote").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t_.file("ram").c_str(), 0755), 0);
  write_file(t_.file("file"), "");
  use("/dev/sdz9 " + t_.file("disk") + " ext4 rw 0 0\n" +   //
      "/dev/sdz8 " + t_.file("file") + " ext4 rw 0 0\n" +   // a file mounted over a file
      "/dev/sdz7 " + t_.file("missing") + " ext4 rw 0 0\n" +
      "server:/x " + t_.file("remote") + " nfs4 rw 0 0\n" +  //
      "tmpfs " + t_.file("ram") + " tmpfs rw 0 0\n");
  RArray<std::string> drives(0, 9);
  ASSERT_EQ(drivelist(drives), 3);
  EXPECT_EQ(drives[0], "/");
  EXPECT_EQ(drives[1], t_.file("disk"));
  EXPECT_EQ(drives[2], t_.file("remote"));
  struct Case {
    std::string drive;
    const char* label;
    int32_t removable;
  } cases[] = {
      {"/", "", NO},  // the root, not in this table
      {"//", "", NO},
      {t_.file("disk"), "", NO},  // no such device: no label
      {t_.file("disk") + "/", "", NO},
      {t_.file("remote"), "", NO},
      {t_.file("ram"), "", NO},
      {t_.file("missing"), "<not ready>", NO},
      {t_.path(), "<not ready>", NO},  // not a mount point
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drivelabel(c.drive), c.label) << c.drive;
    EXPECT_EQ(isremovable(c.drive), c.removable) << c.drive;
  }
}

TEST(Drives, OfThisMachine) {
  // The bounds are inclusive: 0 to 63 makes room for 64 drives.
  RArray<std::string> drives(0, 63);
  int32_t n = drivelist(drives);
  ASSERT_GE(n, 1) << "the root is always a drive";
  bool has_root = false;
  for (int i = 0; i < n; ++i) {
    has_root = has_root || drives[i] == "/";
    EXPECT_EQ(hasmedia(drives[i]), 1) << drives[i];
    EXPECT_NE(drivelabel(drives[i]), "<not ready>") << drives[i];
    for (int j = 0; j < i; ++j) EXPECT_NE(drives[i], drives[j]);
  }
  EXPECT_TRUE(has_root);
  // With 3 drives, element 3 must still be empty. With a full array of 64 there is no element
  // after the last, so element 63 is looked at and must hold a drive.
  EXPECT_EQ(drives[n < 64 ? n : 63].empty(), n < 64);
  // Only as many as the array holds.
  RArray<std::string> one(0, 0);
  EXPECT_EQ(drivelist(one), 1);
  EXPECT_EQ(one[0], drives[0]);
  // An array without elements is a valid argument and gives a count of 0.
  RArray<std::string> none;
  EXPECT_EQ(drivelist(none), 0);

  TempDir t;
  // The empty name must count as a missing path, not as the current directory.
  for (const std::string& missing : {t.file("missing"), std::string()}) {
    EXPECT_EQ(hasmedia(missing), 0);
    EXPECT_EQ(drivelabel(missing), "<not ready>");
    EXPECT_EQ(isremovable(missing), NO);
  }
  EXPECT_EQ(drivelabel(t.path()), "<not ready>") << "not a mount point";
  EXPECT_EQ(isremovable("/proc"), NO);
}

}  // namespace
