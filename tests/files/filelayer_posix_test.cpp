// OPENFILE on POSIX: a full device fails the close, and ACCESS_ANY falls
// back to reading a file that an unprivileged user may not write.
#include <unistd.h>
#include <sys/stat.h>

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

constexpr int32_t kWrite = FOR_BINARY | ACCESS_WRITE;

class FileLayerPosix : public pk_test::FileLayerFixture {};

// The close of a file whose last bytes cannot be written answers "file I/O
// error".
TEST_F(FileLayerPosix, CloseOfAFullDeviceIsAFileError) {
  int fnum;
  ASSERT_EQ(OPENFILE("/dev/full", kWrite, fnum), 0);
  ASSERT_EQ(rt_file_put(fnum, 0, "x", 1), 0);  // buffered
  EXPECT_EQ(rt_file_close(fnum), RTERR_FILE_IO);
}

// ACCESS_ANY falls back to read-only when the file cannot be written. Root
// may write anything, so the check runs as an unprivileged user in a child.
TEST_F(FileLayerPosix, AccessAnyFallsBackToReadOnly) {
  if (const std::string& why = pk_test::unprivileged_user_missing(); !why.empty()) GTEST_SKIP() << why;
  const std::string f = make("ro", "r");
  chmod(f.c_str(), 0444);
  chmod(dir.path().c_str(), 0755);
  PK_EXPECT_EXIT(
      {
        if (!pk_test::become_unprivileged().empty()) _exit(3);
        int fnum;
        if (OPENFILE(f, FOR_BINARY | ACCESS_ANY, fnum) != 0) _exit(4);
        if (rt_file_slot(fnum)->access != RtAccess::Read) _exit(5);
        if (rt_file_put(fnum, 1, "x", 1) == 0) _exit(6);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
