// Deleted FAT files that lie around live ones, through vtctl recover on
// volumes mtools filled (make_fat_deleted_images.sh), judged by sleuthkit:
// a file written into the holes between live files comes back whole, as
// icat gives it, yet marked: the files deleted before it whose first
// clusters it passed over hold its bytes now (icat gives them so, exit 0
// here would hide it), and nothing on the volume tells which of them still
// holds its own; one whose first cluster a live file holds now is marked
// overwritten and not extracted; without a FAT the clusters are a guess,
// marked and extracted with its own status. Text files full of words that
// pass for 8.3 names make no lost folder. FAT32 entries whose reserved top
// bits are set read as the same entries without them; the live files of a
// folder whose own entry alone was deleted are read through their chains.
// A FAT32 whose FAT is longer than what a table holds in memory
// (make_fat_big_table_images.sh) has its folders, files and a deleted file
// where fls and icat find them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <algorithm>
#include <tuple>

#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"
#include "tests/fat/FatTestData.h"

namespace {

struct FlsEntry {
  std::string inode;
  bool dir = false;
  bool deleted = false;
};

// `fls -r -p` of a volume, or of the folder `folder` (an inode) with
// `prefix` before its paths: path -> inode, deleted ones with their "_".
std::map<std::string, FlsEntry> Fls(const std::string& image, const std::string& folder = "",
                                    const std::string& prefix = "", bool recursive = true) {
  std::vector<std::string> argv{"fls", "-p", image};
  if (recursive) argv.insert(argv.begin() + 1, "-r");
  if (!folder.empty()) argv.push_back(folder);
  std::map<std::string, FlsEntry> out;
  std::istringstream in(testutil::Run(argv).output);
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
    out[prefix + path] = e;
  }
  return out;
}

// The same for a large volume: the root, then each of its folders, which
// leaves out the search for orphan files over the whole volume that fls
// makes when it lists the root recursively (half a minute for 10 GiB).
std::map<std::string, FlsEntry> FlsFolderByFolder(const std::string& image) {
  std::map<std::string, FlsEntry> out = Fls(image, "", "", false);
  for (const auto& [path, e] : std::map<std::string, FlsEntry>(out))
    if (e.dir) out.merge(Fls(image, e.inode, path + "/"));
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

// What a listing says of each node, in an order that does not depend on
// the tree walk.
std::vector<std::tuple<std::string, bool, bool, uint64_t, std::string>> Described(
    const testutil::RecoverListing& listing) {
  std::vector<std::tuple<std::string, bool, bool, uint64_t, std::string>> out;
  for (const testutil::ListedNode& n : listing.nodes) out.emplace_back(n.path, n.directory, n.deleted, n.size, n.marks);
  std::sort(out.begin(), out.end());
  return out;
}

std::string IcatOf(const std::string& image, const std::string& inode) {
  return testutil::Run({"icat", image, inode}).output;
}

TEST_F(FatDeletedImages, Fat32EntriesWithTheirReservedBitsSetReadAsWithout) {
  // Every entry of both FATs, free ones too, with its reserved top bits
  // set: the same volume for fls, mtools and the recovery.
  const std::string original = Fixture("fat32.img");
  std::string bytes = testutil::ReadFile(original);
  ASSERT_GT(fattest::SetFat32ReservedBits(bytes), 100000u);
  const std::string image = m_tmp.file("reserved-bits.img");
  testutil::WriteFile(image, bytes);
  const auto theirs = Fls(image);
  ASSERT_EQ(theirs.size(), Fls(original).size());

  const testutil::RecoverListing before(Recover(original));
  const testutil::RecoverListing listing(Recover(image));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  EXPECT_EQ(Described(listing), Described(before));
  int compared = 0;
  for (const auto& [path, e] : theirs) {
    if (e.dir) continue;
    SCOPED_TRACE(path);
    const testutil::ListedNode* node = listing.At(1, OurPath(path, e.deleted));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->deleted, e.deleted);
    if (!e.deleted) {
      EXPECT_EQ(node->marks, "");
    }
    // A live file holds old/doomed.bin's first cluster: refused as before.
    if (node->marks.find("overwritten") != std::string::npos) continue;
    const std::string out = m_tmp.file("reserved-" + e.inode);
    const testutil::RecoverOutcome extracted = Recover(image, {"--extract", "1:" + node->path, out});
    EXPECT_EQ(extracted.exitCode, node->marks.empty() ? 0 : 6) << extracted.err;
    EXPECT_TRUE(testutil::ReadFile(out) == IcatOf(image, e.inode));
    ++compared;
  }
  // The five live files, frag.bin and the two holes it was written into.
  EXPECT_EQ(compared, 8);
}

