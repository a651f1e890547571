// The open filters: the working-directory guard and the hook-everything
// filter, alone and installed in the file layer.
#include "pelikram/lumps/lumpfilters.h"

#include <gtest/gtest.h>

#include <string>

#include "lumps/lumps_testing.h"
#include "pelikram/base/boolean.h"
#include "pelikram/files/filelayer.h"
#include "support/temp_dir.h"

using namespace pk;
using lumptest::stdout_of;

namespace {

const std::string kBug = "(BUG) ERROR: ";

class Filters : public testing::Test {
 protected:
  // The working directory and the open hook are globals. gtest runs TearDown even when an ASSERT
  // has ended the test body early, so the guard cannot leak into the next test.
  void TearDown() override {
    WORKINGDIR.clear();
    set_OPEN_hook(nullptr, true, true, nullptr);
  }
};

TEST_F(Filters, WorkingDirGuardCases) {
  WORKINGDIR = "C:\\game\\";
  // The exemptions come before the protection: a .tmp or _debug.txt name inside the directory is
  // left alone even when writes are forbidden. Only a write without permission to an ordinary file
  // below the directory is denied and reported. Paths are compared as plain bytes, so these
  // Windows names work on any platform.
  struct Case {
    const char* name;
    int32_t writable, writes_allowed;
    FilterActionEnum action;
    bool reported;
  } cases[] = {
      {"C:\\game\\foo.bin", NO, NO, HOOK, false},
      {"C:\\game\\foo.bin", YES, YES, HOOK, false},
      {"C:\\game\\foo.bin", YES, NO, DENY, true},
      {"C:\\game\\foo.bin", NO, YES, HOOK, false},
      {"C:\\game\\x.tmp", YES, NO, DONT_HOOK, false},
      {"C:\\other\\foo.bin", YES, NO, DONT_HOOK, false},
      {"C:\\game\\x_debug.txt", YES, NO, DONT_HOOK, false},
      {"D:\\logs\\g_debug.txt", NO, NO, DONT_HOOK, false},
      {"c:\\game\\foo.bin", NO, NO, DONT_HOOK, false},  // byte-exact prefix
      {"C:\\game", NO, NO, DONT_HOOK, false},           // shorter than the directory
      {"C:\\game\\x.TMP", NO, NO, HOOK, false},
  };
  for (const Case& c : cases) {
    // No case expects HIDE, so a result that was never assigned would fail the comparison.
    FilterActionEnum got = HIDE;
    std::string log = stdout_of([&] { got = INWORKINGDIR(c.name, c.writable, c.writes_allowed); });
    EXPECT_EQ(got, c.action) << c.name;
    EXPECT_EQ(log, c.reported ? kBug + "Illegally tried to open protected file " + c.name + " for writing\n"
                              : "")
        << c.name;
  }
}

TEST_F(Filters, EmptyWorkingDirHooksEverythingButDebugLogsAndTemporaryFiles) {
  // An empty directory is a prefix of every name, even of the empty one.
  WORKINGDIR.clear();
  EXPECT_EQ(INWORKINGDIR("anything.bin", NO, NO), HOOK);
  EXPECT_EQ(INWORKINGDIR("", NO, NO), HOOK);
  EXPECT_EQ(INWORKINGDIR("a.tmp", NO, NO), DONT_HOOK);
  EXPECT_EQ(INWORKINGDIR("a_debug.txt", NO, NO), DONT_HOOK);
}

TEST_F(Filters, HookAllFilesCases) {
  struct Case {
    const char* name;
    FilterActionEnum action;
  } cases[] = {
      {"x.bin", HOOK}, {"x.tmp", HOOK}, {"g_debug.txt", DONT_HOOK}, {"_debug.txt", DONT_HOOK},
      {"g_debug.txt.bak", HOOK}, {"", HOOK},
  };
  for (const Case& c : cases) {
    // The flags are passed both ways round with the same expected action, since only the name
    // decides. Unlike the guard, this filter hooks .tmp files too.
    EXPECT_EQ(HOOK_ALL_FILES(c.name, YES, NO), c.action) << c.name;
    EXPECT_EQ(HOOK_ALL_FILES(c.name, NO, YES), c.action) << c.name;
  }
}

// Installed in the file layer, the guard refuses a protected file for
// writing and leaves it untouched, while reads and outside files go on.
TEST_F(Filters, GuardInstalledInTheFileLayer) {
  pk_test::TempDir game, other;
  // The guard compares prefixes, so the slash keeps a sibling directory whose name merely starts
  // the same from counting as protected.
  WORKINGDIR = game.path() + "/";
  pk_test::write_file(game.file("data.bin"), "original");
  set_OPEN_hook(INWORKINGDIR, false, false, nullptr);
  int fh = 0;
  std::string log = stdout_of([&] {
    EXPECT_NE(OPENFILE(game.file("data.bin"), FOR_BINARY | ACCESS_WRITE, fh), 0);
  });
  EXPECT_EQ(log, kBug + "Illegally tried to open protected file " + game.file("data.bin") +
                     " for writing\n");
  // The refusal has to come before the file is opened for writing, which could already have
  // emptied it.
  EXPECT_EQ(pk_test::read_file(game.file("data.bin")), "original");
  ASSERT_EQ(OPENFILE(game.file("data.bin"), FOR_BINARY | ACCESS_READ, fh), 0);
  FileInfo info;
  ASSERT_TRUE(get_fileinfo(fh, &info));
  EXPECT_TRUE(info.hooked);
  rt_file_close(fh);
  // A file outside the working directory opens for writing as usual and is not marked as hooked.
  ASSERT_EQ(OPENFILE(other.file("free.bin"), FOR_BINARY | ACCESS_WRITE, fh), 0);
  ASSERT_TRUE(get_fileinfo(fh, &info));
  EXPECT_FALSE(info.hooked);
  rt_file_close(fh);
}

}  // namespace
