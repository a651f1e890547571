// The WAV and RF64 header reader.
#include "qmu2wav/wav_header.h"

namespace wavtest {

namespace {

// Little-endian: the loop runs from the last byte down, so bytes 24 08 00 00 (hex) give 0x824. The
// caller checks that the bytes lie inside the string.
uint64_t le(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

std::string read_wav_sizes(const std::string& head, WavSizes* out) {
  if (head.size() < 12 || head.compare(8, 4, "WAVE") != 0) return "no WAVE header";
  out->form = head.substr(0, 4);
  if (out->form != "RIFF" && out->form != "RF64") return "neither RIFF nor RF64";
  out->riff_size = le(head, 4, 4);
  uint64_t ds64_data = 0;
  bool ds64 = false;
  // Chunks follow the 12-byte form header; one whose 8-byte id and size are not wholly in the head
  // ends the search.
  for (size_t at = 12; at + 8 <= head.size();) {
    const std::string id = head.substr(at, 4);
    const uint64_t size = le(head, at + 4, 4);
    if (id == "ds64") {
      if (at + 8 + 16 > head.size()) return "ds64 cut short";
      out->riff_size = le(head, at + 8, 8);
      ds64_data = le(head, at + 16, 8);
      ds64 = true;
    }
    if (id == "data") {
      out->data_offset = at + 8;
      // In RF64 a 32-bit size of all ones defers to the 64-bit one from ds64, which must therefore
      // come before data.
      out->data_size = out->form == "RF64" && size == 0xFFFFFFFF ? ds64_data : size;
      if (out->form == "RF64" && !ds64) return "RF64 without a ds64 chunk";
      return "";
    }
    // Chunks are padded to even length: a size of 5 moves on by 14. The 64-bit sum cannot wrap on
    // a huge size.
    at += 8 + size + (size & 1);
  }
  return "no data chunk in the header";
}

std::string wav_sizes_problem(const std::string& head, uint64_t file_size, uint64_t frames, int frame_bytes) {
  WavSizes w;
  if (std::string why = read_wav_sizes(head, &w); !why.empty()) return why;
  auto n = [](uint64_t v) { return std::to_string(v); };
  if (w.riff_size != file_size - 8)
    return w.form + " size " + n(w.riff_size) + " for a file of " + n(file_size) + " bytes";
  // A chunk after the samples also fails here.
  if (w.data_offset + w.data_size != file_size)
    return "data of " + n(w.data_size) + " bytes at " + n(w.data_offset) + " in a file of " + n(file_size);
  if (w.data_size != frames * static_cast<uint64_t>(frame_bytes))
    return "data of " + n(w.data_size) + " bytes for " + n(frames) + " frames";
  return "";
}

}  // namespace wavtest
