// Waiting for a reply line on a pipe channel (see pelikram/os/channel.h).
//
// Thread safety: one thread at a time per channel, as for the channel
// itself.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/os/channel.h"

namespace pk {

// Polls CHANNEL every 10 ms until a line starting with WAIT_FOR_PREFIX
// arrives (YES; the line is in LINE_IN), discarding and logging other lines.
// NO when TIMEOUT_MS milliseconds pass ("channel_wait_for_msg timed out") or
// the channel closes ("channel_wait_for_msg: channel closed"; CHANNEL is then
// null).
int32_t CHANNEL_WAIT_FOR_MSG(IPCChannel& CHANNEL, const std::string& WAIT_FOR_PREFIX,
                             std::string& LINE_IN, int32_t TIMEOUT_MS);

}  // namespace pk
