// Writes the benchmark songs into a directory: song20k.qmu, song5m.qmu and
// voices5m.qmu (5 MB of distinct voices).
#include <cstdio>
#include <string>

#include "whole_process/songs.h"

namespace {

// Succeeds only if the whole song was accepted and the close worked; an existing file is emptied
// first, so a failure can leave it cut short.
bool write_bytes(const std::string& path, const std::string& song) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(song.data(), 1, song.size(), f) == song.size();
  // fclose stands first so the file is closed even after a short write; its flush can also reveal
  // a full disk.
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    puts("Usage: make_bench_songs directory");
    return 0;
  }
  std::string dir = argv[1];
  // The directory must already exist, as fopen creates none. The first failure skips the remaining
  // songs, and those already written stay.
  if (!write_bytes(dir + "/song20k.qmu", bench_songs::make_song(bench_songs::kSmallSong)) ||
      !write_bytes(dir + "/song5m.qmu", bench_songs::make_song(bench_songs::kLargeSong)) ||
      !write_bytes(dir + "/voices5m.qmu", bench_songs::make_voices_song(bench_songs::kLargeSong))) {
    fprintf(stderr, "make_bench_songs: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
