// The OPL3 chip of the tools: the Nuked OPL3 emulator of Debian's libadplug,
// driven only by register writes.
#include "qmu2wav/opl_renderer.h"

#include <adplug/nemuopl.h>

namespace pk {

namespace {

class EmulatedOpl3 : public OplChip {
 public:
  explicit EmulatedOpl3(int rate) : opl_(rate) { opl_.init(); }
  void write(int reg, int val) override {
    int chip = reg >> 8;
    if (chip != opl_.getchip()) opl_.setchip(chip);
    opl_.write(reg & 0xFF, val);
  }
  void generate(int16_t* out, int frames) override { opl_.update(out, frames); }

 private:
  CNemuopl opl_;
};

}  // namespace

std::unique_ptr<OplChip> MAKE_EMULATED_OPL3(int rate) {
  return std::make_unique<EmulatedOpl3>(rate);
}

}  // namespace pk
