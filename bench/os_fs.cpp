// Copying a 256 MiB file with copy_file_replacing (into a temporary file
// beside the destination, then renamed into place) against running cp on
// the same file, and against the buffered fall-back of the copy. The
// destination exists in every round, so each copy replaces it.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pelikram/os/fs.h"
#include "pelikram/os/fs_internal.h"

extern char** environ;

namespace {

// A directory with a 256 MiB file of varied bytes, made once.
const std::string& work_dir() {
  static const std::string& dir = *new std::string([] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pk_bench_os_fs.XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    FILE* f = fopen((tmpl + "/source").c_str(), "wb");
    std::string block(1 << 20, '\0');
    uint32_t x = 12345;
    for (int i = 0; i < 256; ++i) {
      for (char& c : block) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
      fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);
    atexit([] {
      unlink((work_dir() + "/source").c_str());
      unlink((work_dir() + "/dest").c_str());
      rmdir(work_dir().c_str());
    });
    return tmpl;
  }());
  return dir;
}

void copy_with_library(benchmark::State& state) {
  std::string src = work_dir() + "/source", dst = work_dir() + "/dest";
  for (auto _ : state)
    if (!pk::copy_file_replacing(src.c_str(), dst.c_str())) state.SkipWithError("copy failed");
  state.SetBytesProcessed(state.iterations() * (int64_t{256} << 20));
}

void BM_Copy256MiB_copy_file_replacing(benchmark::State& state) { copy_with_library(state); }
BENCHMARK(BM_Copy256MiB_copy_file_replacing)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_Copy256MiB_cp(benchmark::State& state) {
  std::string src = work_dir() + "/source", dst = work_dir() + "/dest";
  char* argv[] = {const_cast<char*>("cp"), src.data(), dst.data(), nullptr};
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || status != 0)
      state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{256} << 20));
}
BENCHMARK(BM_Copy256MiB_cp)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The read/write loop used where the kernel cannot copy between the files.
void BM_Copy256MiB_copy_file_replacing_buffered(benchmark::State& state) {
  pk::OsFsCalls saved = pk::os_fs_calls;
  pk::os_fs_calls.copy_range = [](int, int, size_t) -> ssize_t {
    errno = EXDEV;
    return -1;
  };
  copy_with_library(state);
  pk::os_fs_calls = saved;
}
BENCHMARK(BM_Copy256MiB_copy_file_replacing_buffered)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
