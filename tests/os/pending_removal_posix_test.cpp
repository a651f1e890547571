// Pending removal on POSIX signals: SIGINT, SIGTERM and SIGHUP remove the
// temporary file of an open replacement and end the process as the signal
// does; a signal the process ignores stays ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace
