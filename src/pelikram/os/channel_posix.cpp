// Pipe channels on POSIX: Unix-domain stream sockets in a private directory.
#include "pelikram/os/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "pelikram/base/debug.h"
#include "pelikram/os/channel_internal.h"
#include "pelikram/runtime/rt_error.h"

namespace pk {

namespace {

int real_send(SysHandle h, const void* buf, size_t len, size_t* sent) {
  // The peer's end is reported as EPIPE, never as the signal.
  ssize_t n = send(static_cast<int>(h), buf, len, MSG_NOSIGNAL);
  *sent = n > 0 ? static_cast<size_t>(n) : 0;
  return n < 0 ? errno : 0;
}
int real_bytes_waiting(SysHandle h, uint32_t* count) {
  int n = 0;
  if (ioctl(static_cast<int>(h), FIONREAD, &n) != 0) return errno;
  *count = n > 0 ? static_cast<uint32_t>(n) : 0;
  return 0;
}

constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
constexpr char kPipePrefix[] = "\\\\.\\pipe\\";

std::string err_text(int err) { return win_error_str(err); }

}  // namespace

// Bytes the stream has taken off the socket but not handed out yet.
uint32_t os_stream_buffered(FILE* f) {
#ifdef __GLIBC__
  if (f->_IO_read_ptr && f->_IO_read_end > f->_IO_read_ptr)
    return static_cast<uint32_t>(f->_IO_read_end - f->_IO_read_ptr);
#endif
  (void)f;
  return 0;
}

namespace {

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char ch : s) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return h;
}

// The pipe name as a file name: prefix dropped, case folded, every byte
// outside a-z 0-9 _ - . (and a leading ".") as %XX, so that distinct names
// stay distinct and none can leave the directory.
std::string encode_pipe_name(const std::string& name) {
  std::string rest = name;
  const size_t plen = sizeof kPipePrefix - 1;
  if (rest.size() >= plen && strncasecmp(rest.c_str(), kPipePrefix, plen) == 0)
    rest = rest.substr(plen);
  std::string out;
  static const char hex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(rest[i]);
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch - 'A' + 'a');
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                 ch == '-' || (ch == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

bool fill_address(const std::string& path, sockaddr_un* addr) {
  if (path.size() > kMaxSocketPath) return false;
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

const char kNameInUse[] = "the pipe name is already in use";

// Takes the lock on a server's name. Answers the descriptor, or -1 with
// *why set. The lock file may be removed by its last holder; a descriptor
// of a removed file is dropped and the lock taken again on the new one.
int take_name_lock(const std::string& lock_path, std::string* why) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *why = err_text(errno);
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      close(fd);
      *why = err == EWOULDBLOCK ? kNameInUse : err_text(err);
      return -1;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(lock_path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    close(fd);
  }
  *why = "could not lock the pipe name";
  return -1;
}

// Makes FH the connected socket when a client is waiting; the connect of a
// named pipe completes on its own, whenever the client comes. Answers 0, or
// an error number other than "nobody waiting".
int complete_connect(NamedPipeInfo* c) {
  if (!c->OVERLAPPEDOP) return 0;
  // The listening socket never blocks; the connected one always does.
  int conn = accept4(c->FH, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : errno;
  // The stream and both handle fields keep the same descriptor number.
  if (dup3(conn, c->FH, O_CLOEXEC) < 0) {
    int err = errno;
    close(conn);
    return err;
  }
  close(conn);
  c->OVERLAPPEDOP = false;
  unlink(c->socket_path.c_str());  // one client per pipe: the name takes no more
  return 0;
}

// Creates the locked, listening socket of a server. Empty on success.
std::string make_listener(const std::string& name, NamedPipeInfo* c) {
  std::string why;
  c->socket_path = channel_socket_path(name, &why);
  if (c->socket_path.empty()) return why;
  c->lock_path = c->socket_path + "~lock";
  c->lock_fd = take_name_lock(c->lock_path, &why);
  if (c->lock_fd < 0) {
    c->lock_path.clear();
    c->socket_path.clear();
    return why;
  }
  unlink(c->socket_path.c_str());  // left behind by a process that died
  sockaddr_un addr;
  fill_address(c->socket_path, &addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return err_text(errno);
  // A backlog of 0 queues one client, as a pipe of one instance takes one:
  // with more, a second client would connect and then be dropped unserved.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 0) != 0) {
    int err = errno;
    close(fd);
    unlink(c->socket_path.c_str());
    return err_text(err);
  }
  c->FH = c->READFH = fd;
  c->OVERLAPPEDOP = true;
  return "";
}

}  // namespace

bool os_channel_peek(NamedPipeInfo* c, uint32_t* waiting, int* err) {
  if (int e = complete_connect(c)) {
    *err = e;
    return false;
  }
  if (c->OVERLAPPEDOP) {
    *err = ENOTCONN;
    return false;
  }
  uint32_t n = 0;
  if (int e = channel_sys.bytes_waiting(c->READFH, &n)) {
    *err = e;
    return false;
  }
  if (n == 0) {
    char b;
    ssize_t r = recv(c->READFH, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) {
      *err = EPIPE;
      return false;
    }
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      *err = errno;
      return false;
    }
    if (r > 0) {
      if (int e = channel_sys.bytes_waiting(c->READFH, &n)) {
        *err = e;
        return false;
      }
    }
  }
  *waiting = n;
  return true;
}

