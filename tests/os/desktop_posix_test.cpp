// The documents folder from the XDG user directories, and the screen size
// without a display.
#include "pelikram/os/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// A home directory of its own, with the environment put back afterwards.
class DocumentsDir : public testing::Test {
 protected:
  // The fixture's members are constructed before this runs, so os_init() already finds HOME
  // pointing at the temporary folder.
  void SetUp() override { os_init(); }
  // mkdir makes one level only, so a nested name needs its parent made first, as with .config and
  // .config/user-dirs.dirs below. A name that already exists fails the expectation, but its path
  // is still returned.
  std::string dir(const std::string& name) {
    std::string p = home_.file(name);
    EXPECT_EQ(mkdir(p.c_str(), 0755), 0) << p;
    return p;
  }
  void user_dirs(const std::string& text) {
    // The result is left unchecked, so a .config that is already there is accepted.
    mkdir(home_.file(".config").c_str(), 0755);
    write_file(home_.file(".config/user-dirs.dirs"), text);
  }
  // Declared before home_var_, which takes its path: members are initialised in order of
  // declaration. Destruction runs in reverse, so home_var_ goes while home_ still exists.
  TempDir home_;
  pk_test::EnvVar home_var_{"HOME", home_.path().c_str()};
  pk_test::EnvVar config_var_{"XDG_CONFIG_HOME", nullptr};
  pk_test::EnvVar documents_var_{"XDG_DOCUMENTS_DIR", nullptr};
  pk_test::EnvVar desktop_var_{"XDG_DESKTOP_DIR", nullptr};
};

TEST_F(DocumentsDir, ConfiguredDocumentsFolder) {
  std::string docs = dir("Dokumente");
  user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  CaptureStdout();
  EXPECT_EQ(os_get_documents_dir(), docs);
  EXPECT_EQ(GetCapturedStdout(), "");
  std::string path;
  // Schreibtisch is never made, yet it is answered: read_special_folder gives the path as
  // configured and leaves it to its caller to see whether the folder exists.
  EXPECT_EQ(read_special_folder(FOLDER_DESKTOP, path), YES);
  EXPECT_EQ(path, home_.file("Schreibtisch"));
}

// The configuration stays the same while folders are added from the weakest choice to the
// strongest. That shows the order: the configured documents folder, the configured desktop folder,
// Documents under the home, then the home itself.
TEST_F(DocumentsDir, FallsBackInOrder) {
  user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/gone\"\nXDG_DESKTOP_DIR=\"$HOME/also gone\"\n");
  std::string home = home_.path();
  // One line for each configured folder that is missing, in the order they are tried, with $HOME
  // already replaced by the home's path.
  std::string missing_both = "CSIDL_PERSONAL directory doesn't exist: " + home + "/gone\n" +
                             "CSIDL_DESKTOPDIRECTORY doesn't exist: " + home + "/also gone\n";
  CaptureStdout();
  EXPECT_EQ(os_get_documents_dir(), home);
  EXPECT_EQ(GetCapturedStdout(), missing_both);
  std::string documents = dir("Documents");
  CaptureStdout();
  EXPECT_EQ(os_get_documents_dir(), documents);
  EXPECT_EQ(GetCapturedStdout(), missing_both);
  // Documents still exists here, so the configured desktop folder wins by rank and not for want of
  // another. Its own message is gone, while the one for the documents folder stays.
  std::string desktop = dir("also gone");
  CaptureStdout();
  EXPECT_EQ(os_get_documents_dir(), desktop);
  EXPECT_EQ(GetCapturedStdout(), "CSIDL_PERSONAL directory doesn't exist: " + home + "/gone\n");
}

TEST_F(DocumentsDir, EnvironmentAndConfigHome) {
  std::string env_docs = dir("env docs");
  std::string file_docs = dir("file docs");
  std::string config = dir("elsewhere");
  // Under XDG_CONFIG_HOME the file lies directly in the folder, with no .config level. $HOME
  // inside it still means HOME, so the answer is "file docs" in the home and not in "elsewhere".
  write_file(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/file docs\"\n");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(os_get_documents_dir(), file_docs);
  // Both folders exist at this point, so only precedence can decide: the environment variable goes
  // before the entry in the file.
  setenv("XDG_DOCUMENTS_DIR", env_docs.c_str(), 1);
  EXPECT_EQ(os_get_documents_dir(), env_docs);
}

