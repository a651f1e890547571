// The table of files removed on an interruption: holding and releasing,
// what the handler's removal does (called here without ending the
// process), and the bounds of the table (the same on every system;
// pending_removal_posix_test.cpp and pending_removal_win32_test.cpp have
// the signals and the console's events).
#include "pelikram/os/pending_removal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelikram/os/pending_removal_internal.h"
#include "pelikram/os/replace_file.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

TEST(PendingRemoval, RemovesWhatIsHeldAndNothingReleased) {
  TempDir t;
  ASSERT_EQ(pending_removal_count(), 0u);
  for (const char* name : {"a", "b", "c"}) write_file(t.file(name), name);
  EXPECT_TRUE(pending_removal_hold(t.file("a").c_str(), -1));
  EXPECT_TRUE(pending_removal_hold(t.file("b").c_str(), -1));
  EXPECT_TRUE(pending_removal_hold(t.file("c").c_str(), -1));
  pending_removal_release(t.file("b").c_str());
  pending_removal_release(t.file("missing").c_str());
  EXPECT_EQ(pending_removal_count(), 2u);
  EXPECT_EQ(pending_removal_remove_all(), 2);
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"b"});
  EXPECT_EQ(pending_removal_count(), 0u);
}

// A replacement holds its temporary file while it is open, and no longer
// once committed or abandoned.
TEST(PendingRemoval, AReplacementHoldsItsTemporaryFileUntilItEnds) {
  TempDir t;
  write_file(t.file("target"), "old");
  for (bool commit : {true, false}) {
    FileReplacement r;
    ASSERT_EQ(r.open(t.file("target")), 0);
    ASSERT_EQ(r.write("new", 3), 0);
    EXPECT_EQ(pending_removal_count(), 1u);
    if (commit) {
      EXPECT_EQ(r.commit(), 0);
    } else {
      r.abandon();
    }
    EXPECT_EQ(pending_removal_count(), 0u);
  }
  EXPECT_EQ(read_file(t.file("target")), "new");
}

// What the interruption does to an open replacement: the temporary file
// goes (on Windows though it is open), the target stays.
TEST(PendingRemoval, TheRemovalTakesAnOpenReplacementsTemporaryFile) {
  TempDir t;
  write_file(t.file("target"), "old");
  FileReplacement r;
  ASSERT_EQ(r.open(t.file("target")), 0);
  ASSERT_EQ(r.write("half", 4), 0);
  ASSERT_EQ(dir_names(t.path()).size(), 2u);
  EXPECT_EQ(pending_removal_remove_all(), 1);
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(read_file(t.file("target")), "old");
  r.abandon();  // right away: on Windows its descriptor's handle is closed
}

// A slot that held a longer name takes a shorter one whole: releasing it
// by that name frees it, and the removal takes that file.
TEST(PendingRemoval, AFreedSlotTakesAShorterNameWhole) {
  TempDir t;
  write_file(t.file("short"), "s");
  ASSERT_TRUE(pending_removal_hold(t.file("a much longer name").c_str(), -1));
  pending_removal_release(t.file("a much longer name").c_str());
  ASSERT_TRUE(pending_removal_hold(t.file("short").c_str(), -1));
  pending_removal_release(t.file("short").c_str());
  EXPECT_EQ(pending_removal_count(), 0u);
  ASSERT_TRUE(pending_removal_hold(t.file("short").c_str(), -1));
  EXPECT_EQ(pending_removal_remove_all(), 1);
  EXPECT_TRUE(dir_names(t.path()).empty());
}

// A name too long for a slot, and a name when every slot is taken, are
// not held; the table works on once slots are free again.
TEST(PendingRemoval, TheTableIsBounded) {
  TempDir t;
  EXPECT_FALSE(pending_removal_hold(std::string(PENDING_REMOVAL_NAME_MAX, 'x').c_str(), -1));
  std::vector<std::string> names;
  for (size_t i = 0; i < PENDING_REMOVAL_SLOTS; ++i) {
    names.push_back(t.file("f" + std::to_string(i)));
    EXPECT_TRUE(pending_removal_hold(names.back().c_str(), -1)) << i;
  }
  EXPECT_FALSE(pending_removal_hold(t.file("one more").c_str(), -1));
  for (const std::string& n : names) pending_removal_release(n.c_str());
  EXPECT_EQ(pending_removal_count(), 0u);
  EXPECT_TRUE(pending_removal_hold(t.file("again").c_str(), -1));
  pending_removal_release(t.file("again").c_str());
}

}  // namespace
