// The page's OPL3 chip: the DOSBox OPL emulator (DBOPL) that the npm package
// @malvineous/opl ships as C++ source (GPL-3.0), compiled into the page's
// module and driven only by register writes, as the tools drive theirs.
//
// Thread safety: a chip belongs to one thread.
#pragma once

#include <memory>

#include "qmu2wav/opl_renderer.h"

namespace pk {

// The emulator at `rate` frames per second, in OPL3 mode once the renderer
// sets it; never null. Its samples are the emulator's doubled and clipped
// to 16 bits, as the package's own wrapper gives them.
std::unique_ptr<OplChip> MAKE_DBOPL_OPL3(int rate);

}  // namespace pk