int os_channel_send(NamedPipeInfo* c, const void* buf, int32_t len, size_t* done) {
  int err = complete_connect(c);
  size_t want = len > 0 ? static_cast<size_t>(len) : 0;
  if (len < 0) err = EINVAL;
  while (!err && *done < want) {
    size_t n = 0;
    err = channel_sys.send(c->FH, static_cast<const char*>(buf) + *done, want - *done, &n);
    *done += n;
    if (err == EINTR) err = 0;
    else if (!err && n == 0) err = EIO;
  }
  return err;
}

int os_channel_read_error(FILE* f) { return ferror(f) ? errno : EPIPE; }

const ChannelSysOps channel_sys_default = {real_send, real_bytes_waiting, fdopen, nullptr};
ChannelSysOps channel_sys = channel_sys_default;

std::string channel_dir(std::string* why) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string dir = (runtime && runtime[0] == '/')
                        ? std::string(runtime) + "/pelikram"
                        : "/tmp/pelikram-" + std::to_string(static_cast<unsigned long>(geteuid()));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = dir + ": " + err_text(errno);
    return "";
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    *why = dir + ": " + err_text(errno);
    return "";
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    *why = dir + " is not a private directory of this user";
    return "";
  }
  return dir;
}

std::string channel_socket_path(const std::string& CHAN_NAME, std::string* why) {
  std::string encoded = encode_pipe_name(CHAN_NAME);
  if (encoded.empty()) {
    *why = "empty pipe name";
    return "";
  }
  std::string dir = channel_dir(why);
  if (dir.empty()) return "";
  std::string path = dir + "/" + encoded;
  if (path.size() <= kMaxSocketPath) return path;
  char tail[18];
  snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(fnv1a(encoded)));
  if (dir.size() + 1 + 1 + 17 > kMaxSocketPath) {
    *why = dir + ": directory path too long for a socket";
    return "";
  }
  return path.substr(0, kMaxSocketPath - 17) + tail;
}

int32_t channel_open_server(IPCChannel& CHANNEL, const std::string& CHAN_NAME) {
  return channel_open_server_unless_taken(CHANNEL, CHAN_NAME, nullptr);
}

int32_t channel_open_server_unless_taken(IPCChannel& CHANNEL, const std::string& CHAN_NAME,
                                         bool* TAKEN) {
  if (CHANNEL) {
    DEBUG("channel_open_server: forgot to close");
    channel_close(CHANNEL);
  }
  NamedPipeInfo* c = new NamedPipeInfo;
  c->is_server = true;
  std::string why = make_listener(CHAN_NAME, c);
  if (!why.empty()) {
    if (TAKEN) *TAKEN = why == kNameInUse;
    if (!TAKEN || !*TAKEN) DEBUG("Could not open IPC channel: " + why);
    channel_delete(c);
    return NO;
  }
  // A client may have come between listen and now: then it is connected.
  if (int err = complete_connect(c)) {
    DEBUG("ConnectNamedPipe error: " + err_text(err));
    channel_delete(c);
    return NO;
  }
  if (!c->OVERLAPPEDOP) c->HASCONNECTED = YES;
  c->CFILE = file_handle_to_readable_FILE(c->FH, "channel_open_server");
  if (!c->CFILE) {
    c->FH = c->READFH = -1;  // closed by the failed wrap
    channel_delete(c);
    return NO;
  }
  CHANNEL = c;
  return YES;
}

