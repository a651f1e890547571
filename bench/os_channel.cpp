// Line throughput of a pipe channel against a bare socket pair: batches of
// lines written by one end and read back line by line by the other, in one
// thread (a batch fits the socket's buffer). The baselines move the same
// bytes over socketpair(2): with one send and recv per line and no line
// splitting at all, and read through a stdio stream with getline, the way
// one would write it by hand.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pelikram/os/channel.h"

namespace {

constexpr int kBatch = 64;

// Channels of the benchmark live in a temporary directory of their own.
void use_private_runtime_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/pk_bench_channel.XXXXXX";
    std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    atexit([] { std::filesystem::remove_all(dir); });
    return d;
  }();
}

void BM_ChannelLines(benchmark::State& state) {
  use_private_runtime_dir();
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  pk::IPCChannel server = nullptr, client = nullptr;
  if (!pk::channel_open_server(server, "\\\\.\\pipe\\bench") ||
      !pk::channel_open_client(client, "\\\\.\\pipe\\bench")) {
    state.SkipWithError("no channel");
    return;
  }
  std::string line;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) pk::channel_write_line(client, text);
    for (int i = 0; i < kBatch; ++i) {
      if (!pk::channel_input_line(server, line) || line.size() != text.size()) {
        state.SkipWithError("lost a line");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(text.size() + 1));
  pk::channel_close(client);
  pk::channel_close(server);
}
BENCHMARK(BM_ChannelLines)->Arg(16)->Arg(64)->Arg(1000);

void BM_SocketPairRaw(benchmark::State& state) {
  const std::string text = std::string(static_cast<size_t>(state.range(0)), 'x') + "\n";
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::string buf(text.size(), 0);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(send(sv[0], text.data(), text.size(), 0));
    for (int i = 0; i < kBatch; ++i) {
      size_t got = 0;
      while (got < buf.size()) got += static_cast<size_t>(recv(sv[1], &buf[got], buf.size() - got, 0));
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(text.size()));
  close(sv[0]);
  close(sv[1]);
}
BENCHMARK(BM_SocketPairRaw)->Arg(16)->Arg(64)->Arg(1000);

void BM_SocketPairGetline(benchmark::State& state) {
  const std::string text = std::string(static_cast<size_t>(state.range(0)), 'x') + "\n";
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  FILE* in = fdopen(sv[1], "r");
  char* line = nullptr;
  size_t cap = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(send(sv[0], text.data(), text.size(), 0));
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(getline(&line, &cap, in));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(text.size()));
  free(line);
  fclose(in);
  close(sv[0]);
}
BENCHMARK(BM_SocketPairGetline)->Arg(16)->Arg(64)->Arg(1000);

}  // namespace
