// Start-up, the version texts, the one-time 9x test and loaded libraries.
#include "pelikram/os/sysinfo.h"

#include <gtest/gtest.h>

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
      {2, 0, 0, 1, "", "Windows 0.0.1 (NT) "},        // the first of the NT range
      {1, 3, 99, 1, "", "Windows 3.99.1 "},           // just before 95
      {1, 4, 91, 1, "", "Windows 4.91.1 "},           // just after ME
      {2, 6, 4, 1, "", "Windows 6.4.1 "},
      {3, 6, 1, 1, "", "Windows 6.1.1 "},             // no such platform
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows_version_text(c.platform, c.major, c.minor, c.build, c.sp), c.text);
  EXPECT_EQ(windows_version_text(2, 5, 1, 1, std::string(200, 's')),
            "Windows 5.1.1 (XP) " + std::string(128, 's'));
  // The field ends at its first zero byte.
  EXPECT_EQ(windows_version_text(2, 5, 1, 1, std::string("SP3\0junk", 8)), "Windows 5.1.1 (XP) SP3");
}

// What a Windows system would answer: platform 0 (Win32s) and 1 (9x)
// count, an answer with a text of its own (POSIX's uname) never does.
int g_platform;
const char* g_text;
bool windows_answer(OsVersion* v) {
  v->platform = static_cast<uint32_t>(g_platform);
  v->major = 4;
  v->minor = 10;
  v->build = 2222;
  v->text = g_text;
  return true;
}

TEST(SystemIdentification, Windows9xIsPlatformZeroOrOne) {
  auto saved = os_version_call;
  os_version_call = windows_answer;
  struct Case {
    int platform;
    const char* text;
    int32_t is_9x;
  } cases[] = {{0, "", YES}, {1, "", YES}, {2, "", NO}, {3, "", NO}, {1, "Linux 6 x86_64", NO}};
  for (const Case& c : cases) {
    g_platform = c.platform;
    g_text = c.text;
    reset_windows_9x_cache();
    EXPECT_EQ(is_windows_9x(), c.is_9x) << c.platform << " " << c.text;
  }
  g_platform = 1;
  g_text = "";
  const char* wine = get_wine_version();
  EXPECT_EQ(get_windows_version(),
            std::string("Windows 4.10.2222 (98) ") + (wine ? std::string(" Wine ") + wine : ""));
  os_version_call = saved;
  reset_windows_9x_cache();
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
    // Without this the answer kept from the first round would serve the second, and its call would
    // never be made.
    reset_windows_9x_cache();
    g_uname_calls = 0;
    EXPECT_EQ(is_windows_9x(), NO);
    EXPECT_EQ(is_windows_9x(), NO);
    EXPECT_EQ(is_windows_9x(), NO);
    // Three questions make one call, and a failed call is remembered just like a good one.
    EXPECT_EQ(g_uname_calls, 1);
  }
  // With no answer from the system only the Wine part is left (Windows
  // under Wine).
  os_version_call = failing_uname;
  const char* wine = get_wine_version();
  EXPECT_EQ(get_windows_version(), wine ? std::string(" Wine ") + wine : "");
  os_version_call = saved;
}

}  // namespace
