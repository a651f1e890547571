// Shared set-up of the lumped-archive fuzz targets: a private working
// directory (removed at exit) holding the archive and an output directory,
// and helpers to check what the code under test left on disk.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace lumpfuzz {

inline std::string g_dir;

[[noreturn]] inline void fail(const char* target, const std::string& why) {
  fprintf(stderr, "%s fuzz: %s\n", target, why.c_str());
  abort();
}

inline void remove_dir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

// Creates the working directory and silences the library's log lines.
inline void init(const char* target) {
  std::string templ = "/tmp/fuzz_" + std::string(target) + "_XXXXXX";
  if (!mkdtemp(templ.data())) fail(target, "mkdtemp");
  g_dir = templ;
  atexit(remove_dir);
  if (!freopen("/dev/null", "w", stdout)) fail(target, "freopen");
}

inline std::string archive() { return g_dir + "/in.lmp"; }
inline std::string out_dir() { return g_dir + "/out"; }

inline void write_archive(const char* target, const uint8_t* data, size_t size) {
  FILE* f = fopen(archive().c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) fail(target, "cannot write the archive");
}

// A fresh, empty output directory.
inline void reset_out(const char* target) {
  std::error_code ec;
  std::filesystem::remove_all(out_dir(), ec);
  if (!std::filesystem::create_directory(out_dir(), ec)) fail(target, "cannot create the output directory");
}

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Nothing may appear beside the archive and the output directory, and the
// output directory holds plain files only. Answers the total size of those
// files.
inline uint64_t check_tree(const char* target) {
  for (const auto& e : std::filesystem::directory_iterator(g_dir)) {
    const std::string name = e.path().filename().string();
    if (name != "in.lmp" && name != "out") fail(target, "wrote outside the output directory: " + name);
  }
  uint64_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(out_dir())) {
    if (!e.is_regular_file() || e.is_symlink()) fail(target, "made something other than a file");
    total += e.file_size();
  }
  return total;
}

}  // namespace lumpfuzz
