// The X library under the screen size on POSIX, for tests. Not installed.
//
// Thread safety: os_x_library is changed by tests only, while no other
// thread asks for the screen size.
#pragma once

namespace pk {

// The few X library entry points used, declared here so that the build
// needs neither its headers nor the library itself.
struct XDisplay;
using XID = unsigned long;
struct XLib {
  XDisplay* (*OpenDisplay)(const char*);
  int (*CloseDisplay)(XDisplay*);
  int (*DefaultScreen)(XDisplay*);
  int (*DisplayWidth)(XDisplay*, int);
  int (*DisplayHeight)(XDisplay*, int);
  XID (*RootWindow)(XDisplay*, int);
  XID (*InternAtom)(XDisplay*, const char*, int);
  int (*GetWindowProperty)(XDisplay*, XID, XID, long, long, int, XID, XID*, int*, unsigned long*,
                           unsigned long*, unsigned char**);
  int (*Free)(void*);
};

// The X library os_get_screen_size uses: libX11.so.6, loaded on first use
// (null when it is missing), unless a test puts one of its own here (and
// puts the system's back).
extern const XLib* (*os_x_library)();

}  // namespace pk
