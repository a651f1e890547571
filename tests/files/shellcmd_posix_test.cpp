// Moves by name of what only this system has: links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pelikram/base/boolean.h"
#include "pelikram/files/shellcmd.h"
#include "support/temp_dir.h"

namespace pk {
namespace {

using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string J(const std::string& dir, const std::string& name) { return dir + "/" + name; }
void make_dir(const std::string& path) { ASSERT_TRUE(std::filesystem::create_directory(path)) << path; }
void make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}
bool is_link(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

// A moved link that leads nowhere from its new folder is no file there:
// the move is done but answers NO; a link that still leads to the file
// answers YES.
TEST(ShellMove, ALinkThatLeadsNowhereAfterTheMoveIsNoFileMade) {
  TempDir tmp;
  const std::string a = J(tmp.path(), "a"), b = J(tmp.path(), "b");
  make_dir(a);
  make_dir(b);
  write_file(J(a, "target"), "t");
  make_link("target", J(a, "relative"));
  make_link(J(a, "target"), J(a, "absolute"));
  CaptureStdout();
  EXPECT_EQ(OS_SHELL_MOVE(J(a, "relative"), J(b, "relative")), NO);
  EXPECT_EQ(GetCapturedStdout(), "os_shell_move: dest file not created: " + J(b, "relative") + "\n");
  EXPECT_TRUE(is_link(J(b, "relative")));
  CaptureStdout();
  EXPECT_EQ(OS_SHELL_MOVE(J(a, "absolute"), J(b, "absolute")), YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(read_file(J(b, "absolute")), "t");
}

}  // namespace
}  // namespace pk
