// Pipe channels: names and the private directory, the line protocol between
// two real processes, the byte counters, and every closing path.
#include "pelikram/os/channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "pelikram/os/channel_internal.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

extern char** environ;

namespace {

const std::string kName = "\\\\.\\pipe\\TestPipe.1";

int count_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Every test gets its own channel directory and the real system calls.
class Channel : public testing::Test {
 protected:
  void SetUp() override {
    channel_sys = channel_sys_default;
  }
  void TearDown() override {
    channel_sys = channel_sys_default;
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  std::string channel_directory() const { return runtime_.path() + "/pelikram"; }

  // Starts the child program with a script; its standard output goes to a
  // file of the test's directory.
  pid_t start_child(const std::vector<std::string>& script) {
    std::vector<std::string> args = {PK_OS_CHILD};
    args.insert(args.end(), script.begin(), script.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = files_.file("child.out");
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, PK_OS_CHILD, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    children_.push_back(pid);
    return pid;
  }
  // The child's exit status once it has ended.
  int finish_child(pid_t pid) {
    int status = -1;
    waitpid(pid, &status, 0);
    std::erase(children_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string child_output() { return pk_test::read_file(files_.file("child.out")); }

  // A server waiting for the child, connected; fails the test otherwise.
  IPCChannel connected_server(const std::vector<std::string>& script) {
    IPCChannel server = nullptr;
    EXPECT_EQ(channel_open_server(server, kName), YES);
    start_child(script);
    CaptureStdout();
    EXPECT_EQ(channel_wait_for_client_connection(server, 20000), YES);
    std::string said = GetCapturedStdout();
    EXPECT_EQ(said.rfind("Channel connection received (after ", 0), 0u) << said;
    EXPECT_EQ(said.substr(said.size() - 4), "ms)\n");
    return server;
  }

  // Waits for the client of a server, which is reported once.
  static bool accepted(IPCChannel& server) {
    CaptureStdout();
    int32_t r = channel_wait_for_client_connection(server, 20000);
    std::string said = GetCapturedStdout();
    return r == YES && said.rfind("Channel connection received (after ", 0) == 0;
  }

  // Polls until a line comes or the channel closes.
  static bool poll_line(IPCChannel& c, std::string& line) {
    for (int i = 0; i < 20000 && c; ++i) {
      if (channel_input_line(c, line)) return true;
      usleep(1000);
    }
    return false;
  }
  // Waits until bytes (or the peer's end) can be read from the channel.
  static void wait_readable(IPCChannel c) {
    for (int i = 0; i < 20000 && !file_ready_to_read(c->READFH); ++i) usleep(1000);
  }

  // A client on kName connected through a raw socket, to see exact bytes.
  int raw_client() {
    std::string why;
    std::string path = channel_socket_path(kName, &why);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << why;
    return fd;
  }

  TempDir runtime_, files_;
  pk_test::EnvVar runtime_var_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  std::vector<pid_t> children_;
};

TEST_F(Channel, PipeNamesMapToFilesOfThePrivateDirectory) {
  struct Case {
    std::string name, file;
  } cases[] = {
      {"\\\\.\\pipe\\AnonPipe.12345", "anonpipe.12345"},
      {"\\\\.\\PIPE\\Mixed_Case-1", "mixed_case-1"},
      {"plain", "plain"},
      {"\\\\.\\pipe\\a/b\\c", "a%2Fb%5Cc"},
      {"\\\\.\\pipe\\..", "%2E."},
      {"\\\\.\\pipe\\.hidden", "%2Ehidden"},
      {"\\\\.\\pipe\\50%~x y", "50%25%7Ex%20y"},
      {std::string("\\\\.\\pipe\\z\0z", 12), "z%00z"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(channel_socket_path(c.name, &why), channel_directory() + "/" + c.file) << c.name;
  }
  std::string why;
  EXPECT_EQ(channel_socket_path("\\\\.\\pipe\\", &why), "");
  EXPECT_EQ(why, "empty pipe name");
}

TEST_F(Channel, LongNamesAreShortenedWithAHashOfTheWholeName) {
  std::string why;
  const std::string base = "\\\\.\\pipe\\" + std::string(200, 'n');
  std::string a = channel_socket_path(base + "a", &why);
  std::string b = channel_socket_path(base + "b", &why);
  EXPECT_EQ(a, channel_socket_path(base + "a", &why));
  EXPECT_NE(a, b);
  for (const std::string& p : {a, b}) {
    EXPECT_EQ(p.size(), sizeof(sockaddr_un::sun_path) - 1);
    EXPECT_EQ(p.rfind(channel_directory() + "/nnn", 0), 0u);
    EXPECT_EQ(p[p.size() - 17], '~');
  }
  // A shortened name is usable end to end.
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, base + "a"), YES);
  ASSERT_EQ(channel_open_client(client, base + "a"), YES);
  EXPECT_EQ(channel_write_line(client, "long"), YES);
  std::string line;
  EXPECT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, "long");
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, PrivateDirectoryIsMadeForTheUserAlone) {
  std::string why;
  std::string dir = channel_dir(&why);
  ASSERT_EQ(dir, channel_directory()) << why;
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());

  // Without a runtime directory (or a relative one) the per-user /tmp one.
  setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  EXPECT_EQ(channel_dir(&why), "/tmp/pelikram-" + std::to_string(geteuid())) << why;
}

TEST_F(Channel, UnsafeDirectoriesAreRefused) {
  const std::string dir = channel_directory();
  TempDir elsewhere;
  struct Case {
    const char* what;
    void (*make)(const std::string& dir, const std::string& elsewhere);
  } cases[] = {
      {"symbolic link", [](const std::string& d, const std::string& e) { symlink(e.c_str(), d.c_str()); }},
      {"group permissions", [](const std::string& d, const std::string&) { mkdir(d.c_str(), 0700); chmod(d.c_str(), 0770); }},
      {"other permissions", [](const std::string& d, const std::string&) { mkdir(d.c_str(), 0700); chmod(d.c_str(), 0701); }},
      {"a file", [](const std::string& d, const std::string&) { pk_test::write_file(d, "x"); }},
  };
  for (const Case& c : cases) {
    c.make(dir, elsewhere.path());
    IPCChannel server = nullptr;
    CaptureStdout();
    EXPECT_EQ(channel_open_server(server, kName), NO) << c.what;
    EXPECT_EQ(GetCapturedStdout(),
              "Could not open IPC channel: " + dir + " is not a private directory of this user\n")
        << c.what;
    CaptureStdout();
    EXPECT_EQ(channel_open_client(server, kName), NO) << c.what;
    EXPECT_EQ(GetCapturedStdout(), "channel_open_client: could not open: " + dir +
                                       " is not a private directory of this user\n")
        << c.what;
    EXPECT_TRUE(dir_entries(elsewhere.path()).empty()) << c.what;
    if (unlink(dir.c_str()) != 0) rmdir(dir.c_str());
  }
  if (geteuid() == 0) {  // only root can make a directory that belongs to somebody else
    mkdir(dir.c_str(), 0700);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    std::string why;
    EXPECT_EQ(channel_dir(&why), "");
    EXPECT_EQ(why, dir + " is not a private directory of this user");
  }
}

TEST_F(Channel, HelloFromAnotherProcessArrivesAsSixBytes) {
  IPCChannel server = connected_server({"client", kName, "line", "hello"});
  std::string line = "stale";
  ASSERT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, "hello");
  EXPECT_EQ(server->AVAILABLE, 6);
  EXPECT_EQ(server->READAMOUNT, 6);
  EXPECT_EQ(finish_child(children_.back()), 0);

