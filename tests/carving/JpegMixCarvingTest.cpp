// JPEG pictures of 1600x1200 from one camera's settings (the same tables,
// size and sampling), mixed and cut (tests/fixtures/make-jpeg-mixes.sh),
// carved end to end through `vtctl recover --raw-only --extract-carved`
// (512-byte sectors):
//  - a mix of picture A's first clusters and picture B's clusters from the
//    middle of its scan (baseline, restart markers after each row or every
//    three MCUs, progressive, 4:4:4 with tables of its own; one mix at the
//    same cluster in both) is listed and written marked damaged, no larger
//    than the mix and no shorter than A's part, while djpeg, the
//    independent reader, finds every mix broken; the whole pictures beside
//    them are exact and unmarked;
//  - a picture cut inside its header (its Exif segment, its thumbnail, its
//    tables, its scan header) or its scan, followed by zeros, by random
//    bytes, or by random bytes up to the next 4096-byte boundary where a
//    whole picture starts, is listed and written marked damaged, bounded
//    where its structure broke: with zeros after, within its kept bytes;
//    with random bytes after, no further than a segment's length past the
//    cut and never into the next file; every whole picture behind a cut
//    one is exact and unmarked.
// The carved line, the node and the written file agree on size and mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/carving/CarvedListing.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

// One carved picture as the run gave it: its `carved` line, its node in
// the JPEG folder (the number before ".JPG" counts the carved pictures in
// start order) and the file --extract-carved wrote.
struct Carved {
  uint64_t size = 0, nodeSize = 0;
  std::string marks, nodeMarks, written;
  bool hasNode = false;
};

std::map<uint64_t, Carved> CarvedPictures(const testutil::RecoverOutcome& o, const std::string& folder) {
  std::map<uint64_t, Carved> carved;
  std::vector<uint64_t> inOrder;
  for (const auto& f : o.Records()) {
    if (f.size() < 6 || f[0] != "carved" || f[4] != "jpg") continue;
    Carved& c = carved[std::stoull(f[1])];
    c.size = std::stoull(f[2]);
    c.marks = f.size() > 6 ? f[6] : "";
    c.written = testutil::ReadFile(folder + "/" + f[1] + ".jpg");
    inOrder.push_back(std::stoull(f[1]));
  }
  for (const testutil::ListedNode& n : testutil::RecoverListing(o).nodes) {
    const size_t dot = n.path.size() - 4;
    if (n.directory || n.path.size() < 7 || n.path.compare(dot, 4, ".JPG") != 0) continue;
    const size_t number = std::stoul(n.path.substr(dot - 3, 3));
    if (number >= inOrder.size()) continue;
    Carved& c = carved[inOrder[number]];
    c.hasNode = true;
    c.nodeSize = n.size;
    c.nodeMarks = n.marks;
  }
  return carved;
}

// Whether djpeg decodes `bytes` without a warning.
bool DjpegTakes(const testutil::TempDir& dir, const std::string& bytes) {
  const std::string file = dir.file("check.jpg");
  testutil::WriteFile(file, bytes);
  return testutil::Run({"djpeg", "-outfile", "/dev/null", file}).exitCode == 0;
}

class JpegMixCarving : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"convert", "cjpeg", "djpeg", "exiftool", "python3"})
      if (!testutil::HaveTool(tool)) GTEST_SKIP() << "needs " << tool << " (scripts/install-deps)";
    m_folder = carvingtest::FixtureFolder("make-jpeg-mixes.sh");
    ASSERT_FALSE(m_folder.empty());
  }
  // Carves `image` whole and writes its files; checks what every carve
  // holds alike (the listing, its node and the file written agree, and
  // the file written is the image's bytes) and answers the carves.
  std::map<uint64_t, Carved> Carve(const std::string& image, const std::string& bytes) {
    const std::string out = m_dir.file("carved-" + image);
    EXPECT_EQ(testutil::Shell("mkdir " + testutil::Quote(out)).exitCode, 0);
    const testutil::RecoverOutcome o = testutil::RunVtctlRecover(
        m_dir, m_folder + "/" + image + ".img", {"0", "--raw-only", "--extract-carved", out});
    // Damaged pictures are written, and the run says that they are.
    EXPECT_EQ(o.exitCode, 6) << o.err;
    EXPECT_NE(o.err.find("carved files written marked damaged"), std::string::npos) << o.err;
    const std::map<uint64_t, Carved> carved = CarvedPictures(o, out);
    for (const auto& [offset, c] : carved) {
      SCOPED_TRACE(offset);
      EXPECT_TRUE(c.hasNode) << o.out;
      EXPECT_EQ(c.nodeSize, c.size);
      EXPECT_EQ(c.nodeMarks, c.marks);
      EXPECT_EQ(c.written.size(), c.size);
      EXPECT_TRUE(c.written == bytes.substr(offset, c.written.size()));
    }
    return carved;
  }
  std::string m_folder;
  testutil::TempDir m_dir{"jpeg-mixes"};
};

}  // namespace

