// SHA-1 and gzip beside what people use instead.
//
// SHA-1 of a 256 MiB file: FILE_HASH_SHA1 against sha1sum and against
// OpenSSL's SHA-1 reading the same file; SHA-1 of a buffer in memory with
// each of our block functions against OpenSSL. OpenSSL is loaded at run time
// (libcrypto), so the benchmark builds without its headers and skips it when
// it is missing.
//
// Gzip on a 32 MiB corpus (C headers and game data, or generated text when
// those are missing): compress_gzip against gzip -6 and decompress_gzip
// against zcat. The tools run as processes with their output thrown away,
// as a user would run them; counters give the compressed sizes.
//
// Every benchmark measures wall-clock time, as the tools run in child
// processes; the counter cpu_ms adds the CPU time of this process and of its
// children per iteration, which compares fairly also on a busy machine.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pelikram/files/gzip.h"
#include "pelikram/files/sha1.h"
#include "pelikram/files/sha1_internal.h"
#include "pelikram/files/wholefile.h"

namespace {

constexpr size_t kHashFileSize = 256u << 20;
constexpr size_t kHashBufferSize = 64u << 20;
constexpr size_t kCorpusSize = 32u << 20;

std::string temp_path(const char* name) {
  const char* base = getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/pk_bench_" + name + "_" +
         std::to_string(getpid());
}

// Files made once and removed when the program ends.
std::vector<std::string>& made_files() {
  static auto* files = new std::vector<std::string>;
  return *files;
}
void remove_made_files() {
  for (const std::string& f : made_files()) unlink(f.c_str());
}
const std::string& remember(const std::string& path) {
  if (made_files().empty()) atexit(remove_made_files);
  made_files().push_back(path);
  return made_files().back();
}

// Writes a sample file and waits until it is on disk, so that writing it
// back does not run beside the first benchmark that reads it.
void write_whole(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fflush(f) != 0 ||
      fsync(fileno(f)) != 0 || fclose(f) != 0)
    abort();
}

std::string random_bytes(size_t n) {
  std::mt19937_64 rng(42);
  std::string b(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    memcpy(&b[i], &v, 8);
  }
  return b;
}

const std::string& hash_file() {
  static const std::string path = [] {
    std::string p = temp_path("sha1");
    write_whole(p, random_bytes(kHashFileSize));
    return remember(p);
  }();
  return path;
}

// Header files in name order, up to `limit` bytes.
void append_headers(const std::string& dir, std::string* out, size_t limit) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (out->size() >= limit) return;
    const std::string path = dir + "/" + n;
    if (n.size() > 2 && n.compare(n.size() - 2, 2, ".h") == 0) {
      FILE* f = fopen(path.c_str(), "rb");
      if (!f) continue;
      char buf[65536];
      size_t got;
      while ((got = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, got);
      fclose(f);
    } else {
      append_headers(path, out, limit);
    }
  }
}

const std::string& corpus() {
  static const std::string data = [] {
    std::string c;
    append_headers("/usr/include", &c, kCorpusSize * 3 / 4);
    if (FILE* f = fopen("/usr/share/games/doom/freedoom2.wad", "rb")) {
      std::string wad(kCorpusSize - std::min(c.size(), kCorpusSize), '\0');
      wad.resize(fread(wad.data(), 1, wad.size(), f));
      fclose(f);
      c += wad;
    }
    // Anything still missing: generated words, so the corpus stays text-like.
    static const char* words[] = {"lump ", "song ", "voice ", "channel ", "delay ", "note\n"};
    std::mt19937 rng(7);
    while (c.size() < kCorpusSize) c += words[rng() % 6];
    c.resize(kCorpusSize);
    return c;
  }();
  return data;
}

const std::string& corpus_file() {
  static const std::string path = [] {
    std::string p = temp_path("corpus");
    write_whole(p, corpus());
    return remember(p);
  }();
  return path;
}

const std::string& corpus_gz_file() {
  static const std::string path = [] {
    unsigned char* out;
    size_t size;
    if (pk::compress_gzip(reinterpret_cast<const unsigned char*>(corpus().data()), corpus().size(),
                          &out, &size, 1) != 0)
      abort();
    std::string p = temp_path("corpus") + ".gz";
    write_whole(p, std::string(reinterpret_cast<char*>(out), size));
    free(out);
    return remember(p);
  }();
  return path;
}

