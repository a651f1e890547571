// Pending removal on the Windows console's events. Wine delivers no
// console event to a program without a console (as under CTest), so the
// handler is called here as the system would call it: it removes the
// temporary file of an open replacement, and answers FALSE so that the
// system's handler ends the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelikram/os/pending_removal.h"
#include "pelikram/os/pending_removal_internal.h"
#include "pelikram/os/replace_file.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

TEST(PendingRemovalWin32, TheConsoleEventsRemoveTheTemporaryFileAndPassOn) {
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    TempDir t;
    write_file(t.file("target"), "old");
    FileReplacement r;
    ASSERT_EQ(r.open(t.file("target")), 0);
    ASSERT_EQ(r.write("half", 4), 0);
    EXPECT_EQ(pending_removal_on_console_event(event), FALSE) << event;
    EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"}) << event;
    EXPECT_EQ(read_file(t.file("target")), "old") << event;
    r.abandon();  // right away: its descriptor's handle is closed
  }
}

TEST(PendingRemovalWin32, OtherEventsRemoveNothing) {
  TempDir t;
  write_file(t.file("target"), "old");
  FileReplacement r;
  ASSERT_EQ(r.open(t.file("target")), 0);
  EXPECT_EQ(pending_removal_on_console_event(77), FALSE);
  EXPECT_EQ(dir_names(t.path()).size(), 2u);
  r.abandon();
  EXPECT_EQ(dir_names(t.path()), std::vector<std::string>{"target"});
}

}  // namespace
