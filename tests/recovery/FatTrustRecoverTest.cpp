// FAT and exFAT answers a user can trust, through vtctl recover on volumes
// the real drivers wrote (make_fat_trust_images.sh: mtools and fusefat,
// exfat-fuse), whose every file's bytes the fixture kept. No two nodes of a
// tree share an id (a deleted file and the live one that reused its
// clusters, two deleted files sharing a first cluster), each listed file is
// reached by its id, and what comes back with status 0 is that file's own
// bytes: the rest is refused (5) or marked and written in part (6), never
// another file's bytes with 0. A live FAT file holds what its chain holds
// (a size past the chain, a chain broken off, both FATs zeroed), and a
// FAT32 volume the image cuts short keeps its type. Sleuthkit (fls, icat)
// gives the same bytes for every file written with 0.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

using testutil::ListedNode;
using testutil::RecoverListing;
using testutil::RecoverOutcome;

uint32_t LE(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
void PutLE(std::string& b, size_t at, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A FAT volume's bytes with its boot sector's layout, to patch entries and
// chains as a damaged disk would have them.
struct FatImage {
  std::string bytes;
  uint64_t fatStart = 0, fatBytes = 0, dataStart = 0, clusterBytes = 0;
  int fats = 0, bits = 0;

  explicit FatImage(const std::string& path) : bytes(testutil::ReadFile(path)) {
    const uint64_t sector = LE(bytes, 11, 2), reserved = LE(bytes, 14, 2), rootEntries = LE(bytes, 17, 2);
    fats = static_cast<uint8_t>(bytes[16]);
    const uint64_t fatSectors = LE(bytes, 22, 2) ? LE(bytes, 22, 2) : LE(bytes, 36, 4);
    const uint64_t total = LE(bytes, 19, 2) ? LE(bytes, 19, 2) : LE(bytes, 32, 4);
    fatStart = reserved * sector;
    fatBytes = fatSectors * sector;
    dataStart = fatStart + fats * fatBytes + rootEntries * 32;
    clusterBytes = static_cast<uint8_t>(bytes[13]) * sector;
    const uint64_t clusters = (total * sector - dataStart) / clusterBytes;
    bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  }
  uint32_t Next(uint32_t c) const {
    if (bits == 32) return LE(bytes, fatStart + 4ull * c, 4) & 0x0FFFFFFF;
    if (bits == 16) return LE(bytes, fatStart + 2ull * c, 2);
    const uint32_t w = LE(bytes, fatStart + c * 3ull / 2, 2);
    return c & 1 ? w >> 4 : w & 0xFFF;
  }
  // Sets the entry of `c` in every copy (FAT16 and FAT32).
  void SetNext(uint32_t c, uint32_t v) {
    for (int i = 0; i < fats; ++i) PutLE(bytes, fatStart + i * fatBytes + (bits / 8) * c, bits / 8, v);
  }
  // The first cluster of the short entry at byte `entry`.
  uint32_t FirstCluster(uint64_t entry) const {
    return LE(bytes, entry + 26, 2) | (bits == 32 ? LE(bytes, entry + 20, 2) << 16 : 0);
  }
  std::string Cluster(uint32_t c) const { return bytes.substr(dataStart + (c - 2) * clusterBytes, clusterBytes); }
};

class FatTrustRecover : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_ROOT();
    if (!testutil::HaveFuse()) GTEST_SKIP() << "needs /dev/fuse (runs in CI)";
    for (const char* tool :
         {"mkfs.vfat", "mcopy", "fusefat", "mkfs.exfat", "mount.exfat-fuse", "python3", "fls", "icat"})
      VT_REQUIRE_TOOL(tool);
    // Made once per build tree, shared by the tests.
    static std::string error;
    static const std::string dir = testutil::SharedFixture("make_fat_trust_images.sh", {}, "", error);
    ASSERT_FALSE(dir.empty()) << error;
    m_dir = dir;
  }
  RecoverOutcome Recover(const std::string& image, const std::vector<std::string>& args) {
    return testutil::RunVtctlRecover(m_tmp, image, args);
  }
  // The bytes the fixture wrote for `path` of `volume` ("fat16", "exfat").
  std::string Original(const std::string& volume, const std::string& path) const {
    return testutil::ReadFile(m_dir + "/" + volume + "/" + path);
  }
  // fls -r -p: path -> inode (deleted 8.3 names with fls's '_').
  std::map<std::string, std::string> Fls(const std::string& image, bool exfat) {
    std::map<std::string, std::string> out;
    std::vector<std::string> argv{"fls", "-r", "-p", image};
    if (exfat) argv.insert(argv.begin() + 1, {"-f", "exfat"});
    std::istringstream in(testutil::Run(argv).output);
    for (std::string line; std::getline(in, line);) {
      const size_t tab = line.find(":\t");
      if (tab == std::string::npos || line.compare(0, 3, "r/r") != 0) continue;
      std::string inode = line.substr(4, tab - 4);
      if (inode.rfind("* ", 0) == 0) inode = inode.substr(2);
      std::string path = line.substr(tab + 2);
      const size_t slash = path.rfind('/');
      const size_t at = slash == std::string::npos ? 0 : slash + 1;
      if (at < path.size() && path[at] == '_') path[at] = '#';
      out[path] = inode;
    }
    return out;
  }

  std::string m_dir;
  testutil::TempDir m_tmp{"fattrust"};
};

