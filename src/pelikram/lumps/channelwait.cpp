// The polling wait for a reply line.
#include "pelikram/lumps/channelwait.h"

#include <chrono>
#include <thread>

#include "pelikram/base/debug.h"
#include "pelikram/runtime/rt_error.h"

namespace pk {

int32_t CHANNEL_WAIT_FOR_MSG(IPCChannel& CHANNEL, const std::string& WAIT_FOR_PREFIX,
                             std::string& LINE_IN, int32_t TIMEOUT_MS) {
  // Polling rather than blocking keeps the time-out honest: a read blocks
  // once part of a line has arrived, never before.
  const double deadline = rt_timer() + TIMEOUT_MS / 1000.0;
  while (true) {
    while (channel_input_line(CHANNEL, LINE_IN)) {
      if (LINE_IN.compare(0, WAIT_FOR_PREFIX.size(), WAIT_FOR_PREFIX) == 0) return YES;
      DEBUG("warning: channel_wait_for_msg discarding message: " + LINE_IN);
    }
    if (!CHANNEL) {
      DEBUG("channel_wait_for_msg: channel closed");
      return NO;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (rt_timer() > deadline) {
      DEBUGINFO("channel_wait_for_msg timed out");
      return NO;
    }
  }
}

}  // namespace pk
