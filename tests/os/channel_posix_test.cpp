// Pipe channels on POSIX: names and the private directory, leftover
// sockets, SIGPIPE and descriptor readiness. What every system runs is in
// channel_test.cpp.
#include "pelikram/os/channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/channel_fixture.h"
#include "os/os_sys.h"
#include "pelikram/os/channel_internal.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Channel = pk_test::ChannelTest;

// The name contains the process id and is shared by the tests below. They do not collide, since
// each has its own runtime directory and the socket files live there.
const std::string kName = pk_test::test_pipe_name();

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
      // The ends of each plain range, and the bytes just outside them.
      {"\\\\.\\pipe\\AZaz09@[`{/:", "azaz09%40%5B%60%7B%2F%3A"},
      {"\\\\.\\pipe\\\xff\x80", "%FF%80"},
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
  // The hash is the 64-bit FNV-1a of the encoded name: every program that
  // opens the name, whichever build, finds the same file.
  const std::string n200 = channel_socket_path("\\\\.\\pipe\\" + std::string(200, 'n'), &why);
  EXPECT_EQ(n200.substr(n200.size() - 17), "~49d2e11f3349b4c5");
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

// A name whose path just fits is kept as it is, and usable; one byte more
// and it is shortened. The shortened form keeps one byte of the name
// before the hash: the longest directory that leaves room for it still
// takes long names, one byte longer refuses them.
TEST_F(Channel, NamesAtTheLimitOfASocketPath) {
  const size_t limit = sizeof(sockaddr_un::sun_path) - 1;
  const std::string dir = channel_directory();
  const std::string fits(limit - dir.size() - 1, 'f');
  std::string why;
  EXPECT_EQ(channel_socket_path("\\\\.\\pipe\\" + fits, &why), dir + "/" + fits);
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, fits), YES);
  ASSERT_EQ(channel_open_client(client, fits), YES);
  EXPECT_EQ(channel_write_line(client, "fits"), YES);
  std::string line;
  EXPECT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, "fits");
  channel_close(client);
  channel_close(server);
  const std::string longer = channel_socket_path(fits + "g", &why);
  EXPECT_EQ(longer.size(), limit);
  EXPECT_EQ(longer.rfind(dir + "/fff", 0), 0u) << longer;
  EXPECT_EQ(longer[limit - 17], '~') << longer;

  const std::string name = "\\\\.\\pipe\\" + std::string(200, 'n');
  const size_t longest = limit - 19;  // "/", one byte of the name, "~" and 16 digits
  for (size_t size : {longest, longest + 1}) {
    // A runtime directory whose "pelikram" directory is SIZE bytes long.
    const std::string runtime =
        runtime_.path() + "/" + std::string(size - runtime_.path().size() - 10, 'r');
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string deep = runtime + "/pelikram";
    ASSERT_EQ(deep.size(), size);
    const std::string path = channel_socket_path(name, &why);
    if (size == longest) {
      EXPECT_EQ(path.size(), limit);
      EXPECT_EQ(path.rfind(deep + "/n~", 0), 0u) << path;
    } else {
      EXPECT_EQ(path, "");
      EXPECT_EQ(why, deep + ": directory path too long for a socket");
    }
  }
}

TEST_F(Channel, PrivateDirectoryIsMadeForTheUserAlone) {
  std::string why;
  // Asking for the directory also creates it, which is why it can be inspected right afterwards.
  std::string dir = channel_dir(&why);
  ASSERT_EQ(dir, channel_directory()) << why;
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a proper directory would fail the next
  // check.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());

  // Without a runtime directory (or a relative one) the per-user /tmp one.
  setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  // The name in /tmp carries the effective user id, because that directory is shared by all users.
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
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << c.what;
    if (unlink(dir.c_str()) != 0) rmdir(dir.c_str());
  }
  if (geteuid() == 0) {  // only root can make a directory that belongs to somebody else
    mkdir(dir.c_str(), 0700);
    const int failed = chown(dir.c_str(), 65534, 65534) == 0 ? 0 : errno;
    if (failed == EINVAL) GTEST_SKIP() << "no other user: this machine has no user 65534 to give a directory to";
    ASSERT_EQ(failed, 0) << strerror(failed);
    std::string why;
    EXPECT_EQ(channel_dir(&why), "");
    EXPECT_EQ(why, dir + " is not a private directory of this user");
  }
}

