// What the file-operation tests of both systems share: path joining as the
// operations do it, folders and read-only marks made with neutral calls, a
// listing fixture of plain files and folders, and a small tree to delete,
// copy and count.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/containers/array.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/paths.h"
#include "pelikram/num/random.h"
#include "pelikram/runtime/rt_sys.h"
#include "support/sys.h"
#include "support/temp_dir.h"

namespace pk_test {

using Names = std::vector<std::string>;

inline const std::string kBug = "(BUG) ERROR: ";

// dir + the platform separator + name, as the operations join them.
inline std::string J(const std::string& dir, const std::string& name) {
  return dir + pk::SLASH + name;
}

inline void make_dir(const std::string& path) {
  std::error_code ec;
  ASSERT_TRUE(std::filesystem::create_directory(path, ec)) << path << ": " << ec.message();
}
inline void make_readonly(const std::string& path) { ASSERT_TRUE(set_readonly(path, true)) << path; }

// Runs the scope in DIR and returns to where it was.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path old_;
};

// The current folder as the system names it.
// A folder swapped for a link to somewhere else during a walk: the walk
// goes on in the folder it opened. g_swap_dir is the folder, moved aside
// to g_swap_aside when swap_folder_for_link is first called, and a link to
// g_swap_target put in its place (make_folder_link: on Windows a junction,
// under Wine a link of the host, which it shows as a reparse point).
inline std::string g_swap_dir, g_swap_aside, g_swap_target;
inline bool g_swapped = false;
inline void swap_folder_for_link() {
  if (g_swapped) return;
  g_swapped = true;
  std::error_code ec;
  std::filesystem::rename(g_swap_dir, g_swap_aside, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(make_folder_link(g_swap_target, g_swap_dir));
}

// OUTSIDE with the files a and b ("outside a", "outside b"), ROOT with a
// folder sub of files a and b ("mine a", "mine b"), and that folder ready
// to be swapped for a link to OUTSIDE.
inline void prepare_swap(const TempDir& tmp, const std::string& root, const std::string& outside) {
  make_dir(outside);
  write_file(J(outside, "a"), "outside a");
  write_file(J(outside, "b"), "outside b");
  make_dir(root);
  make_dir(J(root, "sub"));
  write_file(J(J(root, "sub"), "a"), "mine a");
  write_file(J(J(root, "sub"), "b"), "mine b");
  g_swap_dir = J(root, "sub");
  g_swap_aside = J(tmp.path(), "moved");
  g_swap_target = outside;
  g_swapped = false;
}

inline std::string current_dir() { return std::filesystem::current_path().string(); }

// The names of a file list, checking the list's shape on the way.
inline Names names_of(const pk::RArray<std::string>& list) {
  EXPECT_EQ(list.lb(), -1);
  Names out;
  for (int i = 0; i <= list.ub(); i++) out.push_back(list[i]);
  return out;
}

// A directory with files, subdirectories and hidden entries.
class Listing : public testing::Test {
 protected:
  void SetUp() override {
    d = tmp.path();
    write_file(J(d, "b.txt"), "bb");
    write_file(J(d, "A.TXT"), "a");
    write_file(J(d, "readme"), "r");
    write_file(J(d, ".hidden"), "h");
    make_dir(J(d, "sub"));
    make_dir(J(d, "Zdir.d"));
    make_dir(J(d, ".hdir"));
  }
  Names find(const std::string& mask, int32_t type, int32_t hidden) {
    pk::RArray<std::string> list;
    list.redim(0, 3);  // whatever it held goes
    pk::FINDFILES(d, mask, type, hidden, list);
    return names_of(list);
  }
  // What FINDFILES lists in the folder for a mask, a type and hidden or not.
  struct Case {
    const char* mask;
    int32_t type;
    int32_t hidden;
    Names names;
  };
  void expect_lists(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.mask << " type " << c.type << " hidden " << c.hidden);
      EXPECT_EQ(find(c.mask, c.type, c.hidden), c.names);
    }
  }
  TempDir tmp;
  std::string d;
};

