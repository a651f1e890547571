// The screen size through an X library of the test's own: the work area of
// the current desktop as the window manager publishes it, and each way
// that can be missing or malformed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pelikram/os/desktop.h"
#include "pelikram/os/desktop_x11_internal.h"
#include "support/env_var.h"

using namespace pk;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr XID kCardinal = 6;  // XA_CARDINAL
constexpr XID kAtom = 4;      // XA_ATOM
// The numbers of the root window and the two atoms are the fake's own; they only have to differ
// from each other and from 0, which stands for none.
constexpr XID kRoot = 77;
constexpr XID kCurrentDesktop = 301;
constexpr XID kWorkArea = 302;

// What the fake answers when a property of the root window is read. The values are longs because
// Xlib hands out 32-bit items as C longs, whatever the size of a long.
struct Property {
  XID type = kCardinal;
  int format = 32;
  std::vector<long> values;
  int status = 0;  // nonzero: the request fails
};

// The display the fake library serves.
struct FakeDisplay {
  bool opens = true;
  std::map<std::string, XID> atoms;  // the atoms that exist
  std::map<XID, Property> properties;
  // These are compared in pairs: each display opened must be closed, and each block of property
  // data handed out must be freed.
  int opened = 0, closed = 0, allocated = 0, freed = 0;
} g_x;
// Only its address is used, as a handle that the fake can recognise; nothing is read through it.
char g_display_object;
XDisplay* const kDisplay = reinterpret_cast<XDisplay*>(&g_display_object);

// The initialisers are positional, so their order must follow the members of XLib. The lambdas
// capture nothing, as they have to become plain function pointers, and so share their state
// through g_x. The default screen is 1 and any other gets a size of -1 and no root window, which
// shows up code that takes screen 0 for granted.
const XLib kFake = {
    [](const char*) -> XDisplay* {
      // Counts attempts, including those that are refused.
      ++g_x.opened;
      return g_x.opens ? kDisplay : nullptr;
    },
    [](XDisplay* d) {
      EXPECT_EQ(d, kDisplay);
      ++g_x.closed;
      return 0;
    },
    [](XDisplay*) { return 1; },
    [](XDisplay*, int screen) { return screen == 1 ? 1920 : -1; },
    [](XDisplay*, int screen) { return screen == 1 ? 1080 : -1; },
    [](XDisplay*, int screen) -> XID { return screen == 1 ? kRoot : 0; },
    [](XDisplay*, const char* name, int only_if_exists) -> XID {
      EXPECT_EQ(only_if_exists, 1) << "asking must not make the atom";
      auto it = g_x.atoms.find(name);
      return it == g_x.atoms.end() ? 0 : it->second;
    },
    [](XDisplay*, XID window, XID atom, long offset, long length, int del, XID req_type,
       XID* type, int* format, unsigned long* items, unsigned long* after,
       unsigned char** data) {
      EXPECT_EQ(window, kRoot);
      EXPECT_EQ(offset, 0);
      EXPECT_EQ(del, 0);
      EXPECT_EQ(req_type, kCardinal);
      // The length counts 32-bit units, four for each desktop, so 256 is the most that may be
      // asked for.
      EXPECT_LE(length, 4 * 64) << "more than the work areas of the 64 desktops a caller holds";
      auto it = g_x.properties.find(atom);
      // A failed request returns before the outputs are written, so the caller can neither use nor
      // free them.
      if (it != g_x.properties.end() && it->second.status) return it->second.status;
      *type = 0;
      *format = 0;
      *items = *after = 0;
      *data = nullptr;
      // A property that is not set is no failure: the request succeeds with type 0, format 0 and
      // no data.
      if (it == g_x.properties.end()) return 0;
      const Property& p = it->second;
      // Hands out no more than was asked for and reports the rest in bytes: 4 of 20 values leave
      // 16 * 4 = 64.
      const size_t n = std::min(p.values.size(), static_cast<size_t>(length));
      // The extra element keeps the block from having size zero, so even an empty property gives
      // the caller data to free.
      long* values = static_cast<long*>(malloc((n + 1) * sizeof(long)));
      std::copy(p.values.begin(), p.values.begin() + static_cast<long>(n), values);
      ++g_x.allocated;
      *type = p.type;
      *format = p.format;
      *items = n;
      *after = (p.values.size() - n) * 4;
      *data = reinterpret_cast<unsigned char*>(values);
      return 0;
    },
    [](void* p) {
      ++g_x.freed;
      free(p);
      return 1;
    },
};

