// Outside truth: archives written here are read by an independent reader
// (tests/lumps/lumparchive.py, written from the archive layout alone), and
// archives that reader's writer makes are extracted here. Linux only: the
// reader is a program of the Linux side, which Windows programs under Wine
// do not start; the Windows build's archives are checked against the Linux
// tools instead (scripts/check-windows-tools.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lumps/lumps_testing.h"
#include "pelikram/base/boolean.h"
#include "pelikram/lumps/lumpfile.h"
#include "pelikram/text/strutil.h"
#include "support/temp_dir.h"

using namespace pk;
using lumptest::files_in;
using lumptest::pattern;
using lumptest::python_tool;
using lumptest::run_program;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// Sizes that exercise every byte of the size field: both 16-bit halves,
// each with both bytes non-zero, and the empty lump.
const size_t kSizes[] = {0, 1, 255, 256, 300, 65535, 65536, 74565, 0x1FFFF, 200003};

TEST(PythonInterop, ArchivesWrittenHereReadThere) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("src"));
  std::filesystem::create_directory(dir.file("py"));
  RArray<std::string> list(0, static_cast<int>(std::size(kSizes)) - 1);
  std::map<std::string, std::string> expected;
  std::string listing;
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    std::string name = "Lump_" + std::to_string(i) + ".dat";
    std::string data = pattern(kSizes[i], static_cast<uint32_t>(i + 100));
    write_file(dir.file("src/" + name), data);
    list[static_cast<int>(i)] = name;
    expected[UCASE(name)] = data;
    listing += UCASE(name) + "\t" + std::to_string(kSizes[i]) + "\n";
  }
  ASSERT_EQ(LUMPFILES(list, dir.file("arch.lmp"), dir.file("src/")), "");
  auto r = run_program({"python3", "-S", python_tool(), "unpack", dir.file("arch.lmp"), dir.file("py")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, listing) << "names, sizes and order as written";
  EXPECT_EQ(files_in(dir.file("py")), expected);
}

TEST(PythonInterop, ArchivesWrittenThereExtractHere) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("src"));
  std::filesystem::create_directory(dir.file("out"));
  std::vector<std::string> args = {"python3", "-S", python_tool(), "pack", dir.file("arch.lmp")};
  std::map<std::string, std::string> expected;
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    std::string stored = (i % 2 ? "MiXeD" : "lower") + std::to_string(i) + ".Bin";
    std::string data = pattern(kSizes[i], static_cast<uint32_t>(i + 200));
    write_file(dir.file("src/" + std::to_string(i)), data);
    args.push_back(stored + "=" + dir.file("src/" + std::to_string(i)));
    expected[LCASE(stored)] = data;
  }
  auto r = run_program(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(UNLUMPFILE_INTERNAL(dir.file("arch.lmp"), "", dir.file("out"), YES, NO), "");
  EXPECT_EQ(files_in(dir.file("out")), expected);
  EXPECT_EQ(ISLUMPFILE(dir.file("arch.lmp"), "MIXED9.BIN"), YES);
  EXPECT_EQ(ISLUMPFILE(dir.file("arch.lmp"), "mixed10.bin"), NO);
}

}  // namespace
