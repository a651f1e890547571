// Salvage of damaged archives and the expected-lump check.
#include "pelikram/lumps/salvage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lumps/lumps_testing.h"
#include "pelikram/containers/array.h"
#include "pelikram/containers/vector.h"
#include "pelikram/files/paths.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/strutil.h"
#include "support/temp_dir.h"

using namespace pk;
using lumptest::files_in;
using lumptest::pattern;
using lumptest::record;
using lumptest::size_field;
using lumptest::stdout_of;
using pk_test::TempDir;
using pk_test::write_file;
using Files = std::map<std::string, std::string>;

namespace {

class Salvage : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(out()); }
  std::string archive() const { return dir.file("damaged.rpg"); }
  std::string out() const { return dir.file("out"); }
  // Salvages `bytes` into out/; answers the log, up to the expected-lump
  // report (kept in `report`).
  std::string salvage(const std::string& bytes) {
    write_file(archive(), bytes);
    std::string all = stdout_of([&] { RECOVER_LUMPED_FILE(archive(), out() + "/"); });
    size_t at = all.find("lastmap = ");
    report = at == std::string::npos ? "" : all.substr(at);
    return all.substr(0, at);
  }
  TempDir dir;
  std::string report;
};

// A header tried and dropped whose size field runs into the next block of
// the read: the scan goes back to the byte after its 0, before that block,
// and reads on from there. The 0 of "abcd" (no '.', so no lump) is put just
// before the ends of the first blocks the read may take (4 KiB, then twice
// as much each time).
TEST_F(Salvage, AHeaderDroppedAcrossABlockBoundaryIsReadOnFromItsZero) {
  for (size_t filler : {4090, 8186, 12282}) {
    SCOPED_TRACE(filler);
    std::filesystem::remove_all(out());
    std::filesystem::create_directory(out());
    const std::string bytes = std::string(filler, '\x01') + std::string("abcd\0", 5) + "\x01\x01\x01\x01" +
                              record("good.bin", "xyz");
    std::string log = salvage(bytes);
    EXPECT_EQ(log, "   ...skipping " + std::to_string(filler + 9) + " unclaimed bytes\n" +
                       "possible lump 'good.bin' length 3 @ " + std::to_string(filler + 23) + "\n");
    EXPECT_EQ(files_in(out()), (Files{{"good.bin", "xyz"}}));
  }
}

TEST_F(Salvage, WellFormedArchiveLumpByLump) {
  std::string log = salvage(record("ATTACK.BIN", "abc") + record("SONGDATA.BIN", "hi") +
                            record("x.y1", std::string(5, '\0')));
  EXPECT_EQ(log,
            "possible lump 'ATTACK.BIN' length 3 @ 16\n"
            "possible lump 'SONGDATA.BIN' length 2 @ 36\n"
            "possible lump 'x.y1' length 5 @ 47\n");
  EXPECT_EQ(files_in(out()),
            (Files{{"attack.bin", "abc"}, {"songdata.bin", "hi"}, {"x.y1", std::string(5, '\0')}}));
  EXPECT_EQ(report.rfind("lastmap = 0\n", 0), 0u);
  // Found names count in lower case.
  EXPECT_EQ(report.find("Didn't see songdata.bin"), std::string::npos);
  EXPECT_EQ(report.find("Didn't see attack.bin"), std::string::npos);
  EXPECT_NE(report.find("Didn't see binsize.bin\n"), std::string::npos);
}

TEST_F(Salvage, GarbageBetweenLumpsGoesWithTheLumpBefore) {
  const std::string garbage = "\x01\x02\xFF\xFE!!??\x03\x04";  // 10 bytes, no name run
  std::string log = salvage(record("first.bin", "11") + garbage + record("second.bin", "22"));
  EXPECT_EQ(log,
            "possible lump 'first.bin' length 2 @ 15\n"
            "   ...skipping 10 unclaimed bytes\n"
            "possible lump 'second.bin' length 2 @ 42\n");
  EXPECT_EQ(files_in(out()), (Files{{"first.bin", "11" + garbage}, {"second.bin", "22"}}));
}

TEST_F(Salvage, LumpCutShortKeepsTheBytesThatExist) {
  std::string bytes = record("first.bin", "11") + record("second.bin", std::string(100, 'z'));
  bytes.resize(bytes.size() - 60);
  std::string log = salvage(bytes);
  EXPECT_EQ(log,
            "possible lump 'first.bin' length 2 @ 15\n"
            "possible lump 'second.bin' length 100 @ 32\n"
            "   ...lump 'second.bin' is cut short: kept the 40 of its 100 bytes that the file holds\n");
  EXPECT_EQ(files_in(out()), (Files{{"first.bin", "11"}, {"second.bin", std::string(40, 'z')}}));
}

