// Libraries loaded at run time on POSIX: load, look up, release, and the
// last failure, which is each thread's own.
#include "pelikram/os/libload.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace pk;

namespace {

// On a thread of its own: the last failure is the thread's, "no error"
// before the first.
void load_look_up_and_release() {
  EXPECT_EQ(os_library_error(), "no error");
  void* lib = os_load_library("libm.so.6");
  ASSERT_NE(lib, nullptr) << os_library_error();
  using Fn = double (*)(double);
  auto fn = reinterpret_cast<Fn>(os_library_symbol(lib, "floor"));
  ASSERT_NE(fn, nullptr) << os_library_error();
  EXPECT_EQ(fn(2.5), 2.0);
  EXPECT_EQ(os_library_error(), "no error") << "success leaves the last failure as it was";
  EXPECT_EQ(os_library_symbol(lib, "pk_no_such_symbol"), nullptr);
  EXPECT_NE(os_library_error().find("pk_no_such_symbol"), std::string::npos) << os_library_error();
  EXPECT_EQ(os_library_symbol(lib, nullptr), nullptr);
  EXPECT_EQ(os_library_error(), "no library");
  EXPECT_EQ(os_library_symbol(nullptr, "floor"), nullptr);
  EXPECT_EQ(os_library_error(), "no library");
  os_free_library(lib);
  os_free_library(nullptr);
  EXPECT_EQ(os_library_error(), "no library");
  EXPECT_EQ(os_load_library("libpelikram-no-such-library.so"), nullptr);
  EXPECT_NE(os_library_error().find("libpelikram-no-such-library.so"), std::string::npos)
      << os_library_error();
  // Another thread still has none.
  std::string other;
  std::thread([&] { other = os_library_error(); }).join();
  EXPECT_EQ(other, "no error");
}

TEST(LoadedLibraries, LoadLookUpAndRelease) { std::thread(load_look_up_and_release).join(); }

}  // namespace