TEST_F(FatDeletedImages, FilesOfAFolderWhoseOwnEntryAloneIsDeletedReadThroughTheirChains) {
  for (const char* name : {"fat12.img", "fat16.img", "fat32.img"}) {
    SCOPED_TRACE(name);
    const std::string original = Fixture(name);
    std::string bytes = testutil::ReadFile(original);
    // The entry of keep/ in the root, marked deleted: its files' entries
    // and chains stay as they were.
    const std::string head("KEEP       \x10", 12);
    size_t at = bytes.find(head);
    while (at != std::string::npos && at % 32 != 0) at = bytes.find(head, at + 1);
    ASSERT_NE(at, std::string::npos);
    bytes[at] = '\xE5';
    const std::string image = m_tmp.file(std::string("folder-gone-") + name);
    testutil::WriteFile(image, bytes);

    const testutil::RecoverListing listing(Recover(image));
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    int compared = 0;
    for (const auto& [path, e] : Fls(original)) {
      if (e.dir || e.deleted || path.compare(0, 5, "keep/") != 0) continue;
      SCOPED_TRACE(path);
      const testutil::ListedNode* node = listing.Deleted(1, "eep/" + path.substr(5));
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->marks, "");
      const std::string out = m_tmp.file(std::string(name) + "-gone-" + e.inode);
      const testutil::RecoverOutcome extracted = Recover(image, {"--extract", "1:" + node->path, out});
      EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
      EXPECT_TRUE(testutil::ReadFile(out) == IcatOf(original, e.inode));
      ++compared;
    }
    // a1, a3, a5 and a6.
    EXPECT_EQ(compared, 4);
  }
}

class FatBigTable : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "fls", "icat", "python3", "fallocate"}) VT_REQUIRE_TOOL(tool);
    static std::string error;
    static const std::string dir = testutil::SharedFixture("make_fat_big_table_images.sh", {}, "", error);
    ASSERT_FALSE(dir.empty()) << error;
    m_dir = dir;
  }

  std::string m_dir;
  testutil::TempDir m_tmp{"fatbig"};
};

TEST_F(FatBigTable, FoldersFilesAndADeletedFileWhereSleuthkitFindsThem) {
  const std::string image = m_dir + "/big32.img";
  const testutil::RecoverOutcome run = testutil::RunVtctlRecover(m_tmp, image, {"0", "--engines", "fat"});
  const testutil::RecoverListing listing(run);
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  std::map<std::string, bool> ours, theirs;
  for (const testutil::ListedNode& n : listing.nodes)
    if (n.tree == 1) ours[(n.directory ? "d " : "f ") + n.path] = n.deleted;
  const auto fls = FlsFolderByFolder(image);
  for (const auto& [path, e] : fls) theirs[(e.dir ? "d " : "f ") + OurPath(path, e.deleted)] = e.deleted;
  // 164 live files, the deleted one and the five folders, at their paths:
  // no lost folder, no name lost.
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(theirs.size(), 170u);
  for (const testutil::ListedNode& n : listing.nodes) {
    if (n.tree != 1 || n.directory) continue;
    SCOPED_TRACE(n.path);
    EXPECT_EQ(n.marks, "");
    EXPECT_EQ(n.size, testutil::ReadFile(m_dir + "/files/" + n.path).size());
  }
  // The deleted file, a file named in the part of spread/ whose chain
  // entries lie past what the table holds in memory, and one in its first
  // part.
  int n = 0;
  for (const char* path :
       {"high/gone file.bin", "spread/spread late file number 011.bin", "low/low file number 019.bin"}) {
    SCOPED_TRACE(path);
    const std::string out = m_tmp.file("extracted-" + std::to_string(++n));
    const testutil::RecoverOutcome extracted =
        testutil::RunVtctlRecover(m_tmp, image, {"0", "--engines", "fat", "--extract", std::string("1:") + path, out});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    const std::string want = testutil::ReadFile(m_dir + "/files/" + path);
    EXPECT_TRUE(testutil::ReadFile(out) == want);
    EXPECT_TRUE(IcatOf(image, fls.at(path).inode) == want);
  }
}

}  // namespace