// What each file of the fixture must come back as: deleted or live, and
// its marks (none: its own bytes with status 0).
struct Expected {
  bool deleted;
  const char* marks;
};
const std::map<std::string, Expected>& ExpectedFiles() {
  static const std::map<std::string, Expected> files = {
      {"reuse/old-version.bin", {true, "overwritten"}},  // keep/new-version.txt took its clusters
      {"keep/new-version.txt", {false, ""}},
      {"keep/first-hole.bin", {false, ""}},
      {"keep/fragmented.bin", {false, ""}},  // in the hole and past third-hole.bin
      {"keep/third-hole.bin", {false, ""}},
      {"gone-folder/inside-file.txt", {true, ""}},  // in a deleted folder
      {"docs/clean-text.txt", {true, ""}},
      {"small-live.txt", {false, ""}},
      {"pair/first-turn.bin", {true, "clusters-unknown"}},  // written in turns
      {"pair/second-turn.bin", {true, "clusters-unknown"}},
      {"docs/big-text.txt", {true, "clusters-unknown"}},  // filler-file.bin took its first clusters
      {"filler-file.bin", {true, "clusters-unknown"}},
  };
  return files;
}

// The fixture's path of a listed one: a deleted entry whose long name is
// gone is listed by its 8.3 name, '#' for its first character.
std::string FixturePath(const std::string& listed) {
  if (ExpectedFiles().count(listed)) return listed;
  const size_t cut = listed.rfind('/') + 1;  // 0 without a folder
  if (listed.size() <= cut || listed[cut] != '#') return listed;
  for (const auto& [path, expected] : ExpectedFiles())
    if (path.size() == listed.size() && path.compare(0, cut, listed, 0, cut) == 0 &&
        strcasecmp(path.c_str() + cut + 1, listed.c_str() + cut + 1) == 0)
      return path;
  return listed;
}

