// Files in two pieces, carved end to end through `vtctl recover --raw-only`:
// a PNG picture, a ZIP archive and a JPEG picture whose first part is
// followed by another file's bytes (the rest of each lies elsewhere), beside
// whole copies of the same files. The carver does not put the pieces back
// together; it carves the first piece, and the listing marks it `damaged`
// because it fails its format's own check (PNG chunk CRC-32s, the ZIP
// CRC-32s and central directory, the JPEG scan structure). The whole files
// carry no mark.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

constexpr size_t kSlot = 256 << 10;  // each file at its own 256 KiB

// The listed file nodes under the carved-file folders: name (the path's
// last part) to its marks field ("" for none), and the carved sizes.
std::map<std::string, std::string> MarksByName(const testutil::RecoverOutcome& o) {
  std::map<std::string, std::string> marks;
  for (const auto& f : o.Records()) {
    if (f.size() < 7 || f[0] != "node" || f[2] != "f") continue;
    const std::string name = f[6].substr(f[6].rfind('/') + 1);
    marks[name] = f.size() > 7 ? f[7] : "";
  }
  return marks;
}

}  // namespace

TEST(TwoPieceCarving, AFirstPieceFollowedByOtherBytesIsListedDamaged) {
  const std::string png =
      carvingtest::InstalledPackageFile("adwaita-icon-theme", "/512x512/places/folder-pictures.png");
  const std::string jpeg = carvingtest::InstalledPackageFile("qtbase5-dev", "/Qt-header-bg.jpg");
  const std::string other = carvingtest::InstalledPackageFile("qtbase5-dev", "/Qt-footer-bg.jpg");
  ASSERT_GT(png.size(), 15000u) << "adwaita-icon-theme (scripts/install-deps)";
  ASSERT_EQ(jpeg.size(), 11264u) << "qtbase5-dev (scripts/install-deps)";
  VT_REQUIRE_TOOL("zip");

  testutil::TempDir dir("two-piece");
  // An archive of stored entries, so that its CRC-32s are checked.
  ASSERT_EQ(
      testutil::Shell("cd " + dir.path() + " && head -c 20000 /dev/urandom > a && head -c 20000 /dev/urandom > b " +
                      "&& zip -q -0 -X whole.zip a b")
          .exitCode,
      0);
  const std::string zip = testutil::ReadFile(dir.file("whole.zip"));
  ASSERT_GT(zip.size(), 40000u);

  // Each first piece: the file's first part, then bytes of another file
  // where its rest would be (PNG: inside its image data; ZIP: inside the
  // first entry; JPEG: inside its scan).
  const std::vector<std::pair<std::string, std::string>> files = {
      {"png", png},
      {"png-two-pieces", png.substr(0, 10000) + png.substr(png.size() - 9000)},
      {"zip", zip},
      {"zip-two-pieces", zip.substr(0, 10000) + std::string(other.data(), other.size()) + zip.substr(21000)},
      {"jpeg", jpeg},
      {"jpeg-two-pieces", jpeg.substr(0, 6000) + other},
  };
  std::string image(kSlot * (files.size() + 1), '\0');
  for (size_t i = 0; i < files.size(); ++i) image.replace(kSlot * (i + 1), files[i].second.size(), files[i].second);
  testutil::WriteFile(dir.file("disk.img"), image);

  const testutil::RecoverOutcome o = testutil::RunVtctlRecover(dir, dir.file("disk.img"), {"0", "--raw-only"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  // The carved lines, by start offset: every file was carved.
  std::map<uint64_t, uint64_t> carved;
  for (const auto& f : o.Records())
    if (f.size() >= 3 && f[0] == "carved") carved[std::stoull(f[1])] = std::stoull(f[2]);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_GT(carved[kSlot * (i + 1)], 0u) << files[i].first;
  EXPECT_EQ(carved[kSlot * 1], png.size());
  EXPECT_EQ(carved[kSlot * 3], zip.size());
  EXPECT_EQ(carved[kSlot * 5], jpeg.size());

  // The first piece of each ends where its own structure ends.
  EXPECT_LT(carved[kSlot * 2], kSlot);
  EXPECT_LT(carved[kSlot * 4], kSlot);
  EXPECT_LT(carved[kSlot * 6], kSlot);

  // Nodes are named in start order within their type's folder (an
  // archive after its first entry's name): number 000 is the whole file,
  // number 001 its first piece.
  const std::map<std::string, std::string> marks = MarksByName(o);
  const std::map<std::string, std::string> expected = {
      {"FILE000.PNG", ""},     {"FILE001.PNG", "damaged"}, {"a000.ZIP", ""},
      {"a001.ZIP", "damaged"}, {"FILE000.JPG", ""},        {"FILE001.JPG", "damaged"},
  };
  for (const auto& [name, mark] : expected) {
    ASSERT_TRUE(marks.count(name)) << name << " is not listed:\n" << o.out;
    EXPECT_EQ(marks.at(name), mark) << name;
  }
}
