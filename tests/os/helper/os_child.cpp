// The child program of the channel and process tests. Its arguments are a
// script of steps run in order:
//   client NAME        connect a client channel (exit 3 when that fails)
//   server NAME        open a server channel, print "listening", wait for its
//                      client (exit 3)
//   line TEXT          send TEXT and LF
//   write TEXT         send TEXT as it is; "\n" in it stands for LF
//   big N C            send a line of N bytes C
//   readline           wait for one line and print it on stdout
//   echo               answer every line with "got:" + line until the peer leaves
//   sleep MS           wait MS milliseconds
//   print TEXT         print TEXT and LF on stdout
//   stdecho            answer every line of stdin with "echo:" + line on stdout
//   fds                print the numbers of its open descriptors on stdout
//   args ...           print every further argument as [arg] and stop
//   exit CODE          end at once with CODE, without closing anything
//   pidfile FILE       write its process id into FILE
//   spawn FILE         start another copy of itself that writes its id into
//                      FILE and sleeps for a minute, and leave it running
// Without "exit" it ends with 0.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "pelikram/os/channel.h"
#include "pelikram/os/process.h"
#include "pelikram/os/sysinfo.h"

namespace {

pk::IPCChannel g_channel = nullptr;

std::string unescape(const char* s) {
  std::string out;
  for (; *s; ++s) {
    if (s[0] == '\\' && s[1] == 'n') {
      out += '\n';
      ++s;
    } else {
      out += *s;
    }
  }
  return out;
}

// Waits for one line; false when the channel has gone.
bool next_line(std::string& line) {
  while (g_channel) {
    if (pk::channel_input_line(g_channel, line)) return true;
    usleep(1000);
  }
  return false;
}

// The open descriptors (none listed where the system has no /proc).
void print_fds() {
#if !defined(_WIN32)
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != own) printf("%d\n", fd);
  }
  closedir(d);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  pk::os_init();  // as every program of the library: on Windows, output without CR
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    auto arg = [&](int k) { return i + k < argc ? argv[i + k] : ""; };
    if (step == "client") {
      if (!pk::channel_open_client(g_channel, arg(1))) return 3;
      i += 1;
    } else if (step == "server") {
      if (!pk::channel_open_server(g_channel, arg(1))) return 3;
      puts("listening");
      fflush(stdout);
      if (!pk::channel_wait_for_client_connection(g_channel, 20000)) return 3;
      i += 1;
    } else if (step == "line") {
      pk::channel_write_line(g_channel, arg(1));
      i += 1;
    } else if (step == "write") {
      std::string bytes = unescape(arg(1));
      pk::channel_write(g_channel, bytes.data(), static_cast<int32_t>(bytes.size()));
      i += 1;
    } else if (step == "big") {
      pk::channel_write_line(g_channel, std::string(atoi(arg(1)), arg(2)[0]));
      i += 2;
    } else if (step == "readline") {
      std::string line;
      if (next_line(line)) printf("%s\n", line.c_str());
      fflush(stdout);
    } else if (step == "echo") {
      std::string line;
      while (next_line(line)) pk::channel_write_line(g_channel, "got:" + line);
    } else if (step == "sleep") {
      usleep(static_cast<useconds_t>(atoi(arg(1))) * 1000);
      i += 1;
    } else if (step == "print") {
      printf("%s\n", arg(1));
      fflush(stdout);
      i += 1;
    } else if (step == "stdecho") {
      std::string line;
      while (std::getline(std::cin, line)) std::cout << "echo:" << line << std::endl;
    } else if (step == "fds") {
      print_fds();
      fflush(stdout);
    } else if (step == "args") {
      for (int k = i + 1; k < argc; ++k) printf("[%s]\n", argv[k]);
      return 0;
    } else if (step == "pidfile") {
      FILE* f = fopen(arg(1), "w");
      if (!f) return 4;
      fprintf(f, "%d\n", static_cast<int>(pk::get_process_id()));
      fclose(f);
      i += 1;
    } else if (step == "spawn") {
      pk::ProcessRecord p = pk::open_process(argv[0], "pidfile " + pk::quote_command_word(arg(1)) +
                                                          " sleep 60000", pk::YES, pk::NO);
      if (!p) return 4;
      pk::cleanup_process(p);
      i += 1;
    } else if (step == "exit") {
      fflush(stdout);
      _exit(atoi(arg(1)));
    } else {
      fprintf(stderr, "os_child: unknown step %s\n", step.c_str());
      return 2;
    }
  }
  pk::channel_close(g_channel);
  return 0;
}
