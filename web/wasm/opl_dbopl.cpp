// The page's OPL3 chip over DBOPL.
#include "opl_dbopl.h"

#include <algorithm>
#include <cstdint>

#include "dbopl.h"

namespace pk {

namespace {

constexpr int kMostFrames = 512;  // DBOPL makes at most this many a call

int16_t clip(int32_t v) {
  v *= 2;  // the package's wrapper doubles the emulator's level
  return static_cast<int16_t>(std::clamp(v, int32_t{INT16_MIN}, int32_t{INT16_MAX}));
}

// Takes the emulator's 32-bit frames into the caller's 16-bit ones.
class Frames : public MixerChannel {
 public:
  explicit Frames(int16_t* out) : out_(out) {}
  void AddSamples_m32(Bitu n, Bit32s* in) override {
    for (Bitu i = 0; i < n; ++i) *out_++ = clip(in[i]), *out_++ = clip(in[i]);
  }
  void AddSamples_s32(Bitu n, Bit32s* in) override {
    for (Bitu i = 0; i < 2 * n; ++i) *out_++ = clip(in[i]);
  }

 private:
  int16_t* out_;
};

class Dbopl3 : public OplChip {
 public:
  explicit Dbopl3(int rate) { opl_.Init(static_cast<Bitu>(rate)); }
  void write(int reg, int val) override {
    opl_.WriteReg(static_cast<Bit32u>(reg), static_cast<Bit8u>(val));
  }
  void generate(int16_t* out, int frames) override {
    while (frames > 0) {
      int n = std::min(frames, kMostFrames);
      Frames sink(out);
      opl_.Generate(&sink, static_cast<Bitu>(n));
      out += 2 * n;
      frames -= n;
    }
  }

 private:
  DBOPL::Handler opl_;
};

}  // namespace

std::unique_ptr<OplChip> MAKE_DBOPL_OPL3(int rate) { return std::make_unique<Dbopl3>(rate); }

}  // namespace pk