TEST_F(JpegMixCarving, MixesOfOneCameraSettingsAreMarkedDamagedAndWholePicturesExact) {
  const std::string image = testutil::ReadFile(m_folder + "/mixes.img");
  const std::vector<carvingtest::PlacedFile> placed = carvingtest::ReadPlacedFiles(m_folder + "/mixes.layout");
  ASSERT_GE(placed.size(), 35u);
  const std::map<uint64_t, Carved> carved = Carve("mixes", image);
  size_t mixes = 0;
  for (const carvingtest::PlacedFile& p : placed) {
    SCOPED_TRACE(p.name);
    const auto found = carved.find(p.offset);
    ASSERT_NE(found, carved.end()) << "not carved";
    const Carved& c = found->second;
    const std::string bytes = image.substr(p.offset, p.size);
    if (p.name.compare(0, 4, "mix-") != 0) {
      EXPECT_EQ(c.size, p.size);
      EXPECT_EQ(c.marks, "");
      EXPECT_TRUE(DjpegTakes(m_dir, c.written));
      continue;
    }
    ++mixes;
    // The independent reader finds the mix broken ...
    EXPECT_FALSE(DjpegTakes(m_dir, bytes));
    // ... and so does the carver: no larger than the mix, and A's clusters
    // kept.
    EXPECT_EQ(c.marks, "damaged");
    EXPECT_LE(c.size, p.size);
    const uint64_t kept = std::stoull(p.name.substr(p.name.find('-', 4) + 4)) * 4096;
    EXPECT_GE(c.size + 16, kept);
  }
  EXPECT_EQ(mixes, 20u);
}

TEST_F(JpegMixCarving, PicturesCutInTheirHeaderOrScanEndWhereTheyBreak) {
  std::map<std::string, std::string> pictures;
  for (const char* name : {"exif", "baseline-1", "progressive-1", "restart-1", "baseline-2"})
    pictures[name] = testutil::ReadFile(m_folder + "/" + name + ".jpg");
  for (const char* mode : {"zeros", "random", "near"}) {
    SCOPED_TRACE(mode);
    const std::string image = testutil::ReadFile(m_folder + "/" + mode + ".img");
    const std::vector<carvingtest::PlacedFile> placed = carvingtest::ReadPlacedFiles(m_folder + "/" + mode + ".layout");
    ASSERT_EQ(placed.size(), 28u);
    const std::map<uint64_t, Carved> carved = Carve(mode, image);
    // No carved picture runs on, whatever follows the cut.
    for (const auto& [offset, c] : carved) EXPECT_LT(c.size, 1u << 20) << offset;
    for (size_t i = 0; i < placed.size(); ++i) {
      const carvingtest::PlacedFile& p = placed[i];
      SCOPED_TRACE(p.name + " at " + std::to_string(p.offset));
      const auto found = carved.find(p.offset);
      ASSERT_NE(found, carved.end()) << "not carved";
      const Carved& c = found->second;
      if (p.name.compare(0, 4, "cut-") != 0) {
        EXPECT_EQ(c.size, p.size);
        EXPECT_EQ(c.marks, "");
        EXPECT_TRUE(c.written == pictures.at("baseline-2"));
        continue;
      }
      EXPECT_EQ(c.marks, "damaged");
      // Never into the next file; the picture's own bytes up to the cut,
      // less at most a segment it broke inside.
      ASSERT_LT(i + 1, placed.size());
      EXPECT_LE(p.offset + c.size, placed[i + 1].offset);
      EXPECT_GE(c.size + 128, p.size);
      if (std::string(mode) == "zeros")
        EXPECT_LE(c.size, p.size);
      else
        EXPECT_LE(c.size, p.size + 65536 + 4);
      const std::string& original = pictures.at(p.name.substr(4, p.name.find('@') - 4));
      const size_t own = static_cast<size_t>(std::min(c.size, p.size));
      EXPECT_TRUE(c.written.compare(0, own, original, 0, own) == 0);
    }
  }
}
