// The lumped-archive tests on Windows: folder entry names (in the ANSI code
// page), no fifos.
#include <windows.h>

#include <gtest/gtest.h>

#include "lumps/lumps_testing.h"

namespace lumptest {

std::string entry_name(const std::filesystem::path& entry) {
  const std::wstring wide = entry.filename().wstring();
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string name(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), name.data(), n,
                      nullptr, nullptr);
  return name;
}

bool try_fifo(const std::string&) { return false; }

}  // namespace lumptest
