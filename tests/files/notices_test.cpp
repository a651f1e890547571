// Change notices of hooked files over a real channel, and copying and
// renaming through the open filter.
#include "pelikram/files/notices.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/os/channel_internal.h"
#include "pelikram/os/process.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr int32_t kReadWrite = FOR_BINARY | ACCESS_READ_WRITE;
const std::string kError = "ERROR:        ";

// The filter's answers by file name (without directory); DONT_HOOK else.
std::map<std::string, FilterActionEnum> g_answers;
std::vector<std::string> g_asked;
FilterActionEnum answer_by_name(const std::string& name, int writable, int writes_allowed) {
  g_asked.push_back(std::string(trimpath(name.c_str())) + " " + std::to_string(writable) + " " +
                    std::to_string(writes_allowed));
  auto it = g_answers.find(trimpath(name.c_str()));
  return it == g_answers.end() ? DONT_HOOK : it->second;
}

// A host with a filter and a notice channel: the notices go out on the
// client end and are read back on the server end.
class Notices : public testing::Test {
 protected:
  void SetUp() override {
    set_change_notice_sender(send_lump_modified_msg);
    g_answers = {{"a.lmp", HOOK}, {"b.lmp", HOOK}, {"Mixed.LMP", HOOK}, {"denied", DENY}};
    g_asked.clear();
    // A name of this process alone where pipe names are shared (Windows).
    const std::string name = "\\\\.\\pipe\\notices." + std::to_string(get_process_id());
    ASSERT_EQ(channel_open_server(reader_, name), YES);
    ASSERT_EQ(channel_open_client(notices_, name), YES);
    CaptureStdout();
    EXPECT_EQ(channel_wait_for_client_connection(reader_, 5000), YES);
    GetCapturedStdout();
    set_OPEN_hook(answer_by_name, true, true, &notices_);
  }
  void TearDown() override {
    close_lazy_files();
    set_OPEN_hook(nullptr, true, true, nullptr);
    channel_close(notices_);
    channel_close(reader_);
  }

  // The lines that have arrived so far, each with its LF; the writes are
  // complete when the operation returns, so nothing is still on its way.
  std::string received() {
    std::string all, line;
    if (!reader_) return all;
    int32_t before = reader_->READAMOUNT;
    while (reader_ && channel_input_line(reader_, line)) all += line + "\n";
    EXPECT_EQ(reader_->READAMOUNT - before, static_cast<int32_t>(all.size()));
    return all;
  }
  // Opens a file of the directory for reading and writing.
  int open_rw(const std::string& name) {
    int fnum = 0;
    EXPECT_EQ(OPENFILE(dir_.file(name), kReadWrite, fnum), 0) << name;
    return fnum;
  }

  TempDir runtime_, dir_;
  pk_test::EnvVar runtime_var_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  IPCChannel reader_ = nullptr, notices_ = nullptr;
};