  // The client has gone: the next read reports it and closes the channel.
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(), "PeekNamedPipe error (closing) : Broken pipe\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(line, "");
}

TEST_F(Channel, WriteLineSendsTheTextAndOneLineFeed) {
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  int peer = raw_client();
  ASSERT_TRUE(accepted(server));
  EXPECT_EQ(channel_write_line(server, "hello"), YES);
  EXPECT_EQ(channel_write_line(server, ""), YES);
  char buf[64];
  usleep(20000);
  ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "hello\n\n");
  close(peer);
  channel_close(server);
}

TEST_F(Channel, LinesTravelBothWaysBetweenProcesses) {
  IPCChannel server = connected_server({"client", kName, "echo"});
  for (const std::string& text : std::vector<std::string>{"hello", "", "second line", std::string(700, 'w')}) {
    ASSERT_EQ(channel_write_line(server, text), YES);
    std::string line;
    ASSERT_TRUE(poll_line(server, line));
    EXPECT_EQ(line, "got:" + text);
  }
  channel_close(server);
  EXPECT_EQ(finish_child(children_.back()), 0);
}

TEST_F(Channel, LongLinesComeWholeFromOneCall) {
  const std::string x1000(1000, 'x'), y600(600, 'y'), y400(400, 'y');
  struct Case {
    const char* what;
    std::vector<std::string> sends;
    std::string line;
  } cases[] = {
      {"one write", {"big", "1000", "x"}, x1000},
      // The second half comes later: the call waits for it. The next line
      // must still be seen although its first half was never announced.
      {"two writes", {"write", y600, "sleep", "300", "write", y400 + "\\nafter\\n"}, y600 + y400},
  };
  for (const Case& c : cases) {
    std::vector<std::string> script = {"client", kName};
    script.insert(script.end(), c.sends.begin(), c.sends.end());
    IPCChannel server = connected_server(script);
    wait_readable(server);
    std::string line;
    ASSERT_EQ(channel_input_line(server, line), 1) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
    EXPECT_EQ(server->READAMOUNT, 1001) << c.what;
    if (std::string(c.what) == "two writes") {
      ASSERT_TRUE(poll_line(server, line));
      EXPECT_EQ(line, "after");
    }
    EXPECT_EQ(finish_child(children_.back()), 0);
    channel_close(server);
  }
}

