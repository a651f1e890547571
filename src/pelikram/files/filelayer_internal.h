// The file layer's own interface between its source files (not installed).
//
// set_OPEN_hook lives in filelayer_hook.cpp, apart from the rest of the
// layer, because it names the notice module: a program that never installs
// an open filter then links neither the notices nor the pipe channels and
// file-system code under them.
//
// Thread safety: as filelayer.h.
#pragma once

#include "pelikram/files/filelayer.h"

namespace pk {

// Stores the open filter and the hook settings, and the notice sender the
// layer uses until a caller sets another (set_change_notice_sender).
void store_OPEN_hook(FnOpenCallback lumpfile_filter, bool lump_writes_allowed,
                     bool lazyclose_allowed, void* channel, FnChangeNotice default_notice);

}  // namespace pk
