// The parser of the XDG user directories (the same on every system; the
// documents folder and the screen size are in desktop_posix_test.cpp and
// desktop_win32_test.cpp).
#include "pelikram/os/desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "pelikram/base/boolean.h"
#include "pelikram/os/desktop_internal.h"
#include "pelikram/os/sysinfo.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using pk_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

TEST(UserDirs, EntriesOfTheFile) {
  // One text holds all the entries, so each look-up must also pass over the malformed and similar
  // lines around its own. Leading blanks and tabs are allowed, but a space before the equals sign
  // spoils the entry: "/spaced" would otherwise be a valid folder for XDG_TEMPLATES_DIR.
  const std::string text =
      "# This file is written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "  XDG_DOCUMENTS_DIR=\"$HOME/Docs with \\\"quotes\\\" and \\\\\"\n"
      "XDG_MUSIC_DIR=\"/srv/music/\"\n"
      "XDG_PICTURES_DIR=\"$HOME/\"\n"
      "XDG_VIDEOS_DIR=\"Videos\"\n"
      "XDG_TEMPLATES_DIR=\"$HOMEWORK/t\"\n"
      "XDG_PUBLICSHARE_DIR=\"$HOME/Public\n"
      "#XDG_DOWNLOAD_DIR=\"$HOME/Commented\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/First\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Second\"\n"
      "XDG_DOWNLOAD_DIR=\"relative, ignored\"\n"
      "XDG_MUSIC_DIRX=\"/not/this\"\n"
      "XDG_TEMPLATES_DIR =\"/spaced\"\n"
      "\tXDG_PUBLICSHARE=\"/tabbed/\"\n"
      "XDG_EMPTY_DIR=\"\"\n"
      "XDG_ROOT_DIR=\"/\"\n"
      "XDG_BACKSLASH_DIR=\"/end\\";
  // XDG_DOWNLOAD_DIR has three live entries: the last usable one wins, and the relative one after
  // it does not cancel it. Names must match whole, so XDG_MUSIC_DIRX does not replace /srv/music
  // and XDG_DESKTOP does not find XDG_DESKTOP_DIR.
  struct Case {
    const char* name;
    const char* path;  // null: no folder
  } cases[] = {
      {"XDG_DESKTOP_DIR", "/home/u/Desktop"},
      {"XDG_DOCUMENTS_DIR", "/home/u/Docs with \"quotes\" and \\"},
      {"XDG_MUSIC_DIR", "/srv/music"},
      {"XDG_PICTURES_DIR", "/home/u"},
      {"XDG_VIDEOS_DIR", nullptr},       // neither absolute nor under $HOME
      {"XDG_TEMPLATES_DIR", nullptr},    // another variable
      {"XDG_PUBLICSHARE_DIR", nullptr},  // no closing quote
      {"XDG_DOWNLOAD_DIR", "/home/u/Second"},
      {"XDG_DESKTOP", nullptr},
      {"XDG_PUBLICSHARE", "/tabbed"},
      {"XDG_EMPTY_DIR", nullptr},
      {"XDG_ROOT_DIR", "/"},
      {"XDG_BACKSLASH_DIR", nullptr},  // the quote is escaped: none closes
  };
  for (const Case& c : cases) {
    std::string path = "unchanged";
    // The result tells whether a folder was found; without one, the output string keeps its old
    // value.
    EXPECT_EQ(parse_user_dirs(text, c.name, "/home/u", &path), c.path != nullptr) << c.name;
    EXPECT_EQ(path, c.path ? c.path : "unchanged") << c.name;
  }
  // The last line counts, with a line end after it or without.
  for (const char* end : {"", "\n"}) {
    std::string path;
    EXPECT_TRUE(parse_user_dirs(std::string("XDG_MUSIC_DIR=\"/m\"\nXDG_DESKTOP_DIR=\"/last\"") + end,
                                "XDG_DESKTOP_DIR", "/home/u", &path))
        << (*end ? "with" : "without");
    EXPECT_EQ(path, "/last");
  }
}

// Only slashes at the end are dropped: "$HOME//a//" with home "/h" gives "/h//a", the inner pair
// kept, and "///" stops at "/" so that the root never becomes empty. $HOME must be followed by a
// slash or the end of the value, which refuses "$HOMEX". An empty home refuses what starts with
// $HOME but not an absolute path.
TEST(UserDirs, FoldersUnderHomeOrAbsolute) {
  struct Case {
    const char* value;
    const char* home;
    const char* path;  // null: refused
  } cases[] = {
      {"$HOME", "/h", "/h"},          {"$HOME/", "/h", "/h"},     {"$HOME//a//", "/h", "/h//a"},
      {"$HOME/x", "", nullptr},       {"$HOME", "", nullptr},     {"$HOMEX", "/h", nullptr},
      {"$HOM", "/h", nullptr},        {"/", "/h", "/"},           {"///", "/h", "/"},
      {"/abs/", "", "/abs"},          {"", "/h", nullptr},        {"rel/", "/h", nullptr},
  };
  for (const Case& c : cases) {
    std::string path = "unchanged";
    EXPECT_EQ(expand_user_folder(c.value, c.home, &path), c.path != nullptr) << c.value;
    EXPECT_EQ(path, c.path ? c.path : "unchanged") << c.value;
  }
}

}  // namespace