int g_peeks = 0;
int counting_bytes_waiting(int fd, int* count) {
  ++g_peeks;
  return channel_sys_default.bytes_waiting(fd, count);
}

TEST_F(Channel, TwoLinesSentTogetherNeedOnePeek) {
  IPCChannel server = connected_server({"client", kName, "write", "one\\ntwo\\n", "sleep", "20000"});
  wait_readable(server);
  usleep(20000);
  g_peeks = 0;
  channel_sys.bytes_waiting = counting_bytes_waiting;
  std::string line;
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(g_peeks, 1);
  EXPECT_EQ(server->AVAILABLE, 8);
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "two");
  EXPECT_EQ(g_peeks, 1);
  EXPECT_EQ(server->READAMOUNT, 8);
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(g_peeks, 2);
  channel_close(server);
}

TEST_F(Channel, PeerClosingInTheMiddleOfALine) {
  IPCChannel server = connected_server({"client", kName, "write", "partial", "exit", "0"});
  wait_readable(server);
  std::string line;
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(), "pipe read error (closing): Broken pipe\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(finish_child(children_.back()), 0);
}

TEST_F(Channel, WritingToAPeerThatHasGoneClosesWithoutSigpipe) {
  IPCChannel server = connected_server({"client", kName, "exit", "0"});
  EXPECT_EQ(finish_child(children_.back()), 0);
  CaptureStdout();
  EXPECT_EQ(channel_write_line(server, "x"), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_write error (closing) (wrote 0 of 2): Broken pipe\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(channel_write_line(server, "x"), NO);  // a null channel stays quiet
}

TEST_F(Channel, ClientOfAServerInAnotherProcess) {
  pid_t child = start_child({"server", kName, "echo"});
  // Connecting only once the server is open makes its wait see the client
  // arrive (a client that came while the server was opening would count as
  // connected already, and the wait would say nothing).
  for (int i = 0; i < 20000 && child_output().find("listening\n") == std::string::npos; ++i)
    usleep(1000);
  IPCChannel client = nullptr;
  ASSERT_EQ(channel_open_client(client, kName), YES);
  EXPECT_EQ(client->HASCONNECTED, NO);
  ASSERT_EQ(channel_write_line(client, "ping"), YES);
  std::string line;
  ASSERT_TRUE(poll_line(client, line));
  EXPECT_EQ(line, "got:ping");
  channel_close(client);
  EXPECT_EQ(finish_child(child), 0);
  EXPECT_TRUE(child_output().find("Channel connection received (after ") != std::string::npos);
}

TEST_F(Channel, ConnectCompletesWithoutWaiting) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_EQ(channel_write_line(client, "to server"), YES);
  std::string line;
  ASSERT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, "to server");
  EXPECT_EQ(server->HASCONNECTED, NO);
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(server, 0), YES);
  EXPECT_EQ(GetCapturedStdout(), "Channel connection received (after 0ms)\n");
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(server, 0), YES);  // quietly, once connected
  EXPECT_EQ(GetCapturedStdout(), "");
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, NothingWaitingAnswersZeroAtOnce) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_TRUE(accepted(server));
  for (IPCChannel* c : {&server, &client}) {
    std::string line = "stale";
    EXPECT_EQ(channel_input_line(*c, line), 0);
    EXPECT_EQ(line, "");
    EXPECT_NE(*c, nullptr);
  }
  IPCChannel none = nullptr;
  std::string line = "stale";
  EXPECT_EQ(channel_input_line(none, line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(channel_write(none, "x", 1), NO);
  channel_close(none);
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, OpeningOverAnOpenChannelClosesItFirst) {
  const std::string other = "\\\\.\\pipe\\Other";
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  CaptureStdout();
  ASSERT_EQ(channel_open_server(server, other), YES);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_server: forgot to close\n");
  IPCChannel again = nullptr;
  EXPECT_EQ(channel_open_server(again, kName), YES);  // the first name is free again
  IPCChannel client = nullptr;
  ASSERT_EQ(channel_open_client(client, other), YES);
  CaptureStdout();
  ASSERT_EQ(channel_open_client(client, kName), YES);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: forgot to close\n");
  channel_close(client);
  channel_close(again);
  channel_close(server);
}

TEST_F(Channel, NameInUseIsRefusedAndALeftoverSocketReplaced) {
  IPCChannel first = nullptr, second = nullptr;
  ASSERT_EQ(channel_open_server(first, kName), YES);
  CaptureStdout();
  EXPECT_EQ(channel_open_server(second, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "Could not open IPC channel: the pipe name is already in use\n");
  EXPECT_EQ(second, nullptr);
  channel_close(first);
  EXPECT_TRUE(dir_entries(channel_directory()).empty());

  // A socket left behind by a process that died.
  std::string why, path = channel_socket_path(kName, &why);
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(stale);
  CaptureStdout();
  EXPECT_EQ(channel_open_client(second, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: could not open: Connection refused\n");
  ASSERT_EQ(channel_open_server(first, kName), YES);
  ASSERT_EQ(channel_open_client(second, kName), YES);
  channel_close(second);
  channel_close(first);
}

TEST_F(Channel, ConnectionFailuresAndTimeOut) {
  IPCChannel client = nullptr;
  CaptureStdout();
  EXPECT_EQ(channel_open_client(client, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: could not open: No such file or directory\n");

  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(server, 50), NO);
  EXPECT_EQ(GetCapturedStdout(), "timeout while waiting for channel connection\n");
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_TRUE(accepted(server));
  // One client per pipe: the name takes no other.
  IPCChannel late = nullptr;
  CaptureStdout();
  EXPECT_EQ(channel_open_client(late, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: could not open: No such file or directory\n");
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(client, 10), NO);
  EXPECT_EQ(GetCapturedStdout(), "error waiting for channel connection: Invalid argument\n");
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, ServerUseBeforeAClientConnectsClosesIt) {
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  CaptureStdout();
  EXPECT_EQ(channel_write(server, "abc", 3), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "channel_write error (closing) (wrote 0 of 3): Transport endpoint is not connected\n");
  EXPECT_EQ(server, nullptr);
  ASSERT_EQ(channel_open_server(server, kName), YES);
  std::string line;
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "PeekNamedPipe error (closing) : Transport endpoint is not connected\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_TRUE(dir_entries(channel_directory()).empty());
}

ssize_t send_three_then_fail(int fd, const void* buf, size_t len, int flags) {
  static bool sent = false;
  if (!sent) {
    sent = true;
    return send(fd, buf, len < 3 ? len : 3, flags);
  }
  sent = false;
  errno = EIO;
  return -1;
}
int failing_bytes_waiting(int, int*) {
  errno = EIO;
  return -1;
}
FILE* failing_fdopen(int, const char*) {
  errno = ENOMEM;
  return nullptr;
}

TEST_F(Channel, InjectedSystemFailuresCloseTheChannel) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  channel_sys.send = send_three_then_fail;
  CaptureStdout();
  EXPECT_EQ(channel_write_line(client, "hello"), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "channel_write error (closing) (wrote 3 of 6): Input/output error\n");
  EXPECT_EQ(client, nullptr);
  channel_sys.bytes_waiting = failing_bytes_waiting;
  std::string line;
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(), "PeekNamedPipe error (closing) : Input/output error\n");
  EXPECT_EQ(server, nullptr);

  channel_sys = channel_sys_default;
  const int fds = count_fds();
  ASSERT_EQ(channel_open_server(server, kName), YES);
  channel_sys.fdopen = failing_fdopen;
  CaptureStdout();
  EXPECT_EQ(channel_open_client(client, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: _fdopen failed\n");
  channel_close(server);
  CaptureStdout();
  EXPECT_EQ(channel_open_server(server, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_server: _fdopen failed\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(count_fds(), fds);
  EXPECT_TRUE(dir_entries(channel_directory()).empty());
}

int two_bytes_waiting(int fd, int* count) {
  int r = channel_sys_default.bytes_waiting(fd, count);
  if (r == 0 && *count > 2) *count = 2;
  return r;
}

TEST_F(Channel, BytesTheStreamTookInAfterAPeekAreNotLost) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_EQ(channel_write(client, "a\nb\n", 4), YES);
  wait_readable(server);
  // The peek sees only the first line, as if the second came just after it;
  // the stream's read takes in both.
  channel_sys.bytes_waiting = two_bytes_waiting;
  std::string line;
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(server->AVAILABLE, 2);
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "b");
  EXPECT_EQ(server->AVAILABLE, 4);
  EXPECT_EQ(channel_input_line(server, line), 0);
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, CountersKeepWorkingWhenTheyWrapAround) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  server->AVAILABLE = server->READAMOUNT = INT32_MAX - 2;
  std::string line;
  for (const char* text : {"first", "second"}) {
    ASSERT_EQ(channel_write_line(client, text), YES);
    ASSERT_TRUE(poll_line(server, line));
    EXPECT_EQ(line, text);
    EXPECT_EQ(channel_input_line(server, line), 0);
  }
  EXPECT_EQ(server->READAMOUNT, server->AVAILABLE);
  EXPECT_LT(server->READAMOUNT, 0);
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, ZeroBytesAndCarriageReturnsStayInTheLine) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  const std::string text("a\0b\r", 4);
  ASSERT_EQ(channel_write_line(client, text), YES);
  std::string line;
  ASSERT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, text);
  EXPECT_EQ(server->READAMOUNT, 5);
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, ClosingReleasesEveryDescriptorAndName) {
  const int fds = count_fds();
  for (int round = 0; round < 3; ++round) {
    IPCChannel server = nullptr, client = nullptr;
    ASSERT_EQ(channel_open_server(server, kName), YES);
    ASSERT_EQ(channel_open_client(client, kName), YES);
    ASSERT_EQ(channel_write_line(client, "x"), YES);
    std::string line;
    ASSERT_TRUE(poll_line(server, line));
    channel_close(server);
    channel_close(client);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(count_fds(), fds);
    EXPECT_TRUE(dir_entries(channel_directory()).empty());
  }
  // Every descriptor of a channel is closed on exec.
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_TRUE(accepted(server));
  for (IPCChannel c : {server, client}) EXPECT_TRUE(fcntl(c->FH, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(server->lock_fd, F_GETFD) & FD_CLOEXEC);
  channel_close(client);
  channel_close(server);
}

TEST(ChannelStreams, HandlesAndReadiness) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(file_ready_to_read(p[0]), NO);
  ASSERT_EQ(write(p[1], "data\n", 5), 5);
  EXPECT_EQ(file_ready_to_read(p[0]), YES);
  FILE* f = file_handle_to_readable_FILE(p[0], "test");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(get_file_handle(f), p[0]);
  char buf[16];
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "data\n");
  close(p[1]);
  EXPECT_EQ(file_ready_to_read(p[0]), YES);  // the writer's end: a read returns at once
  fclose(f);
  EXPECT_EQ(file_ready_to_read(p[0]), NO);  // closed: not a descriptor any more
  EXPECT_EQ(file_ready_to_read(-1), NO);
  EXPECT_EQ(get_file_handle(nullptr), -1);
  CaptureStdout();
  EXPECT_EQ(file_handle_to_readable_FILE(1 << 20, "test"), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "test: _open_osfhandle failed\n");
}

}  // namespace