TEST_F(Channel, WritingToAPeerThatHasGoneClosesWithoutSigpipe) {
  IPCChannel server = connected_server({"client", kName, "exit", "0"});
  // Waiting for the child's end makes sure the peer is gone; before that the write could still
  // succeed into the socket's buffer.
  EXPECT_EQ(finish_child(), 0);
  CaptureStdout();
  // The line is "x" and its newline, hence 2 bytes in the message. An unhandled SIGPIPE would end
  // the whole test program here.
  EXPECT_EQ(channel_write_line(server, "x"), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_write error (closing) (wrote 0 of 2): Broken pipe\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(channel_write_line(server, "x"), NO);  // a null channel stays quiet
}

TEST_F(Channel, NameInUseIsRefusedAndALeftoverSocketReplaced) {
  IPCChannel first = nullptr, second = nullptr;
  ASSERT_EQ(channel_open_server(first, kName), YES);
  CaptureStdout();
  EXPECT_EQ(channel_open_server(second, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "Could not open IPC channel: the pipe name is already in use\n");
  EXPECT_EQ(second, nullptr);
  channel_close(first);
  // Closing a server also removes its socket file.
  EXPECT_TRUE(pk_test::channel_files_left().empty());

  // A socket left behind by a process that died.
  std::string why, path = channel_socket_path(kName, &why);
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // addr was zeroed, so the path stays null-terminated after copying only its characters.
  memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // bind created the file, and closing the descriptor does not remove it. Nobody listens on it, so
  // a client is refused.
  close(stale);
  CaptureStdout();
  EXPECT_EQ(channel_open_client(second, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: could not open: Connection refused\n");
  // Unlike the live server above, this socket does not answer, so its file is replaced and the
  // name can be used again.
  ASSERT_EQ(channel_open_server(first, kName), YES);
  ASSERT_EQ(channel_open_client(second, kName), YES);
  channel_close(second);
  channel_close(first);
}

// A server's socket file goes once its client has connected: what comes
// to that path afterwards is not the server's, and closing it leaves that
// alone.
TEST_F(Channel, AConnectedServerLeavesWhatCameToItsPathAfterwards) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_TRUE(open_pair(server, client));
  ASSERT_TRUE(accepted(server));
  std::string why;
  const std::string path = channel_socket_path(kName, &why);
  EXPECT_FALSE(pk_test::file_exists(path));
  pk_test::write_file(path, "someone else's");
  channel_close(client);
  channel_close(server);
  EXPECT_TRUE(pk_test::file_exists(path));
  unlink(path.c_str());
}

// The lock on a server's name is a file only its user can read or write.
TEST_F(Channel, TheLockOnANameIsAPrivateFile) {
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  std::string why;
  const std::string lock = channel_socket_path(kName, &why) + "~lock";
  struct stat st;
  ASSERT_EQ(lstat(lock.c_str(), &st), 0) << lock;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  channel_close(server);
  EXPECT_NE(lstat(lock.c_str(), &st), 0);

  // A link in the lock's place is not followed: the name cannot be taken.
  TempDir elsewhere;
  const std::string target = elsewhere.file("target");
  ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
  CaptureStdout();
  EXPECT_EQ(channel_open_server(server, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "Could not open IPC channel: " + std::string(strerror(ELOOP)) + "\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_FALSE(pk_test::file_exists(target));
  unlink(lock.c_str());
}

// A program started with standard input closed gets descriptor 0 for the
// first thing it opens: here the lock on a server's name, then a client's
// socket. Descriptor 0 serves as well as any other and is closed with its
// channel.
class StandardInputClosed {
 public:
  StandardInputClosed() : saved_(fcntl(0, F_DUPFD_CLOEXEC, 3)) { close(0); }
  ~StandardInputClosed() {
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    }
  }
  bool ok() const { return saved_ >= 0 && fcntl(0, F_GETFD) == -1; }
  // Whether descriptor 0 is closed once more.
  static bool free_again() { return fcntl(0, F_GETFD) == -1 && errno == EBADF; }

 private:
  int saved_;
};

TEST_F(Channel, DescriptorZeroServesAsAnyOther) {
  std::string line;
  {
    StandardInputClosed no_input;
    ASSERT_TRUE(no_input.ok());
    IPCChannel server = nullptr, client = nullptr;
    ASSERT_EQ(channel_open_server(server, kName), YES);
    EXPECT_EQ(server->lock_fd, 0);
    ASSERT_EQ(channel_open_client(client, kName), YES);
    ASSERT_TRUE(accepted(server));
    ASSERT_EQ(channel_write_line(client, "over zero"), YES);
    EXPECT_TRUE(poll_line(server, line));
    EXPECT_EQ(line, "over zero");
    channel_close(client);
    channel_close(server);
    EXPECT_TRUE(StandardInputClosed::free_again());
    EXPECT_TRUE(pk_test::channel_files_left().empty());
  }
  {
    IPCChannel server = nullptr, client = nullptr;
    ASSERT_EQ(channel_open_server(server, kName), YES);
    StandardInputClosed no_input;
    ASSERT_TRUE(no_input.ok());
    ASSERT_EQ(channel_open_client(client, kName), YES);
    EXPECT_EQ(client->FH, 0);
    ASSERT_TRUE(accepted(server));
    ASSERT_EQ(channel_write_line(server, "to zero"), YES);
    for (int i = 0; i < 20000 && !file_ready_to_read(0); ++i) pk_test::sleep_ms(1);
    EXPECT_EQ(file_ready_to_read(0), YES);
    EXPECT_TRUE(poll_line(client, line));
    EXPECT_EQ(line, "to zero");
    channel_close(client);
    EXPECT_TRUE(StandardInputClosed::free_again());
    channel_close(server);
    EXPECT_TRUE(pk_test::channel_files_left().empty());
  }
  {
    // A client refused (no server of that name) on descriptor 0 leaves it free.
    IPCChannel client = nullptr;
    CaptureStdout();  // before: the capture takes a descriptor of its own
    {
      StandardInputClosed no_input;
      ASSERT_TRUE(no_input.ok());
      EXPECT_EQ(channel_open_client(client, kName), NO);
      EXPECT_TRUE(StandardInputClosed::free_again());
    }
    EXPECT_EQ(GetCapturedStdout(),
              "channel_open_client: could not open: " + std::string(strerror(ENOENT)) + "\n");
  }
  {
    // Both ends open, then the server takes its client on descriptor 0.
    IPCChannel server = nullptr, client = nullptr;
    ASSERT_TRUE(open_pair(server, client));
    CaptureStdout();  // before: the capture takes a descriptor of its own
    StandardInputClosed no_input;
    ASSERT_TRUE(no_input.ok());
    const int32_t taken = channel_wait_for_client_connection(server, 5000);  // a client waits: at once
    EXPECT_TRUE(StandardInputClosed::free_again());  // the connection moved to the server's number
    EXPECT_EQ(GetCapturedStdout().rfind("Channel connection received (after ", 0), 0u);
    ASSERT_EQ(taken, YES);
    ASSERT_EQ(channel_write_line(client, "taken on zero"), YES);
    EXPECT_TRUE(poll_line(server, line));
    EXPECT_EQ(line, "taken on zero");
    channel_close(client);
    channel_close(server);
  }
}

// The name's socket cannot be made where something else took its place
// (a directory, which no leftover removal takes away): the server is
// refused, and nothing of it stays behind.
TEST_F(Channel, AServerWhoseSocketCannotBeMadeLeavesNothing) {
  std::string why;
  const std::string path = channel_socket_path(kName, &why);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  const size_t handles = pk_test::open_handle_count();
  IPCChannel server = nullptr;
  CaptureStdout();
  EXPECT_EQ(channel_open_server(server, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "Could not open IPC channel: " + std::string(strerror(EADDRINUSE)) + "\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(pk_test::open_handle_count(), handles);
  EXPECT_EQ(pk_test::channel_files_left(), std::vector<std::string>{path.substr(path.rfind('/') + 1)});
  rmdir(path.c_str());
  ASSERT_EQ(channel_open_server(server, kName), YES);  // the name was not left locked
  channel_close(server);
}

// A client's socket blocks once connected: a line that comes in two parts
// is read whole, the call waiting for its second part.
TEST_F(Channel, AClientWaitsForTheRestOfALine) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_TRUE(open_pair(server, client));
  ASSERT_TRUE(accepted(server));
  ASSERT_EQ(channel_write(server, "first ", 6), YES);
  wait_readable(client);
  std::thread rest([&server] {
    pk_test::sleep_ms(30);
    channel_write(server, "half\n", 5);
  });
  std::string line;
  EXPECT_EQ(channel_input_line(client, line), 1);
  rest.join();
  EXPECT_EQ(line, "first half");
  channel_close(client);
  channel_close(server);
}

// The wait's time running out is a time-out, whatever an earlier call left
// in errno.
TEST_F(Channel, ATimeOutAfterAnInterruptedCallIsATimeOut) {
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  CaptureStdout();
  errno = EINTR;
  EXPECT_EQ(channel_wait_for_client_connection(server, 20), NO);
  EXPECT_EQ(GetCapturedStdout(), "timeout while waiting for channel connection\n");
  channel_close(server);
}

// A peer that closed without reading what it was sent resets the
// connection: the next read reports that and closes the channel.
TEST_F(Channel, APeerThatLeftWithoutReadingResetsTheChannel) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_TRUE(open_pair(server, client));
  ASSERT_TRUE(accepted(server));
  ASSERT_EQ(channel_write_line(server, "never read"), YES);
  wait_readable(client);
  channel_close(client);
  std::string line;
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "PeekNamedPipe error (closing) : " + std::string(strerror(ECONNRESET)) + "\n");
  EXPECT_EQ(server, nullptr);

  // The same in the middle of a line: the read fails with the reset.
  ASSERT_TRUE(open_pair(server, client));
  ASSERT_TRUE(accepted(server));
  ASSERT_EQ(channel_write_line(server, "never read"), YES);
  ASSERT_EQ(channel_write(client, "partial", 7), YES);
  wait_readable(client);
  wait_readable(server);
  channel_close(client);
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "pipe read error (closing): " + std::string(strerror(ECONNRESET)) + "\n");
  EXPECT_EQ(server, nullptr);
}

// Opening a server unless its name is taken: a taken name is said only
// through the flag; any other failure clears the flag and is said.
TEST_F(Channel, AServerUnlessItsNameIsTaken) {
  IPCChannel first = nullptr, second = nullptr;
  ASSERT_EQ(channel_open_server(first, kName), YES);
  bool taken = false;
  CaptureStdout();
  EXPECT_EQ(channel_open_server_unless_taken(second, kName, &taken), NO);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(taken);
  EXPECT_EQ(second, nullptr);
  channel_close(first);

  const std::string missing = runtime_.path() + "/missing";
  setenv("XDG_RUNTIME_DIR", missing.c_str(), 1);
  CaptureStdout();
  EXPECT_EQ(channel_open_server_unless_taken(second, kName, &taken), NO);
  EXPECT_EQ(GetCapturedStdout(), "Could not open IPC channel: " + missing +
                                     "/pelikram: " + strerror(ENOENT) + "\n");
  EXPECT_FALSE(taken);
  EXPECT_EQ(second, nullptr);
  std::string why;
  EXPECT_EQ(channel_dir(&why), "");
  EXPECT_EQ(why, missing + "/pelikram: " + strerror(ENOENT));
}

// A server takes one client: a second one, even before the server has
// taken the first, is refused at once instead of connecting to nothing.
TEST_F(Channel, ASecondClientIsRefusedBeforeTheFirstIsTaken) {
  IPCChannel server = nullptr, client = nullptr, second = nullptr;
  ASSERT_TRUE(open_pair(server, client));
  CaptureStdout();
  EXPECT_EQ(channel_open_client(second, kName), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "channel_open_client: could not open: " + std::string(strerror(EAGAIN)) + "\n");
  EXPECT_EQ(second, nullptr);
  ASSERT_TRUE(accepted(server));
  ASSERT_EQ(channel_write_line(client, "first"), YES);
  std::string line;
  EXPECT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, "first");
  channel_close(client);
  channel_close(server);
}

// With no descriptor to spare for its socket, a client and a server (whose
// name's lock took the last one) are refused, and leave nothing behind. So
// is a server whose socket took the last one: it has none to look for a
// client that came at once.
TEST_F(Channel, WithoutADescriptorForTheSocket) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  const size_t handles = pk_test::open_handle_count();
  // The lowest free descriptor, below which every one is in use.
  auto lowest_free = [] {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return static_cast<rlim_t>(fd);
  };
  for (int round = 0; round < 3; ++round) {
    const bool as_server = round > 0;
    if (as_server) channel_close(server);
    CaptureStdout();
    struct rlimit tight = saved;
    tight.rlim_cur = lowest_free() + static_cast<rlim_t>(round);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int32_t opened = as_server ? channel_open_server(server, kName)
                                     : channel_open_client(client, kName);
    setrlimit(RLIMIT_NOFILE, &saved);
    const std::string said = GetCapturedStdout();
    EXPECT_EQ(opened, NO) << as_server;
    const char* prefix[] = {"channel_open_client: could not open: ", "Could not open IPC channel: ",
                            "ConnectNamedPipe error: "};
    EXPECT_EQ(said, prefix[round] + std::string(strerror(EMFILE)) + "\n");
  }
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(client, nullptr);
  EXPECT_EQ(pk_test::open_handle_count(), handles - 2);  // the first server's socket and lock
  EXPECT_TRUE(pk_test::channel_files_left().empty());
  ASSERT_EQ(channel_open_server(server, kName), YES);
  channel_close(server);
}

