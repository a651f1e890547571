// Shell commands with time-outs, captured output, and moves.
#include "pelikram/files/shellcmd.h"

#include <cmath>
#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/paths.h"
#include "pelikram/files/wholefile.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/os_dirs.h"
#include "pelikram/os/os_files.h"
#include "pelikram/os/process.h"
#include "pelikram/os/shell.h"

namespace pk {

namespace {

constexpr double kCaptureTimeout = 5.0;
constexpr int32_t kNoOutputFile = 4000;
constexpr int32_t kNoErrorFile = -4445;

// The wait for a time-out in seconds: negative (or beyond 24 days) waits
// without limit, as a wait for that many milliseconds would in practice.
int32_t to_milliseconds(double seconds) {
  double ms = std::round(seconds * 1000.0);
  if (ms != ms) return 0;  // NaN
  if (ms < 0 || ms > 2147483647.0) return -1;
  return static_cast<int32_t>(ms);
}

// True when `inner` is `outer` or lies inside it, judged by the identity of
// each directory on the way up from `inner`.
bool lies_within(const std::string& inner, const std::string& outer) {
  std::string p = SIMPLIFY_PATH(ABSOLUTE_PATH(inner));
  while (!p.empty()) {
    if (os_same_file(p, outer)) return true;
    std::string up = TRIMFILENAME(TRIM_TRAILING_SLASHES(p));
    if (up == p) break;
    p = up;
  }
  return false;
}

// Reads a capture file into TEXT and deletes it; false when it was never made.
bool take_capture(const std::string& file, std::string& text) {
  if (!ISFILE(file)) return false;
  text = STRING_FROM_FILE(file);
  KILLFILE(file);
  return true;
}

// Moves a directory; across file systems by copying the tree and then
// removing the source. Empty on success, else the reason.
std::string move_directory(const std::string& src, const std::string& dest) {
  std::string error;
  switch (os_move_directory(src, dest, &error)) {
    case MoveResult::MOVED:
      return "";
    case MoveResult::FAILED:
      return error.empty() ? "rename failed" : error;
    case MoveResult::OTHER_FILE_SYSTEM:
      break;
  }
  error = COPYDIRECTORY(src, dest, YES);
  if (!error.empty()) {
    // Leave no half-copied tree; the source is untouched.
    if (ISDIR(dest)) KILLDIR(dest, YES);
    return error;
  }
  KILLDIR(src, YES);
  return "";
}

}  // namespace

int32_t SAFE_SHELL(const std::string& CMD, double TIMEOUT, int32_t LOG_IT) {
  if (LOG_IT) DEBUGINFO(CMD);
  ProcessRecord proc = open_process(os_shell_program(), os_shell_args(CMD), YES, NO);
  if (!proc) return 0;
  return wait_for_process(proc, to_milliseconds(TIMEOUT));
}

int32_t RUN_AND_GET_OUTPUT(const std::string& CMD, std::string& STDOUT_S, std::string& STDERR_S,
                           int32_t LOG_IT) {
  const bool grab_errors = STDERR_S != "<ignore>";
  const std::string dir = GET_TMPDIR();
  // The folder is new and private: fixed names inside it are safe.
  const std::string outfile = dir + "temp_stdout.tmp";
  std::string cmdline = CMD + " > " + os_shell_quote(outfile);
  std::string errfile;
  if (grab_errors) {
    errfile = dir + "temp_stderr.tmp";
    cmdline += " 2> " + os_shell_quote(errfile);
  }

  int32_t ret = SAFE_SHELL(cmdline, kCaptureTimeout, LOG_IT);

  if (grab_errors && !take_capture(errfile, STDERR_S)) {
    STDERR_S = "(redirection failed)";
    ret = kNoErrorFile;
  }
  if (!take_capture(outfile, STDOUT_S)) {
    STDOUT_S.clear();
    ret += kNoOutputFile;
  }
  os_remove_dir(dir.substr(0, dir.size() - 1));

  if (ret != 0 || (grab_errors && !STDERR_S.empty()))
    DEBUGINFO("safe_shell(" + (LOG_IT ? std::string() : CMD) + ")=" + std::to_string(ret) +
              " stderr:" + STDERR_S);
  return ret;
}

int32_t OS_SHELL_MOVE(const std::string& SRC, const std::string& DEST) {
  const FileTypeEnum src_type = SRC.empty() ? fileTypeNonexistent : get_file_type(SRC);
  const bool src_is_file = src_type == fileTypeFile;
  if (!src_is_file && src_type != fileTypeDirectory) {
    DEBUG("os_shell_move: src file " + SRC + " does not exist");
    return NO;
  }
  if (os_same_file(SRC, DEST)) {
    DEBUG("os_shell_move: src and dest are the same file: " + SRC);
    return NO;
  }
  // Removing DEST would remove SRC with it, or SRC would move into itself.
  if (lies_within(SRC, DEST) || lies_within(DEST, SRC)) {
    DEBUG("os_shell_move: src and dest lie inside one another: " + SRC + ", " + DEST);
    return NO;
  }

  // Make room at DEST. A file replacing a file needs none: the rename
  // replaces it in one step, and the copy across file systems replaces it
  // only once complete. Anything else at DEST is moved aside, and deleted
  // only once the move has succeeded: a failed move puts it back.
  const FileTypeEnum dest_type = get_file_type(DEST);
  std::string aside;
  if (dest_type == fileTypeDirectory || (dest_type == fileTypeFile && !src_is_file)) {
    if (int err = os_move_aside(DEST, &aside)) {
      VISIBLE_DEBUG("os_shell_move: move failed: cannot move " + DEST +
                    " out of the way: " + strerror(err));
      return NO;
    }
  }

  std::string error;
  if (src_is_file) {
    if (!os_rename(SRC.c_str(), DEST.c_str())) error = "cannot move " + SRC + " to " + DEST;
  } else {
    error = move_directory(SRC, DEST);
  }
  if (!error.empty()) {
    if (!aside.empty() && !os_rename(aside.c_str(), DEST.c_str()))
      DEBUG("os_shell_move: the old " + DEST + " stays at " + aside);
    VISIBLE_DEBUG("os_shell_move: move failed: " + error);
    return NO;
  }
  if (dest_type == fileTypeDirectory)
    KILLDIR(aside, YES);
  else if (!aside.empty())
    SAFEKILL(aside);

  const bool made =
      src_is_file ? get_file_type(DEST) == fileTypeFile : get_file_type(DEST) == fileTypeDirectory;
  if (!made) DEBUG("os_shell_move: dest file not created: " + DEST);
  return made ? YES : NO;
}

}  // namespace pk
