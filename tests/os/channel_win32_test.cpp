// Pipe channels on Windows: a write to a peer that has gone, and C streams
// over system handles. What every system runs is in channel_test.cpp.
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pelikram/base/debug.h"

#include "os/channel_fixture.h"
#include "pelikram/os/channel.h"
#include "pelikram/os/channel_internal.h"
#include "pelikram/os/sysinfo.h"

using namespace pk;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Channel = pk_test::ChannelTest;

const std::string kName = pk_test::test_pipe_name();

// Only the start of the report is checked: the code for a peer that has
// gone (ERROR_NO_DATA on Windows) need not be the same under Wine.
TEST_F(Channel, WritingToAPeerThatHasGoneCloses) {
  IPCChannel server = connected_server({"client", kName, "exit", "0"});
  EXPECT_EQ(finish_child(), 0);
  CaptureStdout();
  EXPECT_EQ(channel_write_line(server, "x"), NO);
  const std::string said = GetCapturedStdout();
  EXPECT_EQ(said.rfind("channel_write error (closing) (wrote 0 of 2): ", 0), 0u) << said;
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(channel_write_line(server, "x"), NO);  // a null channel stays quiet
}

// The SID of this process's user, in BUF (a TOKEN_USER).
PSID current_user(std::vector<unsigned char>& buf) {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buf.resize(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), size, &size));
  CloseHandle(token);
  return reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
}

// The pipe's access list, read back from the system: it grants the
// current user and names nobody else (the default one lets everybody and
// anonymous callers read).
TEST_F(Channel, OnlyTheCurrentUserMayOpenThePipe) {
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(server->FH, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd),
            DWORD{ERROR_SUCCESS});
  ASSERT_NE(dacl, nullptr) << "no access list: everybody may open it";
  std::vector<unsigned char> user_buf;
  PSID user = current_user(user_buf);
  ASSERT_GE(dacl->AceCount, 1);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* header = static_cast<ACE_HEADER*>(ace);
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << "entry " << i;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_TRUE(EqualSid(&allowed->SidStart, user)) << "entry " << i << " names somebody else";
  }
  LocalFree(sd);
  channel_close(server);
}

// A client opens the pipe at identification level: the server may learn
// who it is but not act as it. Wine's impersonation of a pipe's client
// takes the server's own token whatever the client asked for: only
// Windows shows this.
TEST_F(Channel, ClientsMayBeIdentifiedButNotImpersonated) {
  if (get_wine_version()) GTEST_SKIP() << "Wine does not impersonate a pipe's client";
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_TRUE(open_pair(server, client));
  ASSERT_TRUE(accepted(server));
  ASSERT_TRUE(ImpersonateNamedPipeClient(server->FH)) << GetLastError();
  HANDLE token = nullptr;
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  DWORD size = 0;
  const BOOL got = opened && GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &size);
  RevertToSelf();
  if (token) CloseHandle(token);
  ASSERT_TRUE(got) << GetLastError();
  EXPECT_EQ(level, SecurityIdentification);
  channel_close(client);
  channel_close(server);
}

// ConnectNamedPipe marks its record pending before it starts; when it
// fails at once (a client that came and went: ERROR_NO_DATA) nothing ever
// completes the record, and deleting the channel must not wait for it.
int connect_fails_at_once(SysHandle, void* pending) {
  static_cast<OVERLAPPED*>(pending)->Internal = STATUS_PENDING;
  return ERROR_NO_DATA;
}

TEST_F(Channel, AConnectThatFailsAtOnceIsNotWaitedFor) {
  channel_sys.connect = connect_fails_at_once;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<int32_t>(-1);
  auto said = std::make_shared<std::string>();
  std::thread([done, result, said] {
    IPCChannel server = nullptr;
    CaptureStdout();
    *result = channel_open_server(server, kName);
    *said = GetCapturedStdout();
    *done = true;
  }).detach();
  for (int i = 0; i < 2000 && !*done; ++i) Sleep(10);
  ASSERT_TRUE(*done) << "deleting the channel waits for a connect that never started";
  EXPECT_EQ(*result, NO);
  EXPECT_EQ(*said, std::string("ConnectNamedPipe error: ") + win_error_str(ERROR_NO_DATA) + "\n");
  // The name is free again.
  channel_sys = channel_sys_default;
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_TRUE(open_pair(server, client));
  channel_close(client);
  channel_close(server);
}

TEST(ChannelStreams, HandlesAndReadiness) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, "data\r\n", 6, &n, nullptr));
  FILE* f = file_handle_to_readable_FILE(reinterpret_cast<SysHandle>(r), "test");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(get_file_handle(f), reinterpret_cast<SysHandle>(r));
  EXPECT_EQ(file_ready_to_read(_fileno(f)), NO);  // no such test on this system
  char buf[16];
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "data\r\n");
  CloseHandle(w);
  fclose(f);
  EXPECT_EQ(get_file_handle(nullptr), -1);
  CaptureStdout();
  EXPECT_EQ(file_handle_to_readable_FILE(-1, "test"), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "test: _open_osfhandle failed\n");
}

}  // namespace
