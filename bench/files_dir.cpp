// Listing a directory of 10,000 files: FINDFILES against `ls -f`, which
// lists without sorting or examining the entries (the cheapest listing a
// user would reach for), and against `ls` with its sorting. The `ls` runs
// include starting the program, as a user pays for that too; the
// readdir-only case shows what the listing itself costs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pelikram/files/fileops.h"

extern char** environ;

namespace {

constexpr int kFiles = 10000;

// A directory of kFiles empty files (plus one hidden file and two
// subdirectories that a file listing leaves out), made once and removed at
// exit.
const std::string& sample_dir() {
  static const std::string& path = *new std::string([] {
    std::string p = "/tmp/pk_bench_files_dir_" + std::to_string(getpid());
    std::filesystem::create_directory(p);
    for (int i = 0; i < kFiles; ++i) {
      FILE* f = fopen((p + "/file" + std::to_string(i * 7919 % kFiles) + ".lmp").c_str(), "wb");
      if (f) fclose(f);
    }
    fclose(fopen((p + "/.hidden").c_str(), "wb"));
    std::filesystem::create_directory(p + "/sub1");
    std::filesystem::create_directory(p + "/sub2");
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(sample_dir(), ec);
    });
    return p;
  }());
  return path;
}

void BM_FINDFILES(benchmark::State& state) {
  const std::string& dir = sample_dir();
  pk::RArray<std::string> list;
  for (auto _ : state) {
    pk::FINDFILES(dir, "*.*", 1, 0, list);
    if (list.ub() != kFiles - 1) state.SkipWithError("wrong number of names");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FINDFILES)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `ls` with its output going to /dev/null and waits for it.
void run_ls(benchmark::State& state, const char* flag) {
  const std::string& dir = sample_dir();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string ls = "ls";
  char* argv[] = {ls.data(), const_cast<char*>(flag), const_cast<char*>(dir.c_str()), nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start ls");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("ls failed");
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ls_f(benchmark::State& state) { run_ls(state, "-f"); }
BENCHMARK(BM_ls_f)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ls_sorted(benchmark::State& state) { run_ls(state, "-1"); }
BENCHMARK(BM_ls_sorted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: reading the names with readdir and nothing else.
void BM_readdir_only(benchmark::State& state) {
  const std::string& dir = sample_dir();
  for (auto _ : state) {
    DIR* d = opendir(dir.c_str());
    int n = 0;
    while (readdir(d)) ++n;
    closedir(d);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_readdir_only)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
