// System identification on POSIX: uname, the process file system and
// dlopen stand for the Windows queries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "pelikram/os/sysinfo.h"
#include "pelikram/os/threads.h"

using namespace pk;

namespace {

TEST(SystemIdentification, ComesFromUname) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  std::string expected = std::string(u.sysname) + " " + u.release + " " + u.machine;
  EXPECT_EQ(get_windows_version(), expected);
  EXPECT_EQ(get_windows_runtime_info(), expected + ", ANSI codepage: " + nl_langinfo(CODESET));
  EXPECT_EQ(get_wine_version(), nullptr);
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
  // The first process is a process too, where its program may be seen.
  ssize_t first = readlink("/proc/1/exe", exe, sizeof exe - 1);
  if (first > 0) {
    exe[first] = 0;
    EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(1, buf, sizeof buf), static_cast<uint32_t>(first));
    EXPECT_STREQ(buf, exe);
  }
  // Room for the terminator alone.
  char one[1] = {'x'};
  EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(getpid(), one, 1), 0u);
  EXPECT_EQ(one[0], 0);
  errno = 0;
  EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(-1, buf, sizeof buf), 0u);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(getpid(), nullptr, sizeof buf), 0u);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(GETPROCESSIMAGEFILENAMEA(0x7fffffff, buf, sizeof buf), 0u) << "no such process";
  EXPECT_EQ(errno, ENOENT);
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