TEST_F(Notices, ClosingAWrittenHookedFileSendsOneLine) {
  struct Case {
    std::string name;
    bool write;
    std::string notice;
  } cases[] = {
      {"a.lmp", true, "M a.lmp\n"},
      {"Mixed.LMP", true, "M Mixed.LMP\n"},  // the name as given, no case change
      {"a.lmp", false, ""},
      {"plain.txt", true, ""},  // not hooked
  };
  for (const Case& c : cases) {
    int fnum = open_rw(c.name);
    if (c.write) file_put(fnum, 1, std::string("data"));
    CaptureStdout();
    EXPECT_EQ(rt_file_close(fnum), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(received(), c.notice) << c.name << " " << c.write;
  }
  EXPECT_EQ(read_file(dir_.file("a.lmp")), "data");
}

TEST_F(Notices, LazyCloseAnnouncesAtOnceAndTheRealCloseOnlyAfterNewWrites) {
  int fnum = open_rw("a.lmp");
  file_put(fnum, 1, std::string("one"));
  lazyclose(fnum);
  EXPECT_EQ(received(), "M a.lmp\n");
  close_lazy_files();
  EXPECT_EQ(received(), "");

  fnum = open_rw("a.lmp");
  file_put(fnum, 1, std::string("two"));
  lazyclose(fnum);
  EXPECT_EQ(received(), "M a.lmp\n");
  int again = open_rw("a.lmp");
  EXPECT_EQ(again, fnum);  // handed back from the lazily closed ones
  rt_file_close(again);
  EXPECT_EQ(received(), "");
  fnum = open_rw("a.lmp");
  file_put(fnum, 1, std::string("3"));
  rt_file_close(fnum);
  EXPECT_EQ(received(), "M a.lmp\n");
  EXPECT_EQ(read_file(dir_.file("a.lmp")), "3wo");
}

TEST_F(Notices, WithoutAChannelNothingIsSentOrReported) {
  IPCChannel closed = nullptr;
  for (void* channel : {static_cast<void*>(nullptr), static_cast<void*>(&closed)}) {
    set_OPEN_hook(answer_by_name, true, true, channel);
    int fnum = open_rw("a.lmp");
    file_put(fnum, 1, std::string("x"));
    CaptureStdout();
    rt_file_close(fnum);
    send_lump_modified_msg("b.lmp");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(received(), "");
  }
}

TEST_F(Notices, AFailedNoticeSwitchesNoticesOffButNotTheFileOperation) {
  channel_close(reader_);  // the other process has gone
  int fnum = open_rw("a.lmp");
  file_put(fnum, 1, std::string("kept"));
  CaptureStdout();
  EXPECT_EQ(rt_file_close(fnum), 0);
  // The system's reason: a broken pipe (POSIX), or the pipe being closed
  // (Windows' ERROR_NO_DATA, 232).
  const std::string said = GetCapturedStdout();
  const std::string start = "channel_write error (closing) (wrote 0 of 8): ";
  EXPECT_TRUE(said == start + "Broken pipe\n" || said == start + win_error_str(232) + "\n") << said;
  EXPECT_EQ(notices_, nullptr);
  EXPECT_EQ(lump_updates_channel(), nullptr);
  EXPECT_TRUE(lump_writes_allowed());
  EXPECT_TRUE(lazyclose_allowed());
  EXPECT_EQ(get_OPEN_hook(), &answer_by_name);  // the filter stays
  EXPECT_EQ(read_file(dir_.file("a.lmp")), "kept");
  fnum = open_rw("a.lmp");
  file_put(fnum, 1, std::string("more"));
  CaptureStdout();
  EXPECT_EQ(rt_file_close(fnum), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
}

FilterActionEnum hook_all(const std::string&, int, int) { return HOOK; }

TEST_F(Notices, ThreadsClosingFilesShareTheChannelAndItsEnd) {
  set_OPEN_hook(hook_all, true, true, &notices_);
  constexpr int kThreads = 4;
  CaptureStdout();
  write_file(dir_.file("t1.lmp"), "x");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::string name = dir_.file("t" + std::to_string(t) + ".lmp");
      // Until the notices are switched off by the reader's going away;
      // notices come from real closes, lazy closes and copies alike.
      for (int i = 0; i < 1000000 && lump_updates_channel(); ++i) {
        if (t == 0) {
          copyfile(dir_.file("t1.lmp"), name);
          continue;
        }
        int fnum = 0;
        if (OPENFILE(name, kReadWrite, fnum) != 0) return;
        file_put(fnum, 1, std::string("x"));
        if (t % 2)
          lazyclose(fnum);
        else
          rt_file_close(fnum);
      }
    });
  }
  // Read a while, then go away in the middle of the traffic.
  std::string line;
  int lines = 0;
  while (lines < 100) {
    if (channel_input_line(reader_, line)) {
      EXPECT_EQ(line.substr(0, 3), "M t");
      EXPECT_EQ(line.substr(4), ".lmp");
      ++lines;
    }
  }
  channel_close(reader_);
  for (std::thread& t : threads) t.join();
  const std::string said = GetCapturedStdout();
  size_t errors = 0;
  for (size_t at = 0; (at = said.find("channel_write error (closing)", at)) != std::string::npos;
       ++at)
    ++errors;
  EXPECT_EQ(errors, 1u) << said;
  EXPECT_EQ(notices_, nullptr);
  EXPECT_EQ(lump_updates_channel(), nullptr);
}

