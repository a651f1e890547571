// The one way the archive module writes a lump out to a file: inside the
// target folder, never through a link planted there, under a temporary name
// renamed into place when complete (FileReplacement::open_in_folder), behind a file number
// of the run-time layer so that the copy loops write to it as to any file.
//
// The open filter of the file layer is asked first, as for any file opened
// for writing: a DENY or HIDE answer refuses the file. A file the filter
// hooks is announced with a change notice once it is in place. Lazily
// closed files are really closed first (one of them could be the file being
// replaced).
//
// Thread safety: one LumpOutput belongs to one thread.
#pragma once

#include <string>

#include "pelikram/os/replace_file.h"

namespace pk {

class LumpOutput {
 public:
  LumpOutput() = default;
  ~LumpOutput() { abandon(); }
  LumpOutput(const LumpOutput&) = delete;
  LumpOutput& operator=(const LumpOutput&) = delete;

  // Starts writing DESTFILE (a folder, the platform separator and a plain
  // name). "" or why not (the system's error text, or the filter's refusal).
  std::string open(const std::string& DESTFILE);
  // The file number to write to while open, else 0.
  int fnum() const { return fnum_; }
  // Flushes, closes and puts the file in place; "" or why not (then
  // nothing is left behind).
  std::string commit();
  // Closes and throws the new bytes away; the old file stays.
  void abandon();

 private:
  FileReplacement file_;
  std::string dest_;
  int fnum_ = 0;
  bool hooked_ = false;
};

}  // namespace pk