// CPU seconds used so far by this process and its finished children.
double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage r;
    getrusage(who, &r);
    total += static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
             static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  }
  return total;
}

// Sets the cpu_ms counter from its construction to its destruction.
class CpuMeter {
 public:
  explicit CpuMeter(benchmark::State& state) : state_(state), start_(cpu_seconds()) {}
  ~CpuMeter() {
    if (state_.iterations() > 0)
      state_.counters["cpu_ms"] =
          (cpu_seconds() - start_) * 1e3 / static_cast<double>(state_.iterations());
  }

 private:
  benchmark::State& state_;
  double start_;
};

// Runs a shell command; false when it fails.
bool run(const std::string& command) { return system(command.c_str()) == 0; }

// ---- OpenSSL ----

struct OpenSsl {
  unsigned char* (*sha1)(const unsigned char* d, size_t n, unsigned char* md) = nullptr;
  int (*init)(void* ctx) = nullptr;
  int (*update)(void* ctx, const void* data, size_t len) = nullptr;
  int (*final)(unsigned char* md, void* ctx) = nullptr;
  bool ok() const { return sha1 && init && update && final; }
};

const OpenSsl& openssl() {
  static const OpenSsl lib = [] {
    OpenSsl l;
    void* h = dlopen("libcrypto.so.3", RTLD_NOW);
    if (!h) h = dlopen("libcrypto.so", RTLD_NOW);
    if (h) {
      l.sha1 = reinterpret_cast<decltype(l.sha1)>(dlsym(h, "SHA1"));
      l.init = reinterpret_cast<decltype(l.init)>(dlsym(h, "SHA1_Init"));
      l.update = reinterpret_cast<decltype(l.update)>(dlsym(h, "SHA1_Update"));
      l.final = reinterpret_cast<decltype(l.final)>(dlsym(h, "SHA1_Final"));
    }
    return l;
  }();
  return lib;
}

// ---- SHA-1 of a file ----

