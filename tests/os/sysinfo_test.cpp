// Start-up, the version texts, the one-time 9x test and loaded libraries.
#include "pelikram/os/sysinfo.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "pelikram/base/boolean.h"
#include "pelikram/os/sysinfo_internal.h"
#include "pelikram/os/threads.h"

using namespace pk;

namespace {

TEST(WindowsVersionText, NamesTheKnownReleases) {
  struct Case {
    uint32_t platform, major, minor, build;
    const char* sp;
    const char* text;
  } cases[] = {
      {2, 6, 1, 7601, "Service Pack 1", "Windows 6.1.7601 (7/Server 2008 R2) Service Pack 1"},
      {2, 6, 2, 9200, "", "Windows 6.2.9200 (8/Server 2012 or later) "},  // Windows 10 says 6.2
      {1, 4, 0, 950, "", "Windows 4.0.950 (95) "},
      {1, 4, 10, 2222, " A ", "Windows 4.10.2222 (98)  A "},
      {1, 4, 90, 3000, "", "Windows 4.90.3000 (ME) "},
      {2, 3, 51, 1057, "Service Pack 5", "Windows 3.51.1057 (NT) Service Pack 5"},
      {2, 4, 0, 1381, "Service Pack 6", "Windows 4.0.1381 (NT) Service Pack 6"},
      {2, 4, 99, 1, "", "Windows 4.99.1 (NT) "},
      {2, 5, 0, 2195, "Service Pack 4", "Windows 5.0.2195 (2000) Service Pack 4"},
      {2, 5, 1, 2600, "Service Pack 3", "Windows 5.1.2600 (XP) Service Pack 3"},
      {2, 5, 2, 3790, "", "Windows 5.2.3790 (XP x64/Server 2003) "},
      {2, 6, 0, 6002, "Service Pack 2", "Windows 6.0.6002 (Vista/Server 2008) Service Pack 2"},
      {2, 6, 3, 9600, "", "Windows 6.3.9600 "},   // no name of its own
      {2, 10, 0, 19045, "", "Windows 10.0.19045 "},
      {0, 3, 10, 1, "", "Windows 3.10.1 "},       // Win32s has no name
      {1, 4, 1, 1, "", "Windows 4.1.1 "},
      {2, 4294967295u, 0, 4294967295u, "", "Windows 4294967295.0.4294967295 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows_version_text(c.platform, c.major, c.minor, c.build, c.sp), c.text);
  EXPECT_EQ(windows_version_text(2, 5, 1, 1, std::string(200, 's')),
            "Windows 5.1.1 (XP) " + std::string(128, 's'));
}

TEST(SystemIdentification, ComesFromUname) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  std::string expected = std::string(u.sysname) + " " + u.release + " " + u.machine;
  EXPECT_EQ(get_windows_version(), expected);
  EXPECT_EQ(get_windows_runtime_info(), expected + ", ANSI codepage: " + nl_langinfo(CODESET));
  EXPECT_EQ(get_wine_version(), nullptr);
}

int g_uname_calls;
bool counting_uname(OsVersion* v) {
  ++g_uname_calls;
  return os_system_version(v);
}
bool failing_uname(OsVersion*) {
  ++g_uname_calls;
  return false;
}

TEST(SystemIdentification, Windows9xIsAskedOnceAndNeverTrue) {
  auto saved = os_version_call;
  for (auto call : {counting_uname, failing_uname}) {
    os_version_call = call;
    reset_windows_9x_cache();
    g_uname_calls = 0;
    EXPECT_EQ(is_windows_9x(), NO);
    EXPECT_EQ(is_windows_9x(), NO);
    EXPECT_EQ(is_windows_9x(), NO);
    EXPECT_EQ(g_uname_calls, 1);
  }
  os_version_call = failing_uname;
  EXPECT_EQ(get_windows_version(), "");
  os_version_call = saved;
}

TEST(StartUp, FillsTheOptionalFunctions) {
  os_init();
  EXPECT_EQ(MAIN_THREAD_ID, os_current_thread_id());
  ASSERT_NE(GETPROCESSMEMORYINFO, nullptr);
  ASSERT_NE(GETPROCESSIMAGEFILENAMEA, nullptr);
  ASSERT_NE(SHGETSPECIALFOLDERPATHA, nullptr);
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  char buf[PATH_MAX];
  EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(getpid(), buf, sizeof buf), static_cast<uint32_t>(n));
  EXPECT_STREQ(buf, exe);
  // Cut to fit, still terminated.
  char small[5];
  EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(getpid(), small, sizeof small), 4u);
  EXPECT_EQ(std::string(small), std::string(exe, 4));
  EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(0, buf, sizeof buf), 0u);
  EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(getpid(), buf, 0), 0u);
}

TEST(LoadedLibraries, OnlyThoseAlreadyLoaded) {
  // The C library is loaded in every process; the resolver library is on
  // the system but nothing here loads it.
  void* libc = dylib_noload("libc.so.6");
  EXPECT_NE(libc, nullptr);
  if (libc) dlclose(libc);
  EXPECT_EQ(dylib_noload("libpelikram-no-such-library.so"), nullptr);
  EXPECT_EQ(dylib_noload(nullptr), nullptr);
  ASSERT_EQ(dylib_noload("libresolv.so.2"), nullptr) << "already loaded: pick another library";
  EXPECT_EQ(dylib_noload("libresolv.so.2"), nullptr) << "asking must not load it";
  void* loaded = dlopen("libresolv.so.2", RTLD_LAZY);
  ASSERT_NE(loaded, nullptr);
  void* found = dylib_noload("libresolv.so.2");
  EXPECT_EQ(found, loaded);
  if (found) dlclose(found);
  dlclose(loaded);
}

}  // namespace
