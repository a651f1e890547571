// The parts of child processes every system shares: the Windows
// command-line rules (splitting and quoting), the name of a piped child's
// channel, and what polling, waiting and killing make of the system's wait.
#include "pelikram/os/process.h"

#include <cstdio>

#include "pelikram/base/debug.h"
#include "pelikram/num/random.h"
#include "pelikram/os/channel_internal.h"
#include "pelikram/os/process_internal.h"

namespace pk {

int32_t CREATEPROC_OPTS = 0;

std::vector<std::string> split_command_line(const std::string& ARGS) {
  std::vector<std::string> words;
  const size_t n = ARGS.size();
  size_t i = 0;
  for (;;) {
    while (i < n && (ARGS[i] == ' ' || ARGS[i] == '\t')) ++i;
    if (i == n) break;
    std::string word;
    bool quoted = false;
    while (i < n) {
      char ch = ARGS[i];
      if (!quoted && (ch == ' ' || ch == '\t')) break;
      if (ch == '\\') {
        size_t k = 0;
        while (i < n && ARGS[i] == '\\') ++k, ++i;
        if (i < n && ARGS[i] == '"') {
          word.append(k / 2, '\\');
          if (k % 2) {
            word += '"';
            ++i;
          }
        } else {
          word.append(k, '\\');
        }
      } else if (ch == '"') {
        if (quoted && i + 1 < n && ARGS[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        word += ch;
        ++i;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string quote_command_word(const std::string& WORD) {
  // Inside double quotes backslashes count only before a double quote,
  // where they are doubled and the quote gets one more; backslashes before
  // the closing quote are doubled too.
  std::string word = "\"";
  size_t backslashes = 0;
  for (char c : WORD) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    word.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    word += c;
  }
  word.append(2 * backslashes, '\\');
  word += '"';
  return word;
}

std::string piped_channel_name(double R) {
  char num[64];
  snprintf(num, sizeof num, "%.16g", R * 100000);
  std::string s = num;
  if (!s.empty() && s.back() == '.') s.pop_back();
  return "\\\\.\\pipe\\AnonPipe." + s;
}

bool open_child_channel(IPCChannel& server, IPCChannel& client) {
  // Every process that never reseeds draws the same names, so two of them
  // starting children at once ask for the same name: the later one draws on.
  constexpr int kNames = 64;
  for (int i = 0; i < kNames; ++i) {
    std::string name = piped_channel_name(RANDO());
    bool taken = false;
    if (channel_open_server_unless_taken(server, name, i + 1 < kNames ? &taken : nullptr)) {
      if (channel_open_client(client, name)) return true;
      break;
    }
    if (!taken) break;
  }
  DEBUG("open_piped_process failed.");
  channel_close(client);
  channel_close(server);
  return false;
}

int32_t _process_running(ProcessRecord PROCESS, int32_t* EXITCODE, int32_t TIMEOUTMS) {
  if (!PROCESS) return NO;
  int err = 0;
  int r = os_wait_process(PROCESS, TIMEOUTMS, &err);
  if (r == kWaitFailed) {
    DEBUG(std::string("process_running failed: ") + win_error_str(err));
    return NO;
  }
  if (r == kWaitSignalled && EXITCODE && !os_process_exit_code(PROCESS, EXITCODE, &err))
    DEBUGINFO(std::string("GetExitCodeProcess failed: ") + win_error_str(err));
  return yes_no(r == kWaitTimeout);
}

int32_t process_running(ProcessRecord PROCESS, int32_t* EXITCODE) {
  return _process_running(PROCESS, EXITCODE, 0);
}

int32_t wait_for_process(ProcessRecord& PROCESS, int32_t TIMEOUTMS) {
  if (!PROCESS) return 0;
  int err = 0;
  int32_t result = 0;
  switch (os_wait_process(PROCESS, TIMEOUTMS, &err)) {
    case kWaitSignalled:
      if (!os_process_exit_code(PROCESS, &result, &err))
        DEBUGINFO(std::string("GetExitCodeProcess failed: ") + win_error_str(err));
      break;
    case kWaitTimeout:
      kill_process(PROCESS);
      result = WAIT_KILLED;
      break;
    default:
      // A POSIX host that ignores SIGCHLD has the child reaped by the
      // system, its exit code with it: that is no success.
      DEBUG(std::string("process_running failed: ") + win_error_str(err));
      result = WAIT_FAILED;
      break;
  }
  cleanup_process(PROCESS);
  return result;
}

void kill_process(ProcessRecord PROCESS) {
  if (!PROCESS) return;
  int err = 0;
  if (!os_terminate_process(PROCESS, &err))
    DEBUG(std::string("TerminateProcess failed: ") + win_error_str(err));
  int r = os_wait_process(PROCESS, 500, &err);
  if (r != kWaitSignalled) {
    DEBUG("couldn't wait for process to quit: " + std::to_string(static_cast<uint32_t>(r)) + " " +
          (r == kWaitFailed ? win_error_str(err) : ""));
  }
}

}  // namespace pk
