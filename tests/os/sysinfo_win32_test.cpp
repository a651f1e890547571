// System identification on Windows: the version from the system, Wine
// recognised through ntdll, the optional functions looked up at start-up.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "pelikram/os/sysinfo.h"
#include "pelikram/os/threads.h"

using namespace pk;

namespace {

// Compares what the library says about the system with what Windows itself answers, both on real
// Windows and under Wine. get_wine_version decides which form the version text must have, and the
// runtime text is built on that same version text. The later tests check the functions that
// os_init looks up, and that asking for a library never loads it.
TEST(SystemIdentification, ComesFromTheSystemWithWineAppended) {
  const std::string version = get_windows_version();
  EXPECT_EQ(version.rfind("Windows ", 0), 0u) << version;
  const char* wine = get_wine_version();
  if (wine) {
    // Under Wine the text ends with " Wine " and Wine's own version.
    const std::string tail = std::string(" Wine ") + wine;
    // A shorter text would make the subtraction below wrap around, so the test stops here first.
    ASSERT_GE(version.size(), tail.size());
    EXPECT_EQ(version.substr(version.size() - tail.size()), tail) << version;
  } else {
    EXPECT_EQ(version.find(" Wine "), std::string::npos) << version;
  }
  EXPECT_EQ(get_windows_runtime_info(), version + ", ANSI codepage: " + std::to_string(GetACP()));
  EXPECT_EQ(is_windows_9x(), 0);
}

TEST(SystemIdentification, WineIsRecognisedWhenTheTestsRunUnderIt) {
  // Wine cannot be told from outside the code under test, so the environment has to say that it is
  // expected.
  if (!getenv("PK_EXPECT_WINE")) GTEST_SKIP() << "PK_EXPECT_WINE is not set";
  ASSERT_NE(get_wine_version(), nullptr);
  EXPECT_NE(std::string(get_wine_version()), "");
}

TEST(StartUp, FillsTheOptionalFunctions) {
  os_init();
  EXPECT_EQ(MAIN_THREAD_ID, os_current_thread_id());
  ASSERT_NE(GETPROCESSMEMORYINFO, nullptr);
  ASSERT_NE(GETPROCESSIMAGEFILENAMEA, nullptr);
  ASSERT_NE(SHGETSPECIALFOLDERPATHA, nullptr);
  char buf[MAX_PATH];
  const uint32_t n =
      GETPROCESSIMAGEFILENAMEA(static_cast<int32_t>(GetCurrentProcessId()), buf, sizeof buf);
  ASSERT_GT(n, 0u);
  // The length returned leaves out the end mark. The test program's own name must be in the path.
  EXPECT_NE(std::string(buf, n).find("test_os"), std::string::npos) << buf;
  // Process id 0 and a buffer of size 0 both give a length of 0.
  EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(0, buf, sizeof buf), 0u);
  EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(static_cast<int32_t>(GetCurrentProcessId()), buf, 0), 0u);
  std::string documents;
  EXPECT_NE(SHGETSPECIALFOLDERPATHA(5, documents), 0);
  EXPECT_FALSE(documents.empty());
}

TEST(LoadedLibraries, OnlyThoseAlreadyLoaded) {
  // kernel32 is loaded in every process; the telephony library is on the
  // system but nothing here loads it.
  void* kernel = dylib_noload("kernel32.dll");
  EXPECT_NE(kernel, nullptr);
  // A library that is found comes with a reference of its own, which has to be given back.
  if (kernel) FreeLibrary(static_cast<HMODULE>(kernel));
  EXPECT_EQ(dylib_noload("pelikram-no-such-library.dll"), nullptr);
  EXPECT_EQ(dylib_noload(nullptr), nullptr);
  ASSERT_EQ(dylib_noload("tapi32.dll"), nullptr) << "already loaded: pick another library";
  // Asked a second time, because a first question that loaded the library would show only now.
  EXPECT_EQ(dylib_noload("tapi32.dll"), nullptr) << "asking must not load it";
  HMODULE loaded = LoadLibraryA("tapi32.dll");
  ASSERT_NE(loaded, nullptr);
  void* found = dylib_noload("tapi32.dll");
  EXPECT_EQ(found, reinterpret_cast<void*>(loaded));
  if (found) FreeLibrary(static_cast<HMODULE>(found));
  FreeLibrary(loaded);
}

}  // namespace
