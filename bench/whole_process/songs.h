// The songs the whole-converter benchmarks play: a typical 20 KB song and a
// 5 MB one, both with instruments, notes, delays, labels and short counted
// loops, made from a fixed seed so every run converts the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qmu2mid/voices.h"
#include "seeded_random.h"

namespace bench_songs {

using Random = bench::SeededRandom;

// A song of about `size` bytes: four channels with instruments, then
// sections of notes and delays; every eighth section is played twice
// through a counted loop.
inline std::string make_song(size_t size) {
  Random r(12345);
  std::string s = "CBMF";
  for (int chan = 0; chan < 4; ++chan) {
    s.push_back(static_cast<char>(0x30 | chan));
    s.append(reinterpret_cast<const char*>(pk::GM_VOICE[r.next(128)]), pk::VOICE_BYTES);
  }
  s.push_back(0x50);
  for (int section = 0; s.size() + 64 < size; ++section) {
    int label = 1 + static_cast<int>(r.next(15));
    bool loop = section % 8 == 0;
    if (loop) s.push_back(static_cast<char>(0x50 | label));
    for (int i = 0; i < 12; ++i) {
      int chan = static_cast<int>(r.next(4));
      s.push_back(static_cast<char>(0x10 | chan));
      s.push_back(static_cast<char>(36 + r.next(48)));
      s.push_back(static_cast<char>(0x80 + r.next(16)));
      s.push_back(static_cast<char>(0x20 | chan));
    }
    if (loop) {
      s.push_back(static_cast<char>(0x60 | label));
      s.push_back(1);
    }
  }
  s.push_back(0);
  return s;
}

// A song of about `size` bytes that is nothing but instrument commands,
// each a voice heard nowhere else: the describer's worst case.
inline std::string make_voices_song(size_t size) {
  std::string s = "CBMF";
  for (uint32_t i = 0; s.size() + 12 + 1 <= size; ++i) {
    s.push_back(static_cast<char>(0x30 | (i % 16)));
    uint64_t bits = i * 0x9E3779B97F4A7C15ull;  // spread over all bytes
    for (int b = 0; b < 8; ++b) s.push_back(static_cast<char>(bits >> (8 * b)));
    for (int b = 0; b < 3; ++b) s.push_back(static_cast<char>(i >> (8 * b)));
  }
  s.push_back(0);
  return s;
}

constexpr size_t kSmallSong = size_t{20} << 10;
constexpr size_t kLargeSong = size_t{5} << 20;

}  // namespace bench_songs
