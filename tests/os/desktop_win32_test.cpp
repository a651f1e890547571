// The documents folder on Windows: shell32's special folders when the
// query is there, else the user profile's folders in their order; and the
// screen size from the system metrics.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "pelikram/base/boolean.h"
#include "pelikram/os/desktop.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/sysinfo.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

TEST(DocumentsDir, TheSpecialFolderQuery) {
  os_init();
  ASSERT_NE(SHGETSPECIALFOLDERPATHA, nullptr) << "shell32 has SHGetSpecialFolderPathA";
  std::string personal;
  ASSERT_EQ(SHGETSPECIALFOLDERPATHA(FOLDER_PERSONAL, personal), YES);
  EXPECT_FALSE(personal.empty());
  std::string desktop;
  EXPECT_EQ(SHGETSPECIALFOLDERPATHA(FOLDER_DESKTOP, desktop), YES);
  EXPECT_NE(desktop, personal);
  // The text must survive the refusal: on NO the query leaves its output argument alone.
  std::string other = "unchanged";
  EXPECT_EQ(SHGETSPECIALFOLDERPATHA(7, other), NO) << "only the two folders are asked for";
  EXPECT_EQ(other, "unchanged");
  // A normal installation has the personal folder.
  if (get_file_type(personal) == fileTypeDirectory) {
    CaptureStdout();
    EXPECT_EQ(os_get_documents_dir(), personal);
    EXPECT_EQ(GetCapturedStdout(), "");
  }
}

// Folders are added from a late choice to an early one, so each new answer must replace the one
// before. The order is Documents and then My Documents in the profile, C:\My Documents, the
// desktop under windir, and last the root of the drive.
TEST(DocumentsDir, WithoutTheQueryTheProfileFoldersInOrder) {
  os_init();
  SHGETSPECIALFOLDERPATHA = nullptr;
  TempDir profile, windir;
  pk_test::EnvVar profile_var("USERPROFILE", profile.path().c_str());
  pk_test::EnvVar windir_var("windir", windir.path().c_str());
  // This folder lies outside the temporary ones and may exist on the machine. It would then win
  // over the desktop folder, so the expected answer depends on it.
  const bool c_docs = get_file_type("C:\\My Documents") == fileTypeDirectory;
  ASSERT_TRUE(CreateDirectoryA((windir.path() + "\\Desktop").c_str(), nullptr));
  CaptureStdout();
  EXPECT_EQ(os_get_documents_dir(),
            c_docs ? std::string("C:\\My Documents") : windir.path() + "\\Desktop");
  EXPECT_EQ(GetCapturedStdout(), "") << "the folder query is not asked when it is missing";
  ASSERT_TRUE(CreateDirectoryA((profile.path() + "\\My Documents").c_str(), nullptr));
  EXPECT_EQ(os_get_documents_dir(), profile.path() + "\\My Documents");
  ASSERT_TRUE(CreateDirectoryA((profile.path() + "\\Documents").c_str(), nullptr));
  EXPECT_EQ(os_get_documents_dir(), profile.path() + "\\Documents");
  // The last choice can be reached just when C:\My Documents is missing. The inner guards hide
  // both variables and end before the outer ones, so the values are put back in the right order.
  if (!c_docs) {
    pk_test::EnvVar no_profile("USERPROFILE", nullptr);
    pk_test::EnvVar no_windir("windir", nullptr);
    EXPECT_EQ(os_get_documents_dir(), "C:\\");
  }
  // Brings back the query that was set to null above, as it is shared by the whole process.
  os_init();
}

TEST(ScreenSize, FromTheSystemMetrics) {
  // The starting values are negative so that the checks for at least 0 fail if the call leaves
  // either one unset. The real size depends on the machine, so no exact number is expected.
  int32_t wide = -5, high = -5;
  CaptureStdout();
  os_get_screen_size(wide, high);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out.rfind("get_screen_size: true screen size ", 0), 0u) << out;
  EXPECT_GE(wide, 0);
  EXPECT_GE(high, 0);
}

}  // namespace
