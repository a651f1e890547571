// The working-directory guard and the hook-everything filter.
#include "pelikram/lumps/lumpfilters.h"

#include "pelikram/base/debug.h"
#include "pelikram/text/strutil.h"

namespace pk {

std::string WORKINGDIR;

FilterActionEnum INWORKINGDIR(const std::string& FILENAME, int32_t WRITABLE,
                              int32_t WRITES_ALLOWED) {
  // Comes before the prefix test, so a debug log inside WORKINGDIR is neither hooked nor denied.
  if (ENDS_WITH(FILENAME, "_debug.txt")) return DONT_HOOK;
  FilterActionEnum ret = FILENAME.compare(0, WORKINGDIR.size(), WORKINGDIR) == 0 ? HOOK : DONT_HOOK;
  // Overrides the prefix result before the write test, so a ".tmp" file inside WORKINGDIR still
  // opens for writing while WRITES_ALLOWED is false.
  if (ENDS_WITH(FILENAME, ".tmp")) ret = DONT_HOOK;
  if (ret == HOOK && WRITABLE && !WRITES_ALLOWED) {
    showbug(("Illegally tried to open protected file " + FILENAME + " for writing").c_str());
    return DENY;
  }
  return ret;
}

FilterActionEnum HOOK_ALL_FILES(const std::string& FILENAME, int32_t, int32_t) {
  return ENDS_WITH(FILENAME, "_debug.txt") ? DONT_HOOK : HOOK;
}

}  // namespace pk