// A client waiting in the server's queue brings a connection that needs a
// descriptor of its own: with none to spare the server cannot take it. A
// wait says so and keeps the channel; a read or a write says so and closes
// it.
TEST_F(Channel, AServerWithoutADescriptorForItsClient) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const std::string emfile = strerror(EMFILE);
  struct Case {
    const char* what;
    int32_t (*call)(IPCChannel& server);
    int32_t answer;
    std::string said;
    bool closed;
  } cases[] = {
      {"wait", [](IPCChannel& s) { return channel_wait_for_client_connection(s, 20000); }, NO,
       "error waiting for channel connection: " + emfile + "\n", false},
      {"read",
       [](IPCChannel& s) {
         std::string line;
         return channel_input_line(s, line);
       },
       0, "PeekNamedPipe error (closing) : " + emfile + "\n", true},
      {"write", [](IPCChannel& s) { return channel_write_line(s, "x"); }, NO,
       "channel_write error (closing) (wrote 0 of 2): " + emfile + "\n", true},
  };
  for (const Case& c : cases) {
    IPCChannel server = nullptr, client = nullptr;
    ASSERT_TRUE(open_pair(server, client)) << c.what;
    CaptureStdout();
    const int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(spare);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(spare);  // every descriptor below the lowest free one
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int32_t answer = c.call(server);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(GetCapturedStdout(), c.said) << c.what;
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(server == nullptr, c.closed) << c.what;
    if (server) {
      // The client still waits, and is taken once a descriptor is free.
      EXPECT_TRUE(accepted(server)) << c.what;
      EXPECT_EQ(channel_write_line(client, "taken"), YES);
      std::string line;
      EXPECT_TRUE(poll_line(server, line)) << c.what;
      EXPECT_EQ(line, "taken");
    }
    channel_close(client);
    channel_close(server);
    EXPECT_TRUE(pk_test::channel_files_left().empty()) << c.what;
  }

  // With no descriptor allowed at all the wait cannot even look: a failure,
  // not a client.
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  CaptureStdout();
  struct rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const int32_t answer = channel_wait_for_client_connection(server, 20000);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(GetCapturedStdout(),
            "error waiting for channel connection: " + std::string(strerror(EINVAL)) + "\n");
  EXPECT_EQ(answer, NO);
  channel_close(server);
}