TEST_F(FatTrustRecover, EveryListedIdIsItsOwnAndGivesItsFileOrItsRefusal) {
  for (const char* volume : {"fat12", "fat16", "fat32", "exfat"}) {
    const std::string image = m_dir + "/" + volume + ".img";
    const bool exfat = std::string(volume) == "exfat";
    std::vector<std::vector<std::string>> runs{{"0"}};
    if (exfat) {
      // The volume's deleted-file search and its complete search too.
      const char letter = testutil::VtctlLetterOf(m_tmp, image, image);
      ASSERT_NE(letter, 0);
      runs.push_back({std::string(1, letter)});
      runs.push_back({std::string(1, letter), "--complete"});
    }
    const std::map<std::string, std::string> fls = Fls(image, exfat);
    for (const std::vector<std::string>& run : runs) {
      SCOPED_TRACE(std::string(volume) + " recover " + run[0] + (run.size() > 1 ? " " + run[1] : ""));
      const bool quick = run.size() == 1 && run[0] != "0";
      const RecoverListing listing(Recover(image, run));
      ASSERT_EQ(listing.exitCode, 0) << listing.err;
      std::map<int64_t, std::string> ids;
      std::set<std::string> seen;
      for (const ListedNode& n : listing.nodes) {
        ASSERT_EQ(n.tree, 1) << n.path;
        const auto [at, added] = ids.emplace(n.id, n.path);
        EXPECT_TRUE(added) << n.path << " and " << at->second << " share id " << n.id;
        if (n.directory) continue;
        SCOPED_TRACE(n.path);
        const std::string path = FixturePath(n.path);
        const auto expected = ExpectedFiles().find(path);
        ASSERT_NE(expected, ExpectedFiles().end()) << "a file the fixture never wrote";
        EXPECT_EQ(n.deleted, expected->second.deleted);
        EXPECT_EQ(n.marks, expected->second.marks);
        seen.insert(path);

        const std::string out = m_tmp.file("by-id-" + std::to_string(n.id));
        std::vector<std::string> args = run;
        args.insert(args.end(), {"--extract-id", "1:" + std::to_string(n.id), out});
        const RecoverOutcome extracted = Recover(image, args);
        if (n.marks.find("overwritten") != std::string::npos) {
          EXPECT_EQ(extracted.exitCode, 5) << extracted.err;
          EXPECT_FALSE(std::filesystem::exists(out));
          continue;
        }
        const std::string bytes = testutil::ReadFile(out);
        std::filesystem::remove(out);
        if (!n.marks.empty()) {
          EXPECT_EQ(extracted.exitCode, 6) << extracted.err;
          continue;
        }
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
        EXPECT_TRUE(bytes == Original(volume, path)) << "not the file's own bytes";
        // Sleuthkit reads the same bytes.
        const auto inode = fls.find(n.path);
        ASSERT_NE(inode, fls.end());
        std::vector<std::string> icat{"icat", image, inode->second};
        if (exfat) icat.insert(icat.begin() + 1, {"-f", "exfat"});
        EXPECT_TRUE(testutil::Run(icat).output == bytes) << "icat differs";
      }
      // Every file the fixture left an entry for (the deleted-file search:
      // every deleted one).
      size_t wanted = 0;
      for (const auto& [path, expected] : ExpectedFiles()) wanted += quick ? expected.deleted : 1;
      EXPECT_EQ(seen.size(), wanted);
    }
  }
}

