// Child processes for the start-up tests on POSIX.
#include "startup_testing_posix.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/temp_dir.h"

namespace sttest {

namespace {

// The pointers lead into the strings of `items`, which must stay alive and unchanged while the
// list is in use. The null pointer at the end is how the exec family finds the end of argv and
// envp.
std::vector<char*> c_list(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The caller owns the result: it must close `out` and `err` and reap `pid` with `wait_exit`, as
// `run` does.
Child start(const Spawn& s) {
  int out[2], err[2];
  // Close-on-exec keeps the pipes' own descriptors out of the child; the copies that dup2 makes at
  // 1 and 2 don't inherit that flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (s.stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, s.stdin_fd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!s.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, s.cwd.c_str());
  std::vector<std::string> args = s.argv;
  std::vector<std::string> env = merged_env(s);
  std::vector<char*> argv = c_list(args);
  std::vector<char*> envp = c_list(env);
  Child c;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (s.own_process_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  // No PATH search is done, so argv[0] must be a path. Errors come back as the return value, hence
  // strerror(rc) below and not errno.
  int rc = posix_spawn(&c.pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends, or reading would never reach end of input after the child
  // has ended.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error(std::string("posix_spawn ") + args[0] + ": " + strerror(rc));
  }
  c.out = out[0];
  c.err = err[0];
  return c;
}

// Reading a byte at a time leaves what follows the line feed in the descriptor for the next
// `read_line` or `read_all`.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r == 0) return "<timeout>";
    if (r < 0) return "<eof>";
    char c;
    ssize_t n = read(fd, &c, 1);
    // A last line without a line feed is returned as it stands; the call after it gives "<eof>".
    if (n <= 0) return line.empty() ? "<eof>" : line;
    if (c == '\n') return line;
    line += c;
  }
}

std::string read_all(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Result run(const Spawn& s, int timeout_s) {
  Child c = start(s);
  Result r;
  // Read both pipes together so that neither can fill up and stall the child.
  struct pollfd p[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  int open_pipes = 2;
  int waited_ms = 0;
  // The loop ends when both pipes are closed, not when the child exits, so output still buffered
  // in them is not lost.
  while (open_pipes > 0) {
    int n = poll(p, 2, 100);
    if (n == 0) {
      waited_ms += 100;
      if (waited_ms > timeout_s * 1000) {
        kill(c.pid, SIGKILL);
        break;
      }
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, which is how a finished pipe is retired. A closed pipe
      // may report POLLHUP without POLLIN, and it must still be read to see its end.
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = read(p[i].fd, buf, sizeof(buf));
      if (got <= 0) {
        close(p[i].fd);
        p[i].fd = -1;
        --open_pipes;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
    }
  }
  // Pipes are left open here only when the child was killed for taking too long.
  for (auto& q : p)
    if (q.fd >= 0) close(q.fd);
  r.code = wait_exit(c.pid);
  return r;
}

char process_state(pid_t pid) {
  std::string all = pk_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces and parentheses, so the last one counts: in "42
  // (a) b) S 1" the state is two characters after it, 'S'.
  size_t paren = all.rfind(')');
  if (paren == std::string::npos || paren + 2 >= all.size()) return '?';
  return all[paren + 2];
}

bool has_debug_info(const std::string& path) {
  const std::string elf = pk_test::read_file(path);
  Elf64_Ehdr eh;
  if (elf.size() < sizeof eh || elf.compare(0, SELFMAG, ELFMAG) != 0 || elf[EI_CLASS] != ELFCLASS64)
    return false;
  std::memcpy(&eh, elf.data(), sizeof eh);
  // Copies section header `i` out of the file image, or answers false when it would reach past the
  // end.
  auto section = [&](size_t i, Elf64_Shdr* sh) {
    const size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
    if (at + sizeof(Elf64_Shdr) > elf.size()) return false;
    std::memcpy(sh, elf.data() + at, sizeof(Elf64_Shdr));
    return true;
  };
  Elf64_Shdr names;
  // e_shstrndx is the index of the section that holds the names of the others; each sh_name is an
  // offset into it.
  if (!section(eh.e_shstrndx, &names)) return false;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    if (!section(i, &sh) || names.sh_offset + sh.sh_name >= elf.size()) return false;
    if (std::strcmp(elf.c_str() + names.sh_offset + sh.sh_name, ".debug_info") == 0) return true;
  }
  return false;
}



}  // namespace sttest
