// The move tests' fixture: a temporary directory, trees of two files in
// it, and OS_SHELL_MOVE with what it logged.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>

#include "pelikram/files/shellcmd.h"
#include "pelikram/os/fs_internal.h"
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

}  // namespace movetest
