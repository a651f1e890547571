// The special-folder query from the XDG user directories, the screen size
// from X11.
#include <dlfcn.h>

#include <type_traits>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/desktop.h"
#include "pelikram/os/desktop_internal.h"
#include "pelikram/os/desktop_x11_internal.h"
#include "pelikram/os/textfile.h"

namespace pk {

namespace {
// Finds a user's special folders and measures the usable screen. read_special_folder tries the
// environment first and user-dirs.dirs second; documents_fallbacks and documents_last_resort
// supply candidates from HOME and the root. os_get_screen_size gets its entry points through
// os_x_library, opens a display for that one call and replaces the full screen size with the work
// area, which root_cardinals reads from properties of the root window.
std::string env(const char* name) { return desktop_env(name); }
}  // namespace

int32_t read_special_folder(int32_t FOLDER, std::string& PATH) {
  const char* name = FOLDER == FOLDER_PERSONAL  ? "XDG_DOCUMENTS_DIR"
                     : FOLDER == FOLDER_DESKTOP ? "XDG_DESKTOP_DIR"
                                                : nullptr;
  if (!name) return NO;
  std::string home = env("HOME");
  // A usable environment variable wins over the file; an unset or relative value fails the
  // expansion and falls through to it.
  if (expand_user_folder(env(name), home, &PATH)) return YES;
  std::string config = env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME counts as unset: with HOME at /home/u, the file read is then
  // /home/u/.config/user-dirs.dirs.
  if (config.empty() || config[0] != '/') {
    if (home.empty()) return NO;
    config = home + "/.config";
  }
  return yes_no(parse_user_dirs(os_read_text_file(config + "/user-dirs.dirs"), name, home, &PATH));
}

std::vector<std::string> documents_fallbacks() {
  std::string home = env("HOME");
  // Without this check an empty HOME would yield "/Documents" and an empty path.
  if (home.empty()) return {};
  return {home + "/Documents", home};
}

std::string documents_last_resort() { return "/"; }

// --- screen size through the X library ---------------------------------------

namespace {

constexpr XID kXaCardinal = 6;

// The X library, loaded on first use; null when it is missing.
const XLib* system_x_library() {
  // The static initializer runs once, so a failed load is remembered as null and not tried again.
  static const XLib* lib = []() -> const XLib* {
    void* h = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!h) return nullptr;
    static XLib x;
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      // One missing symbol leaves ok false, so callers get a complete table or null and need not
      // test single entries.
      ok = ok && fn;
    };
    get(x.OpenDisplay, "XOpenDisplay");
    get(x.CloseDisplay, "XCloseDisplay");
    get(x.DefaultScreen, "XDefaultScreen");
    get(x.DisplayWidth, "XDisplayWidth");
    get(x.DisplayHeight, "XDisplayHeight");
    get(x.RootWindow, "XRootWindow");
    get(x.InternAtom, "XInternAtom");
    get(x.GetWindowProperty, "XGetWindowProperty");
    get(x.Free, "XFree");
    return ok ? &x : nullptr;
  }();
  return lib;
}

// Up to `count` 32-bit values of a CARDINAL property of the root window.
int root_cardinals(const XLib& x, XDisplay* d, int screen, const char* name, long* out, int count) {
  // The 1 asks for an existing atom only: 0 means no client has interned the name, so the property
  // cannot be set.
  XID atom = x.InternAtom(d, name, 1);
  if (!atom) return 0;
  XID type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (x.GetWindowProperty(d, x.RootWindow(d, screen), atom, 0, count, 0, kXaCardinal, &type,
                          &format, &items, &after, &data) != 0)
    return 0;
  int got = 0;
  if (data && type == kXaCardinal && format == 32) {
    // Values of format 32 arrive as longs, whatever the size of a long.
    const long* values = reinterpret_cast<const long*>(data);
    for (; got < count && static_cast<unsigned long>(got) < items; ++got) out[got] = values[got];
  }
  // The library allocated the buffer, so it is released even when the type or format did not
  // match.
  if (data) x.Free(data);
  return got;
}

// The work area of the current desktop, or an explanation in *why.
bool work_area(const XLib& x, XDisplay* d, int screen, int32_t* w, int32_t* h, std::string* why) {
  long desktop = 0;
  if (root_cardinals(x, d, screen, "_NET_CURRENT_DESKTOP", &desktop, 1) != 1) desktop = 0;
  // The array below has room for 64 desktops; any other index falls back to desktop 0 and stays
  // inside it.
  if (desktop < 0 || desktop >= 64) desktop = 0;
  long area[4 * 64];
  // Each desktop takes four values: x, y, width, height. For desktop 2, 12 values are requested,
  // and entries 10 and 11 are its width and height.
  int got =
      root_cardinals(x, d, screen, "_NET_WORKAREA", area, static_cast<int>(4 * (desktop + 1)));
  if (got < 4 * (desktop + 1)) {
    *why = "the window manager publishes no work area (_NET_WORKAREA)";
    return false;
  }
  *w = static_cast<int32_t>(area[4 * desktop + 2]);
  *h = static_cast<int32_t>(area[4 * desktop + 3]);
  return true;
}

}  // namespace

const XLib* (*os_x_library)() = system_x_library;

void os_get_screen_size(int32_t& wide, int32_t& high) {
  wide = high = 0;
  std::string why;
  const XLib* x = nullptr;
  XDisplay* d = nullptr;
  std::string display = env("DISPLAY");
  if (display.empty())
    why = "no display (DISPLAY is not set)";
  else if (!(x = os_x_library()))
    why = "the X library (libX11.so.6) is not available";
  else if (!(d = x->OpenDisplay(nullptr)))
    why = "cannot open display " + display;
  int screen = 0;
  if (d) {
    screen = x->DefaultScreen(d);
    wide = x->DisplayWidth(d, screen);
    high = x->DisplayHeight(d, screen);
  }
  PK_REPORT(errInfo, "get_screen_size: true screen size %dx%d", wide, high);
  int32_t w, h;
  // When this fails with a display open, the full screen size stays as the answer; without a
  // display it remains 0 by 0.
  if (d && work_area(*x, d, screen, &w, &h, &why)) {
    wide = w;
    high = h;
  } else {
    PK_REPORT(errError, "get_screen_size failed: %s", why.c_str());
  }
  if (d) x->CloseDisplay(d);
}

}  // namespace pk