// What the type tests answer for one name; ISFILE and FILEISREADABLE agree.
struct TypeCase {
  std::string name;
  int32_t isfile, real_isfile, is_not_file, isdir, writeable;
};
inline void expect_types(const std::vector<TypeCase>& cases) {
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pk::ISFILE(c.name), c.isfile);
    EXPECT_EQ(pk::FILEISREADABLE(c.name), c.isfile);
    EXPECT_EQ(pk::REAL_ISFILE(c.name), c.real_isfile);
    EXPECT_EQ(pk::IS_NOT_FILE(c.name), c.is_not_file);
    EXPECT_EQ(pk::ISDIR(c.name), c.isdir);
    EXPECT_EQ(pk::FILEISWRITEABLE(c.name), c.writeable);
  }
}

// A tree to delete, copy and count: files at two levels, a hidden file and
// a hidden directory.
inline void build_tree(const std::string& root) {
  make_dir(root);
  write_file(J(root, "top.txt"), "12345");
  write_file(J(root, ".hid"), "hh");
  make_dir(J(root, "sub"));
  write_file(J(J(root, "sub"), "inner.bin"), std::string(100, 'x'));
  make_dir(J(root, ".hdir"));
  write_file(J(J(root, ".hdir"), "deep"), "abc");
  make_dir(J(J(root, "sub"), "empty"));
}

// SRC (a tree of build_tree with NAME in its "sub") holds a file that
// cannot be copied: the copy of the tree stops there and keeps what it
// made; the confirmed copy removes the partial tree it made itself.
inline void expect_copy_stops_at(const std::string& src, const std::string& name,
                                 const std::string& work) {
  using testing::internal::CaptureStdout;
  using testing::internal::GetCapturedStdout;
  const std::string dest = J(work, "dest");
  CaptureStdout();
  EXPECT_EQ(pk::COPYDIRECTORY(src, dest, pk::YES),
            "copydirectory: Couldn't copy file \"" + J(J(dest, "sub"), name) + "\"");
  GetCapturedStdout();
  EXPECT_EQ(read_file(J(dest, "top.txt")), "12345");

  const std::string dest2 = J(work, "dest2");
  CaptureStdout();
  EXPECT_EQ(pk::CONFIRMED_COPYDIRECTORY(src, dest2), pk::NO);
  EXPECT_NE(GetCapturedStdout().find("copydirectory: Couldn't copy file \"" +
                                     J(J(dest2, "sub"), name) + "\"\n"),
            std::string::npos);
  EXPECT_FALSE(file_exists(dest2));
}

// The names in a tree, relative to its root with "/" between parts, with a
// trailing "/" for directories, " -> target" for links and " " + the bytes
// for files; sorted.
inline Names tree_listing(const std::string& root) {
  namespace fs = std::filesystem;
  Names out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink())
      rel += " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      rel += "/";
    else
      rel += " " + read_file(it->path().string());
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The first number GET_TMPDIR draws for a name after RESEED_PRNG(12345),
// behind the draw of the writeability check's test file.
inline int32_t first_temp_draw() {
  pk::RESEED_PRNG(12345);
  pk::RANDINT(100000);
  return pk::RANDINT(1000);
}

// The names GET_TMPDIR could draw with FIRST in BASE for the current second
// and the next two: "pelikram" + date and time + "." + FIRST + ".tmp".
inline std::vector<std::string> next_temp_names(const std::string& base, int32_t first) {
  std::vector<std::string> names;
  for (int ahead = 0; ahead < 3; ahead++) {
    const time_t t = time(nullptr) + ahead;
    struct tm tm_now;
    EXPECT_TRUE(pk::rt_localtime(t, &tm_now));
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm_now);
    names.push_back(J(base, std::string("pelikram") + stamp + "." + std::to_string(first) + ".tmp"));
  }
  return names;
}

}  // namespace pk_test
