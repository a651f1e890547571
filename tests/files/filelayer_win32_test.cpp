// OPENFILE on Windows: ACCESS_ANY falls back to reading a file with the
// read-only attribute, which binds every user.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "pelikram/files/filelayer.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_file.h"
#include "support/death.h"
#include "support/sys.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

class FileLayerWin32 : public testing::Test {
 protected:
  void SetUp() override {
    set_OPEN_hook(nullptr, true, true, nullptr);
    clear_OPEN_hook();
  }
  void TearDown() override {
    close_lazy_files();
    set_OPEN_hook(nullptr, true, true, nullptr);
  }
  std::string make(const std::string& name, const std::string& content = "content") {
    write_file(dir.file(name), content);
    return dir.file(name);
  }
  TempDir dir;
};

TEST_F(FileLayerWin32, AccessAnyFallsBackToReadOnly) {
  const std::string f = make("ro", "r");
  ASSERT_TRUE(pk_test::set_readonly(f, true));
  // Wine run by root opens such a file for writing all the same.
  HANDLE h = CreateFileA(f.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    pk_test::set_readonly(f, false);
    GTEST_SKIP() << "the read-only attribute does not bind here (Wine run by root)";
  }
  int fnum;
  ASSERT_EQ(OPENFILE(f, FOR_BINARY | ACCESS_ANY, fnum), 0);
  EXPECT_EQ(rt_file_slot(fnum)->access, RtAccess::Read);
  EXPECT_NE(rt_file_put(fnum, 1, "x", 1), 0);
  rt_file_close(fnum);
  pk_test::set_readonly(f, false);
}

}  // namespace