TEST_F(Salvage, WhatIsNotAHeader) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string log;
    Files files;
  } cases[] = {
      // Three characters before the 0: not a name.
      {"short name", std::string("abc\0", 4) + size_field(4) + "dddd", "   ...skipping 12 unclaimed bytes at end of file\n", {}},
      {"no dot", std::string("abcd\0", 5) + size_field(4) + "dddd", "   ...skipping 13 unclaimed bytes at end of file\n", {}},
      // The zero bytes of the size field then each fail the same way.
      {"size 0", std::string("ab.d\0", 5) + size_field(0), "   ...skipping 9 unclaimed bytes at end of file\n", {}},
      {"negative size", std::string("ab.d\0", 5) + size_field(0x80000001u) + "x",
       "   ...skipping 10 unclaimed bytes at end of file\n", {}},
      // 2 MiB fits even in a small file: the lump is cut short.
      {"size up to 2 MiB", std::string("ab.d\0", 5) + size_field(2097152 - 9) + "x",
       "possible lump 'ab.d' length 2097143 @ 10\n"
       "   ...lump 'ab.d' is cut short: kept the 1 of its 2097143 bytes that the file holds\n",
       {{"ab.d", "x"}}},
      {"size past 2 MiB", std::string("ab.d\0", 5) + size_field(2097152 - 8) + "x",
       "   ...skipping 10 unclaimed bytes at end of file\n", {}},
      {"scan goes on", std::string("abc\0", 4) + "real.bin" + std::string("\0", 1) + size_field(2) + "ok",
       "   ...skipping 4 unclaimed bytes\n"
       "possible lump 'real.bin' length 2 @ 18\n",
       {{"real.bin", "ok"}}},
      // A refused header does not clear the name run: scanning goes on from
      // the byte after its 0 and the run grows on past it.
      {"run continues", std::string("abcd\0e.fg\0", 10) + size_field(1) + "Q",
       "   ...skipping 1 unclaimed bytes\n"
       "possible lump 'abcde.fg' length 1 @ 15\n",
       {{"abcde.fg", "Q"}}},
      {"nothing at all", "", "", {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(out());
    std::filesystem::create_directory(out());
    EXPECT_EQ(salvage(c.bytes), c.log) << c.what;
    EXPECT_EQ(files_in(out()), c.files) << c.what;
  }
}

TEST_F(Salvage, LongNameRunKeepsTheLast26Characters) {
  const std::string run = std::string(14, 'q') + "abcdefghijklmnopqrstuvw.yz";  // 40
  std::string log = salvage(run + std::string("\0", 1) + size_field(3) + "xyz");
  EXPECT_EQ(log, "   ...skipping 14 unclaimed bytes\n"
                 "possible lump 'abcdefghijklmnopqrstuvw.yz' length 3 @ 46\n");
  EXPECT_EQ(files_in(out()), (Files{{"abcdefghijklmnopqrstuvw.yz", "xyz"}}));
}

TEST_F(Salvage, TrailingBytesAfterTheLastLump) {
  for (const std::string trailing : {"\x01\x02\x03", "\x01"}) {
    std::filesystem::remove_all(out());
    std::filesystem::create_directory(out());
    std::string log = salvage(record("a.bin", "1") + trailing);
    EXPECT_EQ(log, "possible lump 'a.bin' length 1 @ 11\n   ...skipping " + std::to_string(trailing.size()) +
                       " unclaimed bytes at end of file\n");
    EXPECT_EQ(files_in(out()), (Files{{"a.bin", "1" + trailing}}));
  }
}

// The quiet form by name: the report without a line of output, the
// archive closed again; a missing archive answers false with the reason.
TEST_F(Salvage, ByNameFillsTheReportQuietly) {
  const std::string bytes = "\x01\x02" + record("first.bin", "11") + record("second.bin", "22");
  write_file(archive(), bytes);
  SalvageReport got;
  got.why_not_read = "left over";
  bool answer = false;
  const int free_before = rt_file_free();
  EXPECT_EQ(stdout_of([&] { answer = salvage_lumps(archive(), out() + "/", got); }), "");
  EXPECT_EQ(rt_file_free(), free_before) << "the archive is closed again";
  EXPECT_TRUE(answer);
  EXPECT_EQ(got.why_not_read, "");
  EXPECT_EQ(got.length, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(got.leading, 2);
  EXPECT_EQ(lower_case_names(got), (std::vector<std::string>{"first.bin", "second.bin"}));
  EXPECT_EQ(files_in(out()), (Files{{"first.bin", "11"}, {"second.bin", "22"}}));

  SalvageReport missing;
  missing.length = 5;
  EXPECT_FALSE(salvage_lumps(dir.file("none"), out() + "/", missing));
  EXPECT_NE(missing.why_not_read, "");
  EXPECT_EQ(missing.length, 0);
  EXPECT_TRUE(missing.lumps.empty());
}

TEST_F(Salvage, MissingArchiveIsLogged) {
  std::string all = stdout_of([&] { RECOVER_LUMPED_FILE(dir.file("none"), out() + "/"); });
  EXPECT_EQ(all, "recover_lumped_file: Could not open file " + dir.file("none") + "\n");
}

// An archive of 50 lumps with 1,000 bytes overwritten in the middle and its
// end cut off: every lump whose header and data survived is recovered byte
// for byte, with the bytes up to the next surviving header after it (all of
// that when its successor's header was destroyed).
TEST_F(Salvage, RealisticDamage) {
  struct Lump {
    std::string name, data;
    size_t header = 0, data_at = 0;  // 0-based offsets
  };
  std::vector<Lump> lumps;
  std::string bytes;
  for (int i = 0; i < 50; ++i) {
    Lump l;
    l.name = "LUMP" + std::to_string(i) + (i % 2 ? ".DAT" : ".bin");
    l.data = pattern(100 + static_cast<size_t>(i * 37 % 1400), static_cast<uint32_t>(i + 1));
    l.header = bytes.size();
    l.data_at = l.header + l.name.size() + 5;
    bytes += record(l.name, l.data);
    lumps.push_back(l);
  }
  const size_t damage_at = bytes.size() / 2, damage_end = damage_at + 1000;
  bytes.replace(damage_at, 1000, pattern(1000, 999));
  const size_t cut = bytes.size() - lumps.back().data.size() / 2;
  bytes.resize(cut);

  auto intact = [&](size_t from, size_t to) { return to <= cut && (to <= damage_at || from >= damage_end); };
  int headers_lost = 0;
  for (const Lump& l : lumps) headers_lost += !intact(l.header, l.data_at);
  ASSERT_GE(headers_lost, 1) << "the damage must cut through a header for the scan to lose its way";
  std::string log = salvage(bytes);
  const Files got = files_in(out());
  int exact = 0;
  for (size_t i = 0; i < lumps.size(); ++i) {
    const Lump& l = lumps[i];
    const std::string file = LCASE(l.name);
    if (!intact(l.header, l.data_at + l.data.size())) continue;
    ASSERT_TRUE(got.count(file)) << file;
    size_t next = i + 1;
    while (next < lumps.size() && !intact(lumps[next].header, lumps[next].data_at)) ++next;
    const size_t end = next < lumps.size() ? lumps[next].header : cut;
    EXPECT_EQ(got.at(file), bytes.substr(l.data_at, end - l.data_at)) << file;
    EXPECT_EQ(got.at(file).substr(0, l.data.size()), l.data) << file;
    if (end == l.data_at + l.data.size()) ++exact;
  }
  EXPECT_GE(exact, 45) << "all but the lumps around the damage come back exactly";
  // The last lump survives with the bytes before the cut.
  const Lump& last = lumps.back();
  EXPECT_EQ(got.at(LCASE(last.name)), last.data.substr(0, cut - last.data_at));
  // The skipped bytes are the damaged stretch, up to the next whole header.
  EXPECT_NE(log.find("unclaimed bytes\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("at end of file"), std::string::npos) << log;
}

// The scan looks at archives a stretch at a time; this is the scan as the
// salvage is specified, a byte at a time, to hold it against. It answers the
// log lines up to the expected-lump report.
std::string byte_by_byte_log(const std::string& a) {
  auto is_name = [](unsigned char c) {
    return isalnum(c) || c == '_' || c == '-' || c == '~' || c == '.';
  };
  auto at = [&](int64_t i) -> uint32_t { return i < static_cast<int64_t>(a.size()) ? static_cast<uint8_t>(a[i]) : 0; };
  const int64_t length = static_cast<int64_t>(a.size());
  const int64_t limit = std::max<int64_t>(2097152, length);
  std::string log, cand, prev_name;
  int64_t pos = 0, prev_data = 1, prev_size = 0;
  while (pos < length) {
    const unsigned char b = static_cast<unsigned char>(a[pos++]);
    if (is_name(b)) {
      if (cand.size() > 25) cand.erase(0, 1);
      cand += static_cast<char>(b);
      continue;
    }
    if (b != 0 || cand.size() < 4) {
      cand.clear();
      continue;
    }
    const int32_t n = static_cast<int32_t>(at(pos) << 16 | at(pos + 1) << 24 | at(pos + 2) | at(pos + 3) << 8);
    pos += 4;
    const int64_t p = pos + 1;
    if (n > limit - p + 1 || n < 1 || cand.find('.') == std::string::npos) {
      pos = p - 4 - 1;
      continue;
    }
    const int64_t gap = p - static_cast<int64_t>(cand.size()) - 5 - prev_data - prev_size;
    if (gap != 0) log += "   ...skipping " + std::to_string(gap) + " unclaimed bytes\n";
    log += "possible lump '" + cand + "' length " + std::to_string(n) + " @ " + std::to_string(p) + "\n";
    prev_data = p;
    prev_size = n;
    prev_name = cand;
    cand.clear();
    pos = p + n - 1;
  }
  const int64_t trailing = std::max<int64_t>(0, length + 1 - prev_data - prev_size);
  if (trailing != 0) log += "   ...skipping " + std::to_string(trailing) + " unclaimed bytes at end of file\n";
  if (prev_data + prev_size > length + 1) {
    log += "   ...lump '" + prev_name + "' is cut short: kept the " + std::to_string(length + 1 - prev_data) +
           " of its " + std::to_string(prev_size) + " bytes that the file holds\n";
  }
  return log;
}

// Random archives full of near-headers: the stretch-wise scan and the
// byte-wise one agree on every header and every skipped byte.
// The salvage log less the lumps that Windows cannot hold as files (their
// names end in a dot): there the scan finds them and the write is refused.
std::string scan_log(const std::string& log) {
  if (SLASH != '\\') return log;
  std::string kept;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string line = log.substr(at, end - at);
    if (line.find(". not writable, skipping\n") == std::string::npos) kept += line;
    at = end;
  }
  return kept;
}

TEST_F(Salvage, AgreesWithAByteByByteScan) {
  std::mt19937 rng(777);
  auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
  const std::string name_chars = "abcXYZ019_-~.";
  for (int round = 0; round < 150; ++round) {
    std::string a;
    while (a.size() < 1500) {
      switch (rng() % 7) {
        case 0: {  // a real record
          std::string name;
          for (size_t i = 3 + rng() % 8; i > 0; --i) name += pick(name_chars);
          a += record(name, pattern(rng() % 60, rng()));
          break;
        }
        case 1:  // a long run of name characters
          for (size_t i = 20 + rng() % 20; i > 0; --i) a += pick(name_chars);
          break;
        case 2:  // zeros
          a += std::string(1 + rng() % 6, '\0');
          break;
        case 3:  // a name with a refused size
          a += "ab.c" + std::string(1, '\0') + size_field(rng() % 2 ? 0 : 0x7FFFFFFF);
          break;
        case 4:  // a short name
          a += std::string("x.y") + std::string(1, '\0') + size_field(5);
          break;
        default:  // noise
          a += pattern(rng() % 40, rng());
      }
    }
    if (rng() % 2) a.resize(a.size() - rng() % 100);  // cut short
    std::filesystem::remove_all(out());
    std::filesystem::create_directory(out());
    ASSERT_EQ(scan_log(salvage(a)), byte_by_byte_log(a)) << "round " << round;
  }
}

// ---- The expected-lump check ----

std::string* names_of(const std::vector<std::string>& names) {
  std::string* v = nullptr;
  V_NEW(v);
  for (const std::string& n : names) array_append(v, &n);
  return v;
}

bool is_map_lump(const std::string& m) {
  return m.size() == 12 && m.rfind("pelikram.", 0) == 0 && std::string("tpedlnz").find(m[9]) != std::string::npos &&
         isdigit(static_cast<unsigned char>(m[10])) && isdigit(static_cast<unsigned char>(m[11]));
}

std::vector<std::string> missing_in(const std::string& report) {
  std::vector<std::string> missing;
  size_t at = 0;
  while ((at = report.find("Didn't see ", at)) != std::string::npos) {
    size_t end = report.find('\n', at);
    missing.push_back(report.substr(at + 11, end - at - 11));
    at = end;
  }
  return missing;
}

TEST(ExpectedLumps, MapNumbersSetHowManyMapsAreExpected) {
  struct Case {
    std::vector<std::string> found;
    int lastmap;
  } cases[] = {
      {{"pelikram.t00", "pelikram.t03"}, 3},
      {{}, 0},
      {{"pelikram.z12", "x.e07"}, 12},
      {{"pelikram.dt0", "pelikram.pt8", "a.txt", "b.l"}, 0},  // letters not followed by a number
      {{"pelikram.x50", "pelikram.t-2"}, 0},
      {{"pelikram.n150"}, 150},
  };
  for (const Case& c : cases) {
    std::string* v = names_of(c.found);
    std::string report = stdout_of([&] { CHECK_EXPECTED_LUMPS(v); });
    array_free(v);
    EXPECT_EQ(report.substr(0, report.find('\n')), "lastmap = " + std::to_string(c.lastmap));
    const int maps = std::min(c.lastmap, 99) + 1;
    int map_lumps = 0;
    for (const std::string& m : missing_in(report)) map_lumps += is_map_lump(m);
    int found_maps = 0;
    for (const std::string& f : c.found) found_maps += is_map_lump(f);
    EXPECT_EQ(map_lumps + found_maps, 7 * maps) << report;
  }
}

// Map numbers have two digits: a higher last map expects the maps up to 99.
TEST(ExpectedLumps, MapsEndAtNumber99) {
  EXPECT_EQ(game_archive_lumps(98).size(), 67u + 7 * 98);
  const std::vector<std::string> up_to_99 = game_archive_lumps(99);
  EXPECT_EQ(up_to_99.size(), 67u + 7 * 99);
  EXPECT_EQ(game_archive_lumps(100), up_to_99);
  EXPECT_EQ(game_archive_lumps(150), up_to_99);
}

// A game archive holds at least half of the lumps one would: with one map,
// 34 of 67 count, 33 do not.
TEST(ExpectedLumps, HalfTheExpectedLumpsMakeAGameArchive) {
  const std::vector<std::string> all = game_archive_lumps(0);
  ASSERT_EQ(all.size(), 67u);
  for (auto [held, game] : {std::pair{size_t{67}, true}, {34, true}, {33, false}, {0, false}}) {
    const std::vector<std::string> names(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(held));
    EXPECT_EQ(is_game_archive(names), game) << held << " of 67";
  }
}

TEST(ExpectedLumps, ListsWhatIsMissingInOrder) {
  std::string* v = names_of({"pelikram.t00", "pelikram.t03", "archinym.lmp", "pelikram.gen", "defpal3.bin",
                             "pelikram.pt0", "unrelated.txt"});
  std::string report = stdout_of([&] { CHECK_EXPECTED_LUMPS(v); });
  array_free(v);
  std::vector<std::string> missing = missing_in(report);
  // 18 fixed names, 24 extensions, 7 letters for maps 0-3, 9 .pt and 9
  // defpal names, less the 6 expected names found.
  EXPECT_EQ(missing.size(), 18u + 24 + 28 + 18 - 6);
  EXPECT_EQ(missing.front(), "attack.bin");
  EXPECT_EQ(missing.back(), "defpal8.bin");
  for (const char* name : {"pelikram.p00", "pelikram.z03", "pelikram.t01", "pelikram.veh", "pelikram.pt8", "defpal0.bin"})
    EXPECT_NE(std::find(missing.begin(), missing.end(), name), missing.end()) << name;
  for (const char* name : {"pelikram.t00", "pelikram.t03", "archinym.lmp", "pelikram.gen", "defpal3.bin",
                           "pelikram.pt0", "unrelated.txt", "pelikram.t04"})
    EXPECT_EQ(std::find(missing.begin(), missing.end(), name), missing.end()) << name;
  // Map lumps come map by map, letters in the order t p e d l n z.
  auto at = [&](const char* n) { return std::find(missing.begin(), missing.end(), n) - missing.begin(); };
  EXPECT_LT(at("pelikram.veh"), at("pelikram.p00"));
  EXPECT_LT(at("pelikram.z00"), at("pelikram.t01"));
  EXPECT_LT(at("pelikram.z03"), at("pelikram.pt1"));
  EXPECT_LT(at("pelikram.pt1"), at("defpal1.bin"));
  EXPECT_EQ(report.rfind("lastmap = 3\n", 0), 0u);
}

// No array at all is an empty one: every lump of a one-map game is missing.
TEST(ExpectedLumps, NoArrayIsNoLumpFound) {
  std::string report = stdout_of([] { CHECK_EXPECTED_LUMPS(nullptr); });
  EXPECT_EQ(report.rfind("lastmap = 0\n", 0), 0u) << report;
  EXPECT_EQ(missing_in(report), game_archive_lumps(0));
}

}  // namespace
