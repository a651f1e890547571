// set_OPEN_hook: installing the open filter, which brings the change
// notices with it (see filelayer_internal.h for why this is its own file).
#include "pelikram/files/filelayer.h"
#include "pelikram/files/filelayer_internal.h"
#include "pelikram/files/notices.h"

namespace pk {

void set_OPEN_hook(FnOpenCallback lumpfile_filter, bool lump_writes_allowed,
                   bool lazyclose_allowed, void* channel) {
  store_OPEN_hook(lumpfile_filter, lump_writes_allowed, lazyclose_allowed, channel,
                  send_lump_modified_msg);
  close_lazy_files();
}

}  // namespace pk
