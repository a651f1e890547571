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
#include "files/filelayer_fixture.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

class FileLayerWin32 : public pk_test::FileLayerFixture {};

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
