// Deleted FAT files that lie around live ones, through vtctl recover on
// volumes mtools filled (make_fat_deleted_images.sh), judged by sleuthkit:
// a file written into the holes between live files comes back whole, as
// icat gives it, yet marked: the files deleted before it whose first
// clusters it passed over hold its bytes now (icat gives them so, exit 0
// here would hide it), and nothing on the volume tells which of them still
// holds its own; one whose first cluster a live file holds now is marked
// overwritten and not extracted; without a FAT the clusters are a guess,
// marked and extracted with its own status. Text files full of words that
// pass for 8.3 names make no lost folder.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

// `fls -r -p` of a volume: path -> inode, deleted ones with their "_".
struct FlsEntry {
  std::string inode;
  bool dir = false;
  bool deleted = false;
};

std::map<std::string, FlsEntry> Fls(const std::string& image) {
  std::map<std::string, FlsEntry> out;
  std::istringstream in(testutil::Run({"fls", "-r", "-p", image}).output);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find(":\t");
    if (tab == std::string::npos || line[0] == 'v' || line[0] == 'V') continue;
    const std::string path = line.substr(tab + 2);
    if (path.find("(Volume Label Entry)") != std::string::npos) continue;
    FlsEntry e;
    e.dir = line[0] == 'd';
    std::istringstream head(line.substr(4, tab - 4));
    std::string word;
    head >> word;
    if (word == "*") {
      e.deleted = true;
      head >> word;
    }
    e.inode = word;
    out[path] = e;
  }
  return out;
}

// Our name for a deleted 8.3 entry whose first character fls shows as '_'.
std::string OurPath(const std::string& flsPath, bool deleted) {
  if (!deleted) return flsPath;
  std::string path = flsPath;
  const size_t slash = path.rfind('/');
  const size_t at = slash == std::string::npos ? 0 : slash + 1;
  if (at < path.size() && path[at] == '_') path[at] = '#';
  return path;
}

class FatDeletedImages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "fls", "icat", "python3"}) VT_REQUIRE_TOOL(tool);
    // Made once per build tree, shared by the tests.
    static std::string error;
    static const std::string dir = testutil::SharedFixture("make_fat_deleted_images.sh", {}, "", error);
    ASSERT_FALSE(dir.empty()) << error;
    m_dir = dir;
  }
  std::string Fixture(const std::string& name) const { return m_dir + "/" + name; }
  testutil::RecoverOutcome Recover(const std::string& image, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"0", "--engines", "fat"};
    args.insert(args.end(), more.begin(), more.end());
    return testutil::RunVtctlRecover(m_tmp, image, args);
  }

  std::string m_dir;
  testutil::TempDir m_tmp{"fatdeleted"};
};

TEST_F(FatDeletedImages, DeletedFilesAroundLiveOnesReadAsIcatGivesThem) {
  for (const char* name : {"fat12.img", "fat16.img", "fat32.img"}) {
    SCOPED_TRACE(name);
    const std::string image = Fixture(name);
    const testutil::RecoverListing listing(Recover(image));
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    int compared = 0;
    for (const auto& [path, e] : Fls(image)) {
      if (!e.deleted || e.dir) continue;
      SCOPED_TRACE(path);
      const testutil::ListedNode* node = listing.At(1, OurPath(path, true));
      ASSERT_NE(node, nullptr);
      EXPECT_TRUE(node->deleted);
      const std::string out = m_tmp.file(std::string(name) + "-" + e.inode);
      const testutil::RecoverOutcome extracted = Recover(image, {"--extract", "1:" + node->path, out});
      if (path == "old/_oomed.bin") {
        // live/newer.bin holds its first cluster now: nothing is written.
        EXPECT_EQ(node->marks, "overwritten");
        EXPECT_EQ(extracted.exitCode, 5) << extracted.err;
        EXPECT_NE(extracted.err.find("a live file now holds"), std::string::npos) << extracted.err;
        EXPECT_FALSE(testutil::Run({"test", "-e", out}).exitCode == 0);
        continue;
      }
      // frag.bin passed over the first clusters of keep/a2.bin and
      // keep/a4.bin: the three cross, all are marked.
      EXPECT_EQ(node->marks, "clusters-unknown");
      ASSERT_EQ(extracted.exitCode, 6) << extracted.err;
      const std::string icat = testutil::Run({"icat", image, e.inode}).output;
      EXPECT_EQ(icat.size(), node->size);
      EXPECT_TRUE(testutil::ReadFile(out) == icat);
      const std::string frag = testutil::ReadFile(Fixture("frag.bin"));
      if (path == "_rag.bin") {
        EXPECT_TRUE(icat == frag);
      } else {
        // The holes hold frag.bin's first pieces now.
        EXPECT_TRUE(frag.find(icat.substr(0, 4096)) != std::string::npos) << "not frag.bin's bytes";
      }
      ++compared;
    }
    // frag.bin and the two holes it was written into.
    EXPECT_EQ(compared, 3);
  }
}

TEST_F(FatDeletedImages, WithoutAFatTheClustersAreAGuessAndSaySo) {
  // Both FATs of the FAT32 volume zeroed: the partition is still found
  // (boot sector, folders), but nothing tells which clusters are allocated
  // beyond the live files the walk meets.
  const std::string image = m_tmp.file("nofat.img");
  std::string bytes = testutil::ReadFile(Fixture("fat32.img"));
  ASSERT_GT(bytes.size(), 1024u);
  const auto le16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8; };
  const uint64_t reserved = le16(14), fats = uint8_t(bytes[16]);
  const uint64_t fatSize = le16(36) | uint64_t(le16(38)) << 16;
  bytes.replace(reserved * 512, fats * fatSize * 512, fats * fatSize * 512, '\0');
  testutil::WriteFile(image, bytes);

  const testutil::RecoverListing listing(Recover(image));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  const testutil::ListedNode* frag = listing.At(1, "#rag.bin");
  ASSERT_NE(frag, nullptr) << listing.err;
  EXPECT_EQ(frag->marks, "clusters-unknown");
  const std::string out = m_tmp.file("frag.bin");
  const testutil::RecoverOutcome extracted = Recover(image, {"--extract", "1:#rag.bin", out});
  EXPECT_EQ(extracted.exitCode, 6) << extracted.err;
  EXPECT_NE(extracted.err.find("cannot be known past a point"), std::string::npos) << extracted.err;
  // The guess passes over the live files the walk met: here it is right.
  EXPECT_TRUE(testutil::ReadFile(out) == testutil::ReadFile(Fixture("frag.bin")));
  // A live file's first cluster is allocated whatever the FAT says.
  const testutil::ListedNode* doomed = listing.At(1, "old/#oomed.bin");
  ASSERT_NE(doomed, nullptr);
  EXPECT_EQ(doomed->marks, "overwritten,clusters-unknown");
}

TEST_F(FatDeletedImages, TextThatPassesForEntriesMakesNoLostFolder) {
  const std::string image = Fixture("texts.img");
  const testutil::RecoverListing listing(Recover(image));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  std::map<std::string, bool> ours, theirs;
  for (const testutil::ListedNode& n : listing.nodes) ours[n.path] = n.deleted;
  for (const auto& [path, e] : Fls(image)) theirs[OurPath(path, e.deleted)] = e.deleted;
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.size(), 35u);
}

}  // namespace