int32_t channel_wait_for_client_connection(IPCChannel& CHANNEL, int32_t TIMEOUT_MS) {
  double start = rt_timer();
  NamedPipeInfo* c = CHANNEL;
  if (!c || !c->is_server) {
    DEBUG("error waiting for channel connection: " + err_text(EINVAL));
    return NO;
  }
  if (c->HASCONNECTED) return YES;
  while (c->OVERLAPPEDOP) {
    int wait_ms = TIMEOUT_MS;
    if (TIMEOUT_MS >= 0) {
      double left = TIMEOUT_MS - (rt_timer() - start) * 1000.0;
      wait_ms = left > 0 ? static_cast<int>(std::ceil(left)) : 0;
    }
    pollfd p = {c->FH, POLLIN, 0};
    int r = poll(&p, 1, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      DEBUG("error waiting for channel connection: " + err_text(errno));
      return NO;
    }
    if (r == 0) {
      DEBUG("timeout while waiting for channel connection");
      return NO;
    }
    if (int err = complete_connect(c)) {
      // A client that gave up before being taken: keep waiting for another.
      if (err == ECONNABORTED) continue;
      DEBUG("error waiting for channel connection: " + err_text(err));
      return NO;
    }
  }
  c->HASCONNECTED = YES;
  long ms = lround((rt_timer() - start) * 1000.0);
  DEBUGINFO("Channel connection received (after " + std::to_string(ms) + "ms)");
  return YES;
}

int32_t channel_open_client(IPCChannel& CHANNEL, const std::string& CHAN_NAME) {
  if (CHANNEL) {
    DEBUG("channel_open_client: forgot to close");
    channel_close(CHANNEL);
  }
  std::string why;
  std::string path = channel_socket_path(CHAN_NAME, &why);
  if (path.empty()) {
    DEBUG("channel_open_client: could not open: " + why);
    return NO;
  }
  sockaddr_un addr;
  fill_address(path, &addr);
  // Non-blocking, so that a busy server refuses at once instead of hanging.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    if (fd >= 0) close(fd);
    DEBUG("channel_open_client: could not open: " + err_text(err));
    return NO;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = file_handle_to_readable_FILE(fd, "channel_open_client");
  if (!f) return NO;
  NamedPipeInfo* c = new NamedPipeInfo;
  c->FH = c->READFH = fd;
  c->CFILE = f;
  CHANNEL = c;
  return YES;
}

void channel_delete(NamedPipeInfo* CHANNEL) {
  NamedPipeInfo* c = CHANNEL;
  if (!c) return;
  if (c->CFILE) {
    fclose(c->CFILE);  // closes FH as well
    c->FH = c->READFH = -1;
  }
  if (c->FH >= 0) close(c->FH);
  if (c->OVERLAPPEDOP && !c->socket_path.empty()) unlink(c->socket_path.c_str());
  if (c->lock_fd >= 0) {
    // Removed while still locked, so a server taking the name after us
    // locks a new file.
    unlink(c->lock_path.c_str());
    close(c->lock_fd);
  }
  delete c;
}

SysHandle get_file_handle(FILE* stream) { return stream ? fileno(stream) : -1; }

FILE* file_handle_to_readable_FILE(SysHandle FHANDLE_, const char* FUNCNAME) {
  std::string name = FUNCNAME ? FUNCNAME : "";
  if (FHANDLE_ < 0 || FHANDLE_ > INT_MAX || fcntl(static_cast<int>(FHANDLE_), F_GETFD) == -1) {
    DEBUG(name + ": _open_osfhandle failed");
    return nullptr;
  }
  const int FHANDLE = static_cast<int>(FHANDLE_);
  FILE* f = channel_sys.fdopen(FHANDLE, "r");
  if (!f) {
    DEBUG(name + ": _fdopen failed");
    close(FHANDLE);
  }
  return f;
}

int32_t file_ready_to_read(int FILENO) {
  if (FILENO < 0) return NO;
  pollfd p = {FILENO, POLLIN, 0};
  int r = poll(&p, 1, 0);
  return yes_no(r > 0 && (p.revents & (POLLIN | POLLHUP)) != 0);
}

}  // namespace pk
