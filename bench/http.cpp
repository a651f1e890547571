// Downloading a 200 MiB file from a local nginx: HTTP_request (which keeps
// the whole response in memory) against the fair anchor, libcurl writing
// the response into a growing memory buffer as HTTP_request does (goal: at
// least as fast), and, as a reference, `curl -s -o /dev/null` on the same
// URL. All are timed on the wall clock; compare their bytes_per_second from
// one run.
//
// A third line, BM_FillFreshMemory, writes 200 MiB into newly allocated
// memory and nothing else: the part of the download's cost that comes from
// keeping the response (page faults), which curl writing to /dev/null never
// pays. On systems where faulting memory in is slow it explains most of the
// gap.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#ifdef PK_HAVE_LIBCURL
#include <curl/curl.h>
#endif

#include "../tests/net/local_servers.h"
#include "pelikram/base/debug.h"
#include "pelikram/net/networkutil.h"

extern char** environ;

namespace {

constexpr int64_t kFileSize = int64_t{200} << 20;

struct Site {
  std::string dir;
  std::string url;
  std::string error;  // why the benchmarks cannot run
  pk_test::NginxServer nginx;
};

bool write_big_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  std::string block(1 << 20, '\0');
  uint32_t state = 1;
  bool ok = true;
  for (int64_t done = 0; done < kFileSize && ok; done += static_cast<int64_t>(block.size())) {
    for (char& c : block) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 23);
    ok = fwrite(block.data(), 1, block.size(), f) == block.size();
  }
  return fclose(f) == 0 && ok;
}

Site& site() {
  static Site* s = [] {
    auto* made = new Site;
    char templ[] = "/tmp/bench_http_XXXXXX";
    if (!mkdtemp(templ)) {
      made->error = "mkdtemp failed";
      return made;
    }
    made->dir = templ;
    atexit([] {
      site().nginx.stop();
      std::filesystem::remove_all(site().dir);
    });
    std::string www = made->dir + "/www";
    mkdir(www.c_str(), 0755);
    if (!write_big_file(www + "/big")) {
      made->error = "cannot write the 200 MiB file";
      return made;
    }
    std::string why;
    if (!made->nginx.start(www, made->dir, &why)) {
      made->error = why;
      return made;
    }
    made->url = "http://127.0.0.1:" + std::to_string(made->nginx.port()) + "/big";
    return made;
  }();
  return *s;
}

void quiet(pk::ErrorLevel, const char*) {}

void BM_Download_HTTP_request(benchmark::State& state) {
  Site& s = site();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  pk::set_debug_hook(quiet);  // no "server ... port ..." line per download
  for (auto _ : state) {
    pk::HTTPRequest req;
    pk::HTTP_Request_init(&req);
    pk::HTTP_request(&req, s.url.c_str(), "GET", nullptr, nullptr, 0);
    bool whole = !req.failed && req.status == 200 && req.response_len == kFileSize;
    pk::HTTP_Request_destroy(&req);
    if (!whole) {
      state.SkipWithError("the download failed or was cut short");
      break;
    }
  }
  pk::set_debug_hook(nullptr);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Download_HTTP_request)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

#ifdef PK_HAVE_LIBCURL
// The response kept whole in memory, grown by doubling as HTTP_request
// grows its buffer.
struct MemoryBuffer {
  char* data = nullptr;
  size_t len = 0, cap = 0;
};

size_t keep_in_memory(char* bytes, size_t size, size_t count, void* user) {
  auto* m = static_cast<MemoryBuffer*>(user);
  const size_t n = size * count;
  if (m->len + n > m->cap) {
    size_t cap = m->cap ? m->cap : 8192;
    while (cap < m->len + n) cap *= 2;
    char* grown = static_cast<char*>(realloc(m->data, cap));
    if (!grown) return 0;  // libcurl then fails the transfer
    m->data = grown;
    m->cap = cap;
  }
  memcpy(m->data + m->len, bytes, n);
  m->len += n;
  return n;
}

void BM_Download_libcurl_memory(benchmark::State& state) {
  Site& s = site();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    MemoryBuffer m;
    curl_easy_setopt(curl, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_in_memory);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &m);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    const bool whole = rc == CURLE_OK && status == 200 && m.len == static_cast<size_t>(kFileSize);
    free(m.data);
    if (!whole) {
      state.SkipWithError("the libcurl download failed or was cut short");
      break;
    }
  }
  curl_global_cleanup();
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Download_libcurl_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
#endif

void BM_Download_curl(benchmark::State& state) {
  Site& s = site();
  std::string curl = pk_test::find_program("curl", {"/usr/bin/curl"});
  if (!s.error.empty() || curl.empty()) {
    state.SkipWithError(curl.empty() ? "curl is not installed" : s.error.c_str());
    return;
  }
  for (auto _ : state) {
    const char* argv[] = {curl.c_str(), "-s", "-f", "-o", "/dev/null", s.url.c_str(), nullptr};
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, curl.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Download_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_FillFreshMemory(benchmark::State& state) {
  for (auto _ : state) {
    char* p = static_cast<char*>(malloc(static_cast<size_t>(kFileSize)));
    if (!p) {
      state.SkipWithError("out of memory");
      break;
    }
    memset(p, 0x5A, static_cast<size_t>(kFileSize));
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    free(p);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_FillFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
