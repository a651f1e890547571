// Fuzzes the channel line reader: whatever bytes one end sends (with a
// final LF), the other end reads them back as lines split at LF only, with
// every byte kept and its counters equal to the bytes sent.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pelikram/os/channel_internal.h"

namespace {

struct Pair {
  pk::IPCChannel server = nullptr, client = nullptr;
  Pair() {
    static char dir[] = "/tmp/pk_fuzz_channel.XXXXXX";
    if (!mkdtemp(dir)) abort();
    setenv("XDG_RUNTIME_DIR", dir, 1);
    atexit([] { std::filesystem::remove_all(dir); });
    if (!pk::channel_open_server(server, "\\\\.\\pipe\\fuzz") ||
        !pk::channel_open_client(client, "\\\\.\\pipe\\fuzz"))
      abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Pair pair;
  if (size > 65536) return 0;  // one batch must fit the socket's buffer
  const std::string sent = std::string(reinterpret_cast<const char*>(data), size) + "\n";
  const int32_t before = pair.server ? pair.server->READAMOUNT : 0;
  if (!pk::channel_write(pair.client, sent.data(), static_cast<int32_t>(sent.size()))) abort();
  std::string got, line;
  while (got.size() < sent.size()) {
    if (!pk::channel_input_line(pair.server, line)) abort();
    got += line + "\n";
  }
  if (got != sent) abort();
  if (pair.server->READAMOUNT - before != static_cast<int32_t>(sent.size())) abort();
  if (pair.server->AVAILABLE != pair.server->READAMOUNT) abort();
  if (pk::channel_input_line(pair.server, line) != 0) abort();
  return 0;
}
