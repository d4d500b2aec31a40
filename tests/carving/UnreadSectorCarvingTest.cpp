// JPEG pictures carved end to end through `vtctl recover --raw-only` from a
// disk whose reads fail at chosen sectors (the badsectors FUSE file, as it
// is and under a read-only loop device of 4096-byte sectors), the pictures
// made by cjpeg (with and without restart markers, progressive) and by
// ImageMagick (make-carving-unread.sh):
//  - a picture with bytes in unread sectors is carved to its end, at its
//    whole size, marked `unread=N` (N of its bytes lie in the unread
//    sectors; `damaged` too where no restart marker lets its blocks be
//    counted again past them, so the rest of its scan is not checked), and
//    written with the bytes read at their places and zeros for the rest;
//    its extraction exits 6;
//  - the pictures beside it are exact and unmarked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/carving/CarvedListing.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/BadSectorDisk.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

using carvingtest::PlacedFile;

struct Case {
  const char* name;
  const char* picture;  // the picture the bad bytes lie in
  double fraction;      // where: this part of its size in, plus `plus` bytes
  uint64_t plus;
  uint64_t length;  // bad bytes
  int loop;         // the loop device's sector size; 0: the file itself
  bool damaged;     // marked damaged too
};

const Case kCases[] = {
    {"SectorInAScanWithoutRestartMarkers", "baseline.jpg", 0.4, 0, 512, 0, true},
    {"SectorInAScanWithRestartMarkers", "restart.jpg", 0.4, 0, 512, 0, false},
    {"RunAcrossRestartIntervals", "restart.jpg", 0.5, 0, 32768, 0, false},
    {"SectorOfTheTablesAndScanHeader", "restart.jpg", 0, 512, 512, 0, true},
    {"SectorInAProgressiveScan", "progressive.jpg", 0.5, 0, 512, 0, true},
    {"SectorOfFourKiBOnALoopDevice", "magick.jpg", 0.6, 100, 512, 4096, true},
    {"RestartMarkersOnALoopDeviceOfFourKiB", "restart.jpg", 0.7, 0, 512, 4096, false},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class UnreadSectorCarving : public ::testing::TestWithParam<Case> {};

TEST_P(UnreadSectorCarving, ATouchedPictureIsWholeAndMarkedItsNeighboursExact) {
  const Case& c = GetParam();
  VT_REQUIRE_ROOT();
  VT_REQUIRE_BAD_SECTOR_DISK(c.loop);
  for (const char* tool : {"convert", "cjpeg"}) VT_REQUIRE_TOOL(tool);
  const std::string folder = carvingtest::FixtureFolder("make-carving-unread.sh");
  ASSERT_FALSE(folder.empty());
  const std::string image = folder + "/pictures.img";
  const std::vector<PlacedFile> placed = carvingtest::ReadPlacedFiles(folder + "/pictures.layout");
  ASSERT_EQ(placed.size(), 4u);
  const auto touched = std::find_if(placed.begin(), placed.end(), [&](const PlacedFile& p) { return p.name == c.picture; });
  ASSERT_NE(touched, placed.end());

  const uint64_t badStart = touched->offset + static_cast<uint64_t>(touched->size * c.fraction) + c.plus;
  testutil::BadSectorDisk disk(image, {{badStart, c.length}}, c.loop);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const uint64_t ss = static_cast<uint64_t>(disk.SectorSize());
  // The unread sectors, in bytes of the image.
  const uint64_t unreadStart = badStart / ss * ss, unreadEnd = (badStart + c.length + ss - 1) / ss * ss;

  testutil::TempDir dir("unread-carving");
  const std::string out = dir.file("carved");
  ASSERT_EQ(testutil::Shell("mkdir " + testutil::Quote(out)).exitCode, 0);
  const testutil::RecoverOutcome o = testutil::RunVtctlRecover(dir, disk.Path(), {"0", "--raw-only", "--extract-carved", out});
  EXPECT_EQ(o.exitCode, 6) << o.err;
  const std::map<uint64_t, carvingtest::CarvedListing> carved = carvingtest::CarvedByOffset(o);
  EXPECT_EQ(carved.size(), placed.size()) << o.out;

  for (size_t i = 0; i < placed.size(); ++i) {
    const PlacedFile& p = placed[i];
    SCOPED_TRACE(p.name);
    const auto found = carved.find(p.offset);
    ASSERT_NE(found, carved.end()) << "not carved\n" << o.out << o.err;
    const carvingtest::CarvedListing& l = found->second;
    EXPECT_EQ(l.size, p.size);
    const std::string source = testutil::ReadFile(folder + "/" + p.name);
    ASSERT_EQ(source.size(), p.size);
    if (&p != &*touched) {
      EXPECT_EQ(l.marks, "");
      carvingtest::ExpectNodeAndFileAsListed(l, p.offset, image, out);
      continue;
    }
    // The bytes read at their places, zeros for those not read.
    std::string expected = source;
    const uint64_t from = std::max(unreadStart, p.offset) - p.offset;
    const uint64_t to = std::min(unreadEnd, p.offset + p.size) - p.offset;
    ASSERT_LT(from, to);
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(from), expected.begin() + static_cast<std::ptrdiff_t>(to),
              '\0');
    EXPECT_EQ(l.marks, std::string(c.damaged ? "damaged," : "") + "unread=" + std::to_string(to - from));
    EXPECT_EQ(l.nodeMarks, l.marks);
    EXPECT_TRUE(testutil::ReadFile(out + "/" + std::to_string(p.offset) + ".jpg") == expected)
        << "not the bytes read with zeros for the unread ones";
    // Its extraction says that it is not whole.
    char node[64];
    snprintf(node, sizeof node, "JPEG Graphics file/FILE%03zu.JPG", i);
    const std::string file = dir.file("extracted.jpg");
    const testutil::RecoverOutcome x = testutil::RunVtctlRecover(dir, disk.Path(), {"0", "--raw-only", "--extract", node, file});
    EXPECT_EQ(x.exitCode, 6) << x.err;
    EXPECT_TRUE(testutil::ReadFile(file) == expected) << "extracted: not the bytes read with zeros for the unread ones";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadSectorCarving, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
