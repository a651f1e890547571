// A reader of our own for the sizes in a WAV or RF64 file's header, to
// check them against the file's real size without trusting libsndfile,
// which wrote them. Used by the tests and the renderer's fuzz target.
#pragma once

#include <cstdint>
#include <string>

namespace wavtest {

struct WavSizes {
  std::string form;         // "RIFF" or "RF64"
  uint64_t riff_size = 0;   // what the header says the file holds after its first 8 bytes
  uint64_t data_offset = 0; // where the samples start
  uint64_t data_size = 0;   // bytes of samples the header announces
};

// Reads the sizes from HEAD, the file's first bytes (4 KiB are enough);
// "" and the sizes in *OUT, or what is wrong with the header.
std::string read_wav_sizes(const std::string& head, WavSizes* out);

// "" when the header of a file of FILE_SIZE bytes starting with HEAD
// describes exactly the file: its RIFF size the file's less 8, its data
// running to the file's end and holding FRAMES frames of FRAME_BYTES each;
// else what does not agree.
std::string wav_sizes_problem(const std::string& head, uint64_t file_size, uint64_t frames, int frame_bytes);

}  // namespace wavtest
