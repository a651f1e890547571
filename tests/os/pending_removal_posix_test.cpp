// Pending removal on POSIX signals: SIGINT, SIGTERM and SIGHUP remove the
// temporary file of an open replacement and end the process as the signal
// does; a signal the process ignores stays ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pelikram/os/pending_removal.h"
#include "pelikram/os/replace_file.h"
#include "support/death.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

TEST(PendingRemovalDeathTest, EachSignalRemovesTheTemporaryFileAndEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir t;
    write_file(t.file("target"), "old");
    PK_EXPECT_EXIT(
        {
          auto* r = new FileReplacement;  // never destroyed: the signal cuts it short
          if (r->open(t.file("target")) == 0 && r->write("half", 4) == 0) raise(sig);
          exit(4);
        },
        testing::KilledBySignal(sig), "");
    EXPECT_EQ(read_file(t.file("target")), "old") << sig;
    EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"}) << sig;
  }
}

// nohup's SIGHUP: ignored before the first replacement, ignored after it;
// the process goes on and its exit removes the file.
TEST(PendingRemovalDeathTest, AnIgnoredSignalStaysIgnored) {
  TempDir t;
  write_file(t.file("target"), "old");
  PK_EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        auto* r = new FileReplacement;
        if (r->open(t.file("target")) != 0 || r->write("half", 4) != 0) exit(4);
        raise(SIGHUP);
        exit(3);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"});
}

// A handler the host installed before the first file was held stays its
// own: the removal leaves that signal alone. Run in a fresh process, where
// nothing has been held before.
TEST(PendingRemovalDeathTest, TheHostsOwnHandlerIsKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PK_EXPECT_EXIT(
      {
        signal(SIGTERM, [](int) { _exit(7); });
        if (!pending_removal_hold("/nonexistent/held", -1)) exit(4);
        raise(SIGTERM);
        exit(3);
      },
      testing::ExitedWithCode(7), "");
}

}  // namespace
