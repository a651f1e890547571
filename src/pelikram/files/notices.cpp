// Change notices on the hook's channel; copying and renaming through the filter.
#include "pelikram/files/notices.h"

#include <mutex>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/os/channel.h"
#include "pelikram/os/fs.h"

namespace pk {

namespace {

// Files are closed on any thread; the channel takes one writer at a time
// and must not be closed under another's write.
std::mutex& notice_mutex() {
  static std::mutex* m = new std::mutex;  // lives as long as files may be closed
  return *m;
}

struct Answer {
  FilterActionEnum action = DONT_HOOK;
  bool denied() const { return action == DENY; }
  bool hooked() const { return action == HOOK; }
};

// The filter's answer about `name` opened for writing; DONT_HOOK without one.
Answer ask_filter(const std::string& name) {
  Answer a;
  if (FnOpenCallback filter = get_OPEN_hook())
    a.action = filter(name, YES, yes_no(lump_writes_allowed()));
  return a;
}

}  // namespace

void send_lump_modified_msg(const std::string& filename) {
  std::lock_guard<std::mutex> lock(notice_mutex());
  auto* channel = static_cast<IPCChannel*>(lump_updates_channel());
  if (!channel || !*channel) return;
  if (filename.find('\n') != std::string::npos) {
    PK_REPORT(errError, "send_lump_modified_msg: line feed in file name, no notice sent: %s",
              filename.c_str());
    return;
  }
  std::string line = "M " + std::string(trimpath(filename.c_str())) + "\n";
  channel_write(*channel, line.data(), static_cast<int32_t>(line.size()));
  if (!*channel) clear_OPEN_hook();  // the channel closed itself: no more notices
}

int32_t copy_through_filter(const std::string& source, const std::string& destination,
                            const std::function<int32_t()>& copy) {
  Answer dest = ask_filter(destination);
  if (dest.denied()) {
    PK_REPORT(errError, "copyfile(%s, %s) denied by filter", source.c_str(), destination.c_str());
    return NO;
  }
  close_lazy_files();
  int32_t copied = copy();
  if (copied && dest.hooked()) send_lump_modified_msg(destination);
  return copied;
}

int32_t copyfile(const std::string& source, const std::string& destination) {
  return copy_through_filter(source, destination, [&] {
    return copy_file_replacing(source.c_str(), destination.c_str());
  });
}

int32_t renamefile(const std::string& source, const std::string& destination) {
  Answer src = ask_filter(source);
  Answer dest = ask_filter(destination);
  if (src.denied() || dest.denied()) {
    PK_REPORT(errError, "renamefile(%s, %s) denied by filter", source.c_str(), destination.c_str());
    return NO;
  }
  close_lazy_files();
  if (!os_rename(source.c_str(), destination.c_str())) return NO;
  if (src.hooked()) send_lump_modified_msg(source);
  if (dest.hooked()) send_lump_modified_msg(destination);
  return YES;
}

}  // namespace pk