// A live file's directory entry holding three times its chain's size, its
// chain broken off after two clusters (both FATs), both FATs zeroed: the
// file is marked and written in part (6), never stretched over the
// clusters that follow with 0.
TEST_F(FatTrustRecover, ALiveFileHoldsWhatItsChainHolds) {
  for (const char* volume : {"fat12", "fat16", "fat32"}) {
    SCOPED_TRACE(volume);
    const std::string fixture = m_dir + "/" + volume + ".img", image = m_tmp.file(std::string(volume) + ".img");
    const RecoverListing intact(Recover(fixture, {"0"}));
    ASSERT_EQ(intact.exitCode, 0) << intact.err;
    const ListedNode* text = intact.At(1, "keep/new-version.txt");
    const ListedNode* fragmented = intact.At(1, "keep/fragmented.bin");
    ASSERT_TRUE(text && fragmented);
    const FatImage fat(fixture);
    // The id is where the file's short entry lies: its size is there.
    ASSERT_EQ(LE(fat.bytes, text->id + 28, 4), text->size);
    ASSERT_EQ(LE(fat.bytes, fragmented->id + 28, 4), fragmented->size);
    const std::string out = m_tmp.file("out");
    auto extract = [&](const std::string& path) {
      std::filesystem::remove(out);
      return Recover(image, {"0", "--extract", "1:" + path, out});
    };

    {
      SCOPED_TRACE("a size three times the chain's");
      FatImage patched(fixture);
      PutLE(patched.bytes, text->id + 28, 4, static_cast<uint32_t>(3 * text->size));
      testutil::WriteFile(image, patched.bytes);
      const RecoverListing listing(Recover(image, {"0"}));
      const ListedNode* node = listing.At(1, "keep/new-version.txt");
      ASSERT_NE(node, nullptr) << listing.err;
      EXPECT_EQ(node->size, 3 * text->size);
      EXPECT_EQ(node->marks, "size-damaged");
      const RecoverOutcome o = extract("keep/new-version.txt");
      EXPECT_EQ(o.exitCode, 6) << o.err;
      // The chain's three clusters, as icat gives them.
      const std::string bytes = testutil::ReadFile(out);
      EXPECT_EQ(bytes.size(), 3 * fat.clusterBytes);
      EXPECT_EQ(bytes.substr(0, text->size), Original(volume, "keep/new-version.txt"));
      const std::string inode = Fls(image, false).at("keep/new-version.txt");
      EXPECT_TRUE(testutil::Run({"icat", image, inode}).output == bytes);
    }
    if (fat.bits != 12) {
      SCOPED_TRACE("a chain broken off after two clusters");
      FatImage patched(fixture);
      const uint32_t second = patched.Next(patched.FirstCluster(fragmented->id));
      ASSERT_GE(second, 2u);
      patched.SetNext(second, 0);
      testutil::WriteFile(image, patched.bytes);
      const RecoverListing listing(Recover(image, {"0"}));
      const ListedNode* node = listing.At(1, "keep/fragmented.bin");
      ASSERT_NE(node, nullptr) << listing.err;
      EXPECT_EQ(node->marks, "clusters-unknown");
      const RecoverOutcome o = extract("keep/fragmented.bin");
      EXPECT_EQ(o.exitCode, 6) << o.err;
      EXPECT_NE(o.err.find("cannot be known past a point"), std::string::npos) << o.err;
      EXPECT_EQ(testutil::ReadFile(out).substr(0, 2 * fat.clusterBytes),
                Original(volume, "keep/fragmented.bin").substr(0, 2 * fat.clusterBytes));
    }
    {
      SCOPED_TRACE("both FATs zeroed");
      FatImage patched(fixture);
      patched.bytes.replace(patched.fatStart, patched.fats * patched.fatBytes, patched.fats * patched.fatBytes, '\0');
      testutil::WriteFile(image, patched.bytes);
      const RecoverListing listing(Recover(image, {"0"}));
      ASSERT_EQ(listing.exitCode, 0) << listing.err;
      int live = 0;
      for (const ListedNode& n : listing.nodes) {
        if (n.directory || n.deleted) continue;
        SCOPED_TRACE(n.path);
        // One cluster needs no chain; more are a guess.
        EXPECT_EQ(n.marks, n.size > fat.clusterBytes ? "clusters-unknown" : "");
        ++live;
      }
      EXPECT_EQ(live, 5);
      RecoverOutcome o = extract("small-live.txt");
      EXPECT_EQ(o.exitCode, 0) << o.err;
      EXPECT_EQ(testutil::ReadFile(out), Original(volume, "small-live.txt"));
      // The guess runs on from the first cluster; the file is in two pieces.
      o = extract("keep/fragmented.bin");
      EXPECT_EQ(o.exitCode, 6) << o.err;
      EXPECT_NE(testutil::ReadFile(out), Original(volume, "keep/fragmented.bin"));
    }
  }
}

// A FAT32 volume whose image is cut short (to 4 MiB of its 40): fewer
// clusters than a FAT32 has, yet its boot sector says FAT32, as fsstat
// does; its files come back whole.
TEST_F(FatTrustRecover, AFat32VolumeCutShortKeepsItsType) {
  VT_REQUIRE_TOOL("fsstat");
  const std::string image = m_tmp.file("cut.img");
  testutil::WriteFile(image, testutil::ReadFile(m_dir + "/fat32.img").substr(0, 4u << 20));
  EXPECT_NE(testutil::Run({"fsstat", image}).output.find("File System Type: FAT32"), std::string::npos);
  const RecoverListing listing(Recover(image, {"0"}));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  const testutil::ListedPartition* p = listing.At(uint64_t(0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->number, 1);
  EXPECT_EQ(p->type, "FAT32");
  for (const char* path : {"small-live.txt", "keep/fragmented.bin", "keep/new-version.txt"}) {
    SCOPED_TRACE(path);
    const ListedNode* node = listing.At(1, path);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->marks, "");
    const std::string out = m_tmp.file("cut-out");
    std::filesystem::remove(out);
    const RecoverOutcome o = Recover(image, {"0", "--extract", std::string("1:") + path, out});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(testutil::ReadFile(out), Original("fat32", path));
  }
}

}  // namespace