void BM_Sha1File_FILE_HASH_SHA1(benchmark::State& state) {
  const std::string& path = hash_file();
  unsigned char digest[pk::SHA1_DIGEST_SIZE];
  CpuMeter meter(state);
  for (auto _ : state) {
    pk::FILE_HASH_SHA1(path, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashFileSize));
}
BENCHMARK(BM_Sha1File_FILE_HASH_SHA1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha1File_sha1sum(benchmark::State& state) {
  const std::string command = "sha1sum " + hash_file() + " >/dev/null";
  CpuMeter meter(state);
  for (auto _ : state) {
    if (!run(command)) {
      state.SkipWithError("sha1sum failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashFileSize));
}
BENCHMARK(BM_Sha1File_sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha1File_OpenSSL(benchmark::State& state) {
  const OpenSsl& ssl = openssl();
  if (!ssl.ok()) {
    state.SkipWithError("libcrypto not available");
    return;
  }
  const std::string& path = hash_file();
  std::vector<unsigned char> buf(256 * 1024);
  alignas(16) unsigned char ctx[256];  // larger than OpenSSL's SHA_CTX
  unsigned char digest[20];
  CpuMeter meter(state);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssl.init(ctx);
    ssize_t got;
    while ((got = read(fd, buf.data(), buf.size())) > 0) ssl.update(ctx, buf.data(), got);
    ssl.final(digest, ctx);
    close(fd);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashFileSize));
}
BENCHMARK(BM_Sha1File_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- SHA-1 of a buffer ----

const std::string& hash_buffer() {
  static const std::string b = random_bytes(kHashBufferSize);
  return b;
}

void sha1_buffer_with(benchmark::State& state, pk::Sha1Impl impl) {
  if (!pk::sha1_use_impl(impl)) {
    state.SkipWithError("no SHA extensions on this processor");
    return;
  }
  const std::string& b = hash_buffer();
  unsigned char digest[pk::SHA1_DIGEST_SIZE];
  CpuMeter meter(state);
  for (auto _ : state) {
    pk::SHA1(digest, b.data(), static_cast<int64_t>(b.size()));
    benchmark::DoNotOptimize(digest);
  }
  pk::sha1_use_impl(pk::Sha1Impl::Auto);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void BM_Sha1Buffer_pk_ShaNi(benchmark::State& state) { sha1_buffer_with(state, pk::Sha1Impl::ShaNi); }
BENCHMARK(BM_Sha1Buffer_pk_ShaNi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha1Buffer_pk_Portable(benchmark::State& state) {
  sha1_buffer_with(state, pk::Sha1Impl::Portable);
}
BENCHMARK(BM_Sha1Buffer_pk_Portable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha1Buffer_OpenSSL(benchmark::State& state) {
  const OpenSsl& ssl = openssl();
  if (!ssl.ok()) {
    state.SkipWithError("libcrypto not available");
    return;
  }
  const std::string& b = hash_buffer();
  unsigned char digest[20];
  CpuMeter meter(state);
  for (auto _ : state) {
    ssl.sha1(reinterpret_cast<const unsigned char*>(b.data()), b.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Sha1Buffer_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- gzip ----

// compress_gzip reads the file and writes the stream, as gzip does.
void compress_corpus(benchmark::State& state, int maxcomp) {
  const std::string& in_path = corpus_file();
  const std::string out_path = temp_path("ours") + ".gz";
  remember(out_path);
  size_t size = 0;
  CpuMeter meter(state);
  for (auto _ : state) {
    std::string in = pk::READ_FILE(in_path);
    unsigned char* out;
    if (pk::compress_gzip(reinterpret_cast<const unsigned char*>(in.data()), in.size(), &out, &size,
                          maxcomp) != 0) {
      state.SkipWithError("compress_gzip failed");
      break;
    }
    pk::WRITE_FILE(out_path, std::string(reinterpret_cast<char*>(out), size));
    free(out);
  }
  state.counters["compressed_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}

void BM_GzipCompress_pk(benchmark::State& state) { compress_corpus(state, 0); }
BENCHMARK(BM_GzipCompress_pk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GzipCompress_pk_maxcomp(benchmark::State& state) { compress_corpus(state, 1); }
BENCHMARK(BM_GzipCompress_pk_maxcomp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GzipCompress_gzip6(benchmark::State& state) {
  const std::string out_path = temp_path("gzip6") + ".gz";
  remember(out_path);
  const std::string command = "gzip -6 -c " + corpus_file() + " >" + out_path;
  CpuMeter meter(state);
  for (auto _ : state) {
    if (!run(command)) {
      state.SkipWithError("gzip failed");
      break;
    }
  }
  FILE* f = fopen(out_path.c_str(), "rb");
  if (f) {
    fseek(f, 0, SEEK_END);
    state.counters["compressed_bytes"] = static_cast<double>(ftell(f));
    fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}
BENCHMARK(BM_GzipCompress_gzip6)->Unit(benchmark::kMillisecond)->UseRealTime();

// decompress_gzip reads the stream and writes the result to /dev/null, as
// zcat does.
void BM_GzipDecompress_pk(benchmark::State& state) {
  const std::string& gz = corpus_gz_file();
  CpuMeter meter(state);
  for (auto _ : state) {
    std::string in = pk::READ_FILE(gz);
    unsigned char* out;
    size_t size;
    if (pk::decompress_gzip(reinterpret_cast<const unsigned char*>(in.data()), in.size(), &out,
                            &size) != 0) {
      state.SkipWithError("decompress_gzip failed");
      break;
    }
    FILE* null = fopen("/dev/null", "wb");
    fwrite(out, 1, size, null);
    fclose(null);
    free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}
BENCHMARK(BM_GzipDecompress_pk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GzipDecompress_zcat(benchmark::State& state) {
  const std::string command = "zcat " + corpus_gz_file() + " >/dev/null";
  CpuMeter meter(state);
  for (auto _ : state) {
    if (!run(command)) {
      state.SkipWithError("zcat failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}
BENCHMARK(BM_GzipDecompress_zcat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
