// Small services of the POSIX system layer: the identity of two names and
// small text files read whole.
#include "pelikram/os/os_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pelikram/os/textfile.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::random_bytes;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

TEST(SameFile, WhateverTheSpellingOrTheLinks) {
  TempDir t;
  write_file(t.file("f"), "same bytes");
  write_file(t.file("g"), "same bytes");
  ASSERT_EQ(mkdir(t.file("d").c_str(), 0755), 0);
  ASSERT_EQ(symlink("f", t.file("link").c_str()), 0);
  ASSERT_EQ(link(t.file("f").c_str(), t.file("hard").c_str()), 0);
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {t.file("f"), t.file("f"), true},
      {t.file("f"), t.file("d/../f"), true},
      {t.file("link"), t.file("f"), true},
      {t.file("f"), t.file("hard"), true},
      {t.file("f"), t.file("g"), false},  // equal bytes, another file
      {t.file("f"), t.file("d"), false},
      {t.file("missing"), t.file("f"), false},
      {t.file("f"), t.file("missing"), false},
      {t.file("missing"), t.file("missing"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(os_same_file(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(TextFiles, WholeOrNothing) {
  TempDir t;
  // Sizes around the read's buffer of 4096 bytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{10000}}) {
    const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
    write_file(t.file("f"), bytes);
    EXPECT_EQ(os_read_text_file(t.file("f")), bytes) << size;
  }
  // An EINTR left over from an earlier call is no interrupted read: the end
  // of the file still ends it.
  errno = EINTR;
  EXPECT_EQ(os_read_text_file(t.file("f")), random_bytes(10000, 10000u));
  EXPECT_EQ(os_read_text_file(t.file("missing")), "");
  EXPECT_EQ(os_read_text_file(t.path()), "") << "a folder reads as nothing";
}

}  // namespace