const XLib* fake_library() { return &kFake; }
const XLib* no_library() { return nullptr; }

class FakeX : public testing::Test {
 protected:
  void SetUp() override {
    // Clears the counts and properties a former test left, as g_x is global.
    g_x = FakeDisplay();
    g_x.atoms = {{"_NET_CURRENT_DESKTOP", kCurrentDesktop}, {"_NET_WORKAREA", kWorkArea}};
    os_x_library = fake_library;
  }
  // os_x_library is global too: without this, SystemXLibrary below would be given the fake.
  void TearDown() override { os_x_library = saved_; }
  // The size os_get_screen_size answers and what it reports.
  std::string screen_size(int32_t* wide, int32_t* high) {
    CaptureStdout();
    os_get_screen_size(*wide, *high);
    return GetCapturedStdout();
  }
  // Initialised when the fixture is constructed, so it holds the real function before SetUp
  // replaces it.
  const XLib* (*saved_)() = os_x_library;
  pk_test::EnvVar display_{"DISPLAY", ":7"};
};

// A work area of four values per desktop, desktop i being (i, i, 100 + i, 50 + i).
std::vector<long> work_areas(int desktops) {
  std::vector<long> v(4 * static_cast<size_t>(desktops));
  for (size_t i = 0; i < v.size(); ++i) {
    const long d = static_cast<long>(i / 4);
    // For i = 8 to 11, desktop 2, this gives 2, 2, 102, 52: x, y, width and height. The sizes
    // differ from desktop to desktop, so an answer shows which one was read.
    v[i] = i % 4 < 2 ? d : (i % 4 == 2 ? 100 : 50) + d;
  }
  return v;
}

// Printed with the true size even when the answer is a smaller work area.
const char kTrueSize[] = "get_screen_size: true screen size 1920x1080\n";
const char kNoWorkArea[] =
    "ERROR:        get_screen_size failed: the window manager publishes no work area "
    "(_NET_WORKAREA)\n";

// A current desktop that is missing, malformed or outside 0 to 63 falls back to the first desktop
// without a message. A number within that range but beyond the published areas is another matter:
// it leaves no work area, as the next test shows.
TEST_F(FakeX, TheWorkAreaOfTheCurrentDesktop) {
  struct Case {
    const char* what;
    bool has_current;    // whether _NET_CURRENT_DESKTOP is set
    Property current;    // its value
    int work_areas;      // desktops in _NET_WORKAREA
    int32_t wide, high;  // the answer: a work area's, or the true size
  } cases[] = {
      {"one desktop, no current one", false, {}, 1, 100, 50},
      {"the third desktop", true, {kCardinal, 32, {2}}, 3, 102, 52},
      {"the third of five", true, {kCardinal, 32, {2}}, 5, 102, 52},
      {"the last of 64", true, {kCardinal, 32, {63}}, 64, 163, 113},
      {"64 is out of range: the first", true, {kCardinal, 32, {64}}, 1, 100, 50},
      {"a negative desktop: the first", true, {kCardinal, 32, {-1}}, 1, 100, 50},
      {"a current desktop of another type", true, {kAtom, 32, {2}}, 1, 100, 50},
      {"a current desktop of 16-bit values", true, {kCardinal, 16, {2}}, 1, 100, 50},
      {"a current desktop without a value", true, {kCardinal, 32, {}}, 1, 100, 50},
      {"a failed request for the current one", true, {kCardinal, 32, {2}, 3}, 1, 100, 50},
  };
  for (const Case& c : cases) {
    g_x.properties.clear();
    if (c.has_current) g_x.properties[kCurrentDesktop] = c.current;
    // Replaces only the values, so the type and format keep their defaults of cardinal and 32
    // bits.
    g_x.properties[kWorkArea].values = work_areas(c.work_areas);
    int32_t wide = -5, high = -5;
    EXPECT_EQ(screen_size(&wide, &high), kTrueSize) << c.what;
    EXPECT_EQ(wide, c.wide) << c.what;
    EXPECT_EQ(high, c.high) << c.what;
    // The counts run on from case to case, so they are compared with each other and not with fixed
    // numbers.
    EXPECT_EQ(g_x.freed, g_x.allocated) << c.what;
    EXPECT_EQ(g_x.closed, g_x.opened) << c.what;
  }
}