TEST_F(Notices, NamesThatWouldBreakTheLineProtocolAreNotSent) {
  CaptureStdout();
  send_lump_modified_msg(dir_.file("bad\nM forged"));
  EXPECT_EQ(GetCapturedStdout(), kError +
                                     "send_lump_modified_msg: line feed in file name, no "
                                     "notice sent: " +
                                     dir_.file("bad\nM forged") + "\n");
  EXPECT_EQ(received(), "");
  send_lump_modified_msg("dir\\sub/x.lmp");
  EXPECT_EQ(received(), "M x.lmp\n");
}

TEST_F(Notices, RenamingAnnouncesTheOldNameThenTheNewOne) {
  struct Case {
    std::string from, to, notices;
  } cases[] = {
      {"a.lmp", "b.lmp", "M a.lmp\nM b.lmp\n"},
      {"b.lmp", "plain", "M b.lmp\n"},
      {"plain", "a.lmp", "M a.lmp\n"},
      {"a.lmp", "other", "M a.lmp\n"},
      {"other", "plain", ""},
  };
  write_file(dir_.file("a.lmp"), "moving");
  for (const Case& c : cases) {
    g_asked.clear();
    EXPECT_EQ(renamefile(dir_.file(c.from), dir_.file(c.to)), YES) << c.from;
    EXPECT_EQ(g_asked, (std::vector<std::string>{c.from + " -1 -1", c.to + " -1 -1"}));
    EXPECT_EQ(received(), c.notices) << c.from << " to " << c.to;
    EXPECT_FALSE(file_exists(dir_.file(c.from)));
    EXPECT_EQ(read_file(dir_.file(c.to)), "moving");
  }
}

TEST_F(Notices, DeniedRenamesAndCopiesTouchNothing) {
  write_file(dir_.file("a.lmp"), "source");
  write_file(dir_.file("denied"), "protected");
  struct Case {
    std::string op, from, to;
  } cases[] = {
      {"renamefile", "a.lmp", "denied"},
      {"renamefile", "denied", "a.lmp"},
      {"copyfile", "a.lmp", "denied"},
  };
  for (const Case& c : cases) {
    const std::string from = dir_.file(c.from), to = dir_.file(c.to);
    CaptureStdout();
    EXPECT_EQ(c.op == "copyfile" ? copyfile(from, to) : renamefile(from, to), NO);
    EXPECT_EQ(GetCapturedStdout(), kError + c.op + "(" + from + ", " + to + ") denied by filter\n");
    EXPECT_EQ(read_file(dir_.file("a.lmp")), "source");
    EXPECT_EQ(read_file(dir_.file("denied")), "protected");
    EXPECT_EQ(received(), "");
  }
  // Copying from a denied name is the filter's business only for the destination.
  g_asked.clear();
  EXPECT_EQ(copyfile(dir_.file("denied"), dir_.file("copy")), YES);
  EXPECT_EQ(g_asked, std::vector<std::string>{"copy -1 -1"});
  EXPECT_EQ(read_file(dir_.file("copy")), "protected");
}

TEST_F(Notices, CopyingAnnouncesAHookedDestination) {
  write_file(dir_.file("src"), "payload");
  struct Case {
    std::string to, notices;
  } cases[] = {
      {"a.lmp", "M a.lmp\n"},
      {"a.lmp", "M a.lmp\n"},  // replacing it
      {"plain", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copyfile(dir_.file("src"), dir_.file(c.to)), YES);
    EXPECT_EQ(received(), c.notices) << c.to;
    EXPECT_EQ(read_file(dir_.file(c.to)), "payload");
  }
  // A failed copy sends nothing; the copy reports its own failure.
  CaptureStdout();
  EXPECT_EQ(copyfile(dir_.file("missing"), dir_.file("b.lmp")), NO);
  EXPECT_NE(GetCapturedStdout(), "");
  EXPECT_EQ(received(), "");
  EXPECT_FALSE(file_exists(dir_.file("b.lmp")));
}

TEST_F(Notices, CopyAndRenameCloseLazilyClosedFilesFirst) {
  write_file(dir_.file("plain"), "lazy");
  int fnum = 0;
  ASSERT_EQ(OPENFILE(dir_.file("plain"), FOR_BINARY | ACCESS_READ, fnum), 0);
  lazyclose(fnum);
  ASSERT_EQ(num_lazy_files(), 1);
  EXPECT_EQ(copyfile(dir_.file("plain"), dir_.file("copy")), YES);
  EXPECT_EQ(num_lazy_files(), 0);
  ASSERT_EQ(OPENFILE(dir_.file("copy"), FOR_BINARY | ACCESS_READ, fnum), 0);
  lazyclose(fnum);
  EXPECT_EQ(renamefile(dir_.file("copy"), dir_.file("moved")), YES);
  EXPECT_EQ(num_lazy_files(), 0);
  EXPECT_EQ(read_file(dir_.file("moved")), "lazy");
}

