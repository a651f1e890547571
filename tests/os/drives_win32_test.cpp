// Drives on Windows: the logical drives, their labels and media. Under
// Wine, C: is the prefix's drive_c and Z: the Linux root.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "pelikram/base/boolean.h"
#include "pelikram/os/drives.h"

using namespace pk;

namespace {

TEST(Drives, ListTheLogicalDrivesAsFarAsTheArrayReaches) {
  RArray<std::string> all(0, 25);
  const int32_t n = drivelist(all);
  ASSERT_GE(n, 1);
  bool has_c = false;
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(all[i].size(), 3u) << all[i];
    EXPECT_EQ(all[i].substr(1), ":\\") << all[i];
    has_c = has_c || all[i] == "C:\\";
  }
  EXPECT_TRUE(has_c);
  RArray<std::string> one(0, 0);
  EXPECT_EQ(drivelist(one), 1);
  EXPECT_EQ(one[0], all[0]);
}

TEST(Drives, LabelsMediaAndRemovability) {
  EXPECT_EQ(hasmedia("C:\\"), 1);
  EXPECT_NE(drivelabel("C:\\"), "<not ready>");
  EXPECT_EQ(isremovable("C:\\"), NO);
  // A drive letter that names nothing is not ready and has no medium.
  char missing[] = "?:\\";
  for (char letter = 'B'; letter <= 'Y'; ++letter) {
    missing[0] = letter;
    if (GetDriveTypeA(missing) == DRIVE_NO_ROOT_DIR) break;
  }
  ASSERT_EQ(GetDriveTypeA(missing), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(drivelabel(missing), "<not ready>");
  EXPECT_EQ(hasmedia(missing), 0);
  EXPECT_EQ(isremovable(missing), NO);
}

}  // namespace