// A user-dirs file that cannot be read (here a directory of that name) is
// as good as none: no exception escapes the read.
TEST_F(DocumentsDir, UnreadableUserDirsFileCountsAsNone) {
  // Without this folder the answer would be the home itself.
  dir("Documents");
  dir(".config");
  dir(".config/user-dirs.dirs");
  EXPECT_EQ(os_get_documents_dir(), home_.file("Documents"));
}

// Asks read_special_folder directly because neither /from/config nor /from/home needs to exist for
// it. The two files name different folders, so the path tells which file was read.
TEST_F(DocumentsDir, WhereTheUserDirsFileIsLookedFor) {
  std::string config = dir("config");
  write_file(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/from/config\"\n");
  user_dirs("XDG_DOCUMENTS_DIR=\"/from/home\"\n");
  std::string path;
  // A relative XDG_CONFIG_HOME does not count: the home's .config is read.
  setenv("XDG_CONFIG_HOME", "config", 1);
  EXPECT_EQ(read_special_folder(FOLDER_PERSONAL, path), YES);
  EXPECT_EQ(path, "/from/home");
  // An empty value counts like an unset one and does not lead to a file at "/user-dirs.dirs".
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(read_special_folder(FOLDER_PERSONAL, path), YES);
  EXPECT_EQ(path, "/from/home");
  // An absolute one serves without a home too.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // The entry in this file is absolute, so it needs no home to expand.
  unsetenv("HOME");
  EXPECT_EQ(read_special_folder(FOLDER_PERSONAL, path), YES);
  EXPECT_EQ(path, "/from/config");
  // Neither: nothing to read.
  unsetenv("XDG_CONFIG_HOME");
  // A marker value: on NO the caller's string must stay as it was.
  path = "unchanged";
  EXPECT_EQ(read_special_folder(FOLDER_PERSONAL, path), NO);
  EXPECT_EQ(path, "unchanged");
  // Only the documents and the desktop are known.
  setenv("HOME", home_.path().c_str(), 1);
  // With both constants non-negative, this sum is larger than either and so names neither folder.
  EXPECT_EQ(read_special_folder(FOLDER_PERSONAL + FOLDER_DESKTOP + 1000, path), NO);
  EXPECT_EQ(path, "unchanged");
}

TEST_F(DocumentsDir, WithoutTheQueryOrAHome) {
  dir("Documents");
  SHGETSPECIALFOLDERPATHA = nullptr;
  // If the query were asked, the missing "gone" folder would print a message, so the empty output
  // below proves that it was not.
  user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/gone\"\n");
  CaptureStdout();
  EXPECT_EQ(os_get_documents_dir(), home_.file("Documents"));
  EXPECT_EQ(GetCapturedStdout(), "") << "the folder query is not asked when it is missing";
  unsetenv("HOME");
  EXPECT_EQ(os_get_documents_dir(), "/");
  // A home that is set but does not exist is treated like none, and the root is the last resort.
  setenv("HOME", home_.file("nonexistent").c_str(), 1);
  EXPECT_EQ(os_get_documents_dir(), "/");
  os_init();
}

TEST(ScreenSize, WithoutADisplay) {
  pk_test::EnvVar display("DISPLAY");
  struct Case {
    const char* display;  // null: unset
    std::string reason;
  } cases[] = {
      {nullptr, "no display (DISPLAY is not set)"},
      {"", "no display (DISPLAY is not set)"},
  };
  for (const Case& c : cases) {
    if (c.display)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    // Neither 0 nor a possible size, so the zeros expected below must have been written by the
    // call.
    int32_t wide = -5, high = -5;
    CaptureStdout();
    os_get_screen_size(wide, high);
    EXPECT_EQ(GetCapturedStdout(), "get_screen_size: true screen size 0x0\n"
                                   "ERROR:        get_screen_size failed: " + c.reason + "\n");
    EXPECT_EQ(wide, 0);
    EXPECT_EQ(high, 0);
  }
  // A display that cannot be reached: either the X library is missing or
  // the connection is refused; both leave 0 x 0.
  setenv("DISPLAY", ":98765", 1);
  int32_t wide = -5, high = -5;
  CaptureStdout();
  os_get_screen_size(wide, high);
  std::string out = GetCapturedStdout();
  // Which message comes depends on the machine the test runs on, so both are accepted, each in
  // full.
  EXPECT_TRUE(out == "get_screen_size: true screen size 0x0\nERROR:        get_screen_size failed: "
                     "cannot open display :98765\n" ||
              out == "get_screen_size: true screen size 0x0\nERROR:        get_screen_size failed: "
                     "the X library (libX11.so.6) is not available\n")
      << out;
  EXPECT_EQ(wide, 0);
  EXPECT_EQ(high, 0);
}

}  // namespace