TEST_F(Notices, WithoutAFilterCopyAndRenameJustWork) {
  set_OPEN_hook(nullptr, true, true, &notices_);
  write_file(dir_.file("a.lmp"), "x");
  EXPECT_EQ(copyfile(dir_.file("a.lmp"), dir_.file("b.lmp")), YES);
  EXPECT_EQ(renamefile(dir_.file("b.lmp"), dir_.file("denied")), YES);
  EXPECT_EQ(read_file(dir_.file("denied")), "x");
  EXPECT_EQ(received(), "");
  EXPECT_TRUE(g_asked.empty());
}

// ---- when notices go out ----

namespace when {

std::string g_file;
std::vector<std::string> g_seen;  // what the file held when each notice came
FilterActionEnum hook_all(const std::string&, int, int) { return HOOK; }
void read_on_notice(const std::string&) { g_seen.push_back(read_file(g_file)); }

std::atomic<bool> g_in_notice{false};
std::promise<void>* g_release = nullptr;
void stall_on_notice(const std::string&) {
  g_in_notice = true;
  g_release->get_future().wait();
}

}  // namespace when

// A peer that reads the file when the notice comes finds the new bytes, on
// a plain close and on a replacing one.
TEST(NoticeTiming, ANoticeArrivesOnlyAfterTheNewBytesAreReadable) {
  TempDir dir;
  when::g_file = dir.file("a.lmp");
  write_file(when::g_file, "old");
  when::g_seen.clear();
  set_change_notice_sender(when::read_on_notice);
  set_OPEN_hook(when::hook_all, true, true, nullptr);
  int fnum = 0;
  ASSERT_EQ(OPENFILE(when::g_file, kReadWrite, fnum), 0);
  file_put(fnum, 1, std::string("new"));
  EXPECT_EQ(rt_file_close(fnum), 0);
  ASSERT_EQ(OPENFILE(when::g_file, FOR_BINARY | ACCESS_WRITE | REPLACE_FILE, fnum), 0);
  file_put(fnum, 1, std::string("replaced"));
  EXPECT_EQ(rt_file_close(fnum), 0);
  EXPECT_EQ(when::g_seen, (std::vector<std::string>{"new", "replaced"}));
  set_OPEN_hook(nullptr, true, true, nullptr);
  set_change_notice_sender(send_lump_modified_msg);
}

// A peer that stops reading holds up the thread whose close it announces,
// and no other: file operations on other threads go on meanwhile.
TEST(NoticeTiming, AStalledPeerDoesNotHoldUpOtherThreads) {
  TempDir dir;
  std::promise<void> release;
  when::g_release = &release;
  when::g_in_notice = false;
  set_change_notice_sender(when::stall_on_notice);
  set_OPEN_hook(when::hook_all, true, true, nullptr);
  std::thread closer([&] {
    int fnum = 0;
    ASSERT_EQ(OPENFILE(dir.file("a.lmp"), kReadWrite, fnum), 0);
    file_put(fnum, 1, std::string("data"));
    rt_file_close(fnum);
  });
  while (!when::g_in_notice) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  set_OPEN_hook(nullptr, true, true, nullptr);  // the other thread's files are plain
  auto other = std::async(std::launch::async, [&] {
    int fnum = 0;
    if (OPENFILE(dir.file("other.txt"), kReadWrite, fnum) != 0) return false;
    file_put(fnum, 1, std::string("meanwhile"));
    return rt_file_close(fnum) == 0;
  });
  const bool finished = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  closer.join();
  EXPECT_TRUE(finished) << "opening a file waited for the stalled notice";
  if (finished) {
    EXPECT_TRUE(other.get());
  }
  EXPECT_EQ(read_file(dir.file("other.txt")), "meanwhile");
  set_change_notice_sender(send_lump_modified_msg);
}

}  // namespace
