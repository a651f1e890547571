// The move tests' fixture: a temporary directory, trees of two files in
// it, and OS_SHELL_MOVE with what it logged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/files/shellcmd.h"
#include "pelikram/os/fs_internal.h"
#include "support/sys.h"
#include "support/temp_dir.h"

namespace movetest {

using pk_test::TempDir;
using pk_test::write_file;

class Move : public testing::Test {
 protected:
  std::string p(const std::string& name) { return dir_.file(name); }
  void make_tree(const std::string& root, const std::string& tag) {
    ASSERT_TRUE(std::filesystem::create_directory(root));
    ASSERT_TRUE(std::filesystem::create_directory(root + "/sub"));
    write_file(root + "/a.txt", "a-" + tag);
    write_file(root + "/sub/b.txt", "b-" + tag);
  }
  int32_t move(const std::string& src, const std::string& dest) {
    testing::internal::CaptureStdout();
    int32_t r = pk::OS_SHELL_MOVE(src, dest);
    log_ = testing::internal::GetCapturedStdout();
    return r;
  }
  TempDir dir_;
  std::string log_;
};

// Write and copy calls of a full disk, for the file-system call table.
inline ssize_t disk_full_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}
inline ssize_t disk_full_copy(int, int, size_t) {
  errno = ENOSPC;
  return -1;
}

// A rename that refuses to move `unmovable` and to put a copy (a ".tmp"
// file) into place; every other rename goes to the system.
inline std::string& unmovable() {
  static std::string path;
  return path;
}
inline int rename_refusing_unmovable(const char* from, const char* to) {
  const std::string f = from;
  if (f == unmovable() || f.ends_with(".tmp")) return pk_test::kSysAccessDenied;
  return pk::os_fs_system_calls().rename(from, to);
}

// The move itself fails (the source cannot be renamed, and the copy that a
// failed rename of a file falls back to fails too): what was at DEST, a
// tree or a file, is still there afterwards, whole, and nothing is left
// beside it.
class FailedMove : public Move {
 protected:
  void expect_dest_kept(bool src_is_tree, bool dest_is_tree) {
    TempDir t;
    const std::string src = t.file("src"), dest = t.file("dest");
    if (src_is_tree)
      make_tree(src, "src");
    else
      write_file(src, "new");
    if (dest_is_tree)
      make_tree(dest, "old");
    else
      write_file(dest, "old");
    unmovable() = src;
    pk::OsFsCalls saved = pk::os_fs_calls;
    pk::os_fs_calls.rename = rename_refusing_unmovable;
    pk::os_fs_calls.sleep_ms = [](int) {};
    pk::os_fs_calls.write = disk_full_write;
    pk::os_fs_calls.copy_range = disk_full_copy;
    const int32_t r = move(src, dest);
    pk::os_fs_calls = saved;
    EXPECT_EQ(r, pk::NO);
    EXPECT_NE(log_.find("os_shell_move: move failed: "), std::string::npos) << log_;
    EXPECT_EQ(log_.find(" stays at "), std::string::npos) << log_;  // it was put back
    if (dest_is_tree) {
      EXPECT_EQ(pk_test::read_file(dest + "/a.txt"), "a-old");
      EXPECT_EQ(pk_test::read_file(dest + "/sub/b.txt"), "b-old");
    } else {
      EXPECT_EQ(pk_test::read_file(dest), "old");
    }
    EXPECT_TRUE(pk_test::file_exists(src));
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(t.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dest", "src"}));
  }
};

}  // namespace movetest