TEST_F(FakeX, WithoutAWorkAreaTheTrueSize) {
  struct Case {
    const char* what;
    std::vector<long> current;  // empty: none
    Property work_area;
    bool atom = true;  // whether _NET_WORKAREA exists at all
  } cases[] = {
      {"no such atom", {}, {kCardinal, 32, work_areas(1)}, false},
      {"not set", {}, {kCardinal, 32, {}}},
      {"too short for the first desktop", {}, {kCardinal, 32, {0, 0, 100}}},
      {"too short for the current desktop", {2}, {kCardinal, 32, work_areas(2)}},
      {"of another type", {}, {kAtom, 32, work_areas(1)}},
      {"of 16-bit values", {}, {kCardinal, 16, work_areas(1)}},
      {"a failed request", {}, {kCardinal, 32, work_areas(1), 3}},
  };
  for (const Case& c : cases) {
    g_x.properties.clear();
    // Built anew for each case, since the first one leaves out _NET_WORKAREA.
    g_x.atoms = {{"_NET_CURRENT_DESKTOP", kCurrentDesktop}};
    if (c.atom) g_x.atoms["_NET_WORKAREA"] = kWorkArea;
    if (!c.current.empty()) g_x.properties[kCurrentDesktop].values = c.current;
    // An empty list without a failure status is not stored, so "not set" means that the property
    // is absent, not that it is present with no values.
    if (!c.work_area.values.empty() || c.work_area.status) g_x.properties[kWorkArea] = c.work_area;
    int32_t wide = -5, high = -5;
    // The missing work area is reported as an error, yet the true size is still the answer.
    EXPECT_EQ(screen_size(&wide, &high), std::string(kTrueSize) + kNoWorkArea) << c.what;
    EXPECT_EQ(wide, 1920) << c.what;
    EXPECT_EQ(high, 1080) << c.what;
    EXPECT_EQ(g_x.freed, g_x.allocated) << c.what;
    EXPECT_EQ(g_x.closed, g_x.opened) << c.what;
  }
}

// The system's X library, where there is one, comes with every entry point.
TEST(SystemXLibrary, HasEveryEntryPoint) {
  // Only a probe for whether the library exists, so that a machine without it skips the test.
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) GTEST_SKIP() << "no X library here";
  const XLib* x = os_x_library();
  // This gives up the probe's own hold on the library. The entry points used below therefore need
  // the one that os_x_library() has.
  dlclose(lib);
  ASSERT_NE(x, nullptr) << "the library is there";
  EXPECT_EQ(os_x_library(), x) << "loaded once";
  // Gathered as plain pointers so that one loop can check them and name a missing one by its
  // index.
  const void* entries[] = {
      reinterpret_cast<const void*>(x->OpenDisplay),
      reinterpret_cast<const void*>(x->CloseDisplay),
      reinterpret_cast<const void*>(x->DefaultScreen),
      reinterpret_cast<const void*>(x->DisplayWidth),
      reinterpret_cast<const void*>(x->DisplayHeight),
      reinterpret_cast<const void*>(x->RootWindow),
      reinterpret_cast<const void*>(x->InternAtom),
      reinterpret_cast<const void*>(x->GetWindowProperty),
      reinterpret_cast<const void*>(x->Free),
  };
  for (size_t i = 0; i < std::size(entries); ++i) EXPECT_NE(entries[i], nullptr) << i;
  // A display that cannot be reached is refused, not a crash.
  EXPECT_EQ(x->OpenDisplay(":98765"), nullptr);
}

TEST_F(FakeX, NoDisplayOrNoLibrary) {
  g_x.opens = false;
  int32_t wide = -5, high = -5;
  EXPECT_EQ(screen_size(&wide, &high), "get_screen_size: true screen size 0x0\n"
                                       "ERROR:        get_screen_size failed: cannot open "
                                       "display :7\n");
  EXPECT_EQ(wide, 0);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(g_x.opened, 1);
  // A display that did not open must not be closed.
  EXPECT_EQ(g_x.closed, 0);
  // The display still refuses to open, but the message changes: the library is looked for first.
  os_x_library = no_library;
  // Set again because the call before left both at 0, which would hide a call that writes nothing.
  wide = high = -5;
  EXPECT_EQ(screen_size(&wide, &high), "get_screen_size: true screen size 0x0\n"
                                       "ERROR:        get_screen_size failed: the X library "
                                       "(libX11.so.6) is not available\n");
  EXPECT_EQ(wide, 0);
  EXPECT_EQ(high, 0);
}

}  // namespace
