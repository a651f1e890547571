// UTF-8 decoding and Base64 throughput beside what people use instead:
// glibc's iconv for UTF-8 to 16-bit text, OpenSSL's EVP_EncodeBlock /
// EVP_DecodeBlock for Base64. OpenSSL is loaded at run time (libcrypto), so
// the benchmark builds without its headers and skips it when it is missing.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pelikram/text/base64.h"
#include "pelikram/text/unicode.h"

namespace {

// About 64 KiB of mixed text: ASCII, Latin, Greek, CJK and an emoji.
const std::string& sample_utf8() {
  // Built on the first call and shared after that. The piece is 68 bytes, so the loop stops at 964
  // copies, 65552 bytes, and never cuts a character in half.
  static const std::string text = [] {
    const std::string piece =
        "The quick brown fox, d\xC3\xA9j\xC3\xA0 vu: \xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD"
        "\xCE\xB9\xCE\xBA\xCE\xAC \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 ok.\n";
    std::string t;
    while (t.size() < 65536) t += piece;
    return t;
  }();
  return text;
}

const std::string& sample_bytes() {
  static const std::string bytes = [] {
    // A fixed seed gives the same bytes on every run. The size, 49152, is a multiple of three, so
    // its Base64 form needs no padding.
    std::mt19937 rng(1);
    std::string b(49152, '\0');
    for (char& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return bytes;
}

void BM_Utf8Decode_pk(benchmark::State& state) {
  const std::string& text = sample_utf8();
  for (auto _ : state) {
    int32_t length = 0;
    char16_t* wide = pk::utf8_decode(text.c_str(), &length);
    benchmark::DoNotOptimize(wide);
    // The decoder hands over a buffer that the caller must free. Freeing it inside the loop keeps
    // memory steady and makes allocation part of the measured time.
    free(wide);
  }
  // Throughput counts the UTF-8 input, not the 16-bit output, so this figure and the iconv one
  // share a scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8Decode_pk);

void BM_Utf8Decode_iconv(benchmark::State& state) {
  const std::string& text = sample_utf8();
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  // iconv_open reports failure as -1 cast to its handle type, not as null.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  // Twice the input is always enough: an ASCII byte grows to two bytes, and longer sequences grow
  // less. One buffer serves all iterations, so its allocation is not timed.
  std::vector<char> out(text.size() * 2 + 2);
  for (auto _ : state) {
    // iconv advances both pointers and lowers both counts, so all four are set afresh for each
    // pass.
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* o = out.data();
    size_t out_left = out.size();
    // A call without buffers puts the descriptor back in its initial state before the next
    // conversion.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &in_left, &o, &out_left) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed");
      // Leaves the loop rather than the function, so the descriptor is still closed below.
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8Decode_iconv);

// OpenSSL's block coders, when libcrypto can be loaded.
using BlockCoder = int (*)(unsigned char* to, const unsigned char* from, int n);
struct OpenSsl {
  BlockCoder encode = nullptr;
  BlockCoder decode = nullptr;
};

const OpenSsl& openssl() {
  // The library is loaded once, on first use. The handle stays open because the stored pointers
  // lead into the loaded code.
  static const OpenSsl lib = [] {
    OpenSsl l;
    void* h = dlopen("libcrypto.so.3", RTLD_NOW);
    if (!h) h = dlopen("libcrypto.so", RTLD_NOW);
    if (h) {
      // dlsym gives null for a missing symbol, so each benchmark checks its own pointer before the
      // timed loop.
      l.encode = reinterpret_cast<BlockCoder>(dlsym(h, "EVP_EncodeBlock"));
      l.decode = reinterpret_cast<BlockCoder>(dlsym(h, "EVP_DecodeBlock"));
    }
    return l;
  }();
  return lib;
}

void BM_Base64Encode_pk(benchmark::State& state) {
  const std::string& data = sample_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(pk::BASE64ENCODE(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode_pk);

void BM_Base64Encode_openssl(benchmark::State& state) {
  const std::string& data = sample_bytes();
  if (!openssl().encode) {
    state.SkipWithError("libcrypto not available");
    return;
  }
  // A new string per call, as BASE64ENCODE returns one.
  for (auto _ : state) {
    // Four characters for every started group of three bytes, plus one for the zero that
    // EVP_EncodeBlock appends: 49152 bytes need 65537. The returned length leaves out that zero,
    // and the resize drops it.
    std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
    int n = openssl().encode(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode_openssl);

void BM_Base64Decode_pk(benchmark::State& state) {
  const std::string encoded = pk::BASE64ENCODE(sample_bytes());
  for (auto _ : state) benchmark::DoNotOptimize(pk::BASE64DECODE(encoded));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_Base64Decode_pk);

void BM_Base64Decode_openssl(benchmark::State& state) {
  const std::string encoded = pk::BASE64ENCODE(sample_bytes());
  if (!openssl().decode) {
    state.SkipWithError("libcrypto not available");
    return;
  }
  for (auto _ : state) {
    std::string out(encoded.size() / 4 * 3, '\0');
    int n = openssl().decode(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(encoded.data()),
                             static_cast<int>(encoded.size()));
    // EVP_DecodeBlock returns -1 on bad input, which becomes an empty string here. It counts
    // padding as decoded bytes, but this input has none, so the length is exact.
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_Base64Decode_openssl);

}  // namespace