// The connection a server takes moves to the number of its listening
// socket. Where that number is above what the process may now open, the
// move fails: the wait says so at once, and the client's connection is
// not kept half taken.
TEST_F(Channel, AServerWhoseNumberIsAboveTheLimitCannotTakeItsClient) {
  std::vector<int> fillers;  // so that the server's descriptors come high
  for (int fd = 0; fd >= 0 && fd < 40;) {
    fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
  }
  IPCChannel server = nullptr, client = nullptr;
  const bool opened = open_pair(server, client);
  for (int fd : fillers) close(fd);
  ASSERT_TRUE(opened);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const size_t handles = pk_test::open_handle_count();
  CaptureStdout();
  const int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(spare);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(spare) + 1;  // room for the connection, below the server
  ASSERT_LT(spare + 1, server->FH);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const int32_t taken = channel_wait_for_client_connection(server, 5000);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(GetCapturedStdout(),
            "error waiting for channel connection: " + std::string(strerror(EBADF)) + "\n");
  EXPECT_EQ(taken, NO);
  EXPECT_EQ(pk_test::open_handle_count(), handles);  // the connection taken is closed again
  channel_close(client);
  channel_close(server);
  EXPECT_TRUE(pk_test::channel_files_left().empty());
}

TEST(ChannelStreams, HandlesAndReadiness) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The pipe is empty and its writer is still open, so a read would block.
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
  // The stream owns the descriptor: fclose closes p[0] too, and a separate close could hit an
  // unrelated descriptor that has reused the number.
  fclose(f);
  EXPECT_EQ(file_ready_to_read(p[0]), NO);  // closed: not a descriptor any more
  EXPECT_EQ(file_ready_to_read(-1), NO);
  EXPECT_EQ(get_file_handle(nullptr), -1);
  CaptureStdout();
  // A descriptor number far above any that is open here, so the conversion has to fail and report
  // it under the given name.
  EXPECT_EQ(file_handle_to_readable_FILE(1 << 20, "test"), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "test: _open_osfhandle failed\n");
}

}  // namespace
