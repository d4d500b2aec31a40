// Deleted exFAT files around live ones and names the file system forbids,
// through vtctl recover's deleted-file recovery of the volume and its
// complete recovery of the disk, on a volume exfat-fuse filled
// (make-exfat-deleted-image.sh), judged by sleuthkit (fls, icat): a file
// written into the holes between live files whose chain the delete cleared
// comes back whole, as icat gives it, marked clusters-unknown with the
// deleted files whose first clusters it passed over (they hold its bytes
// now, as icat gives them too); one whose clusters a live file holds
// now, at its start or further on, is marked overwritten and not extracted;
// without the allocation bitmap the clusters are a guess, marked so; and a
// name holding "/", "\" or a control character is listed with the others
// behind it, when its set's checksum holds.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ExFatImagePatch.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

// Deleted files fls lists: path -> inode.
std::map<std::string, std::string> FlsDeleted(const std::string& image) {
  std::map<std::string, std::string> out;
  std::istringstream in(testutil::Run({"fls", "-f", "exfat", "-r", "-p", "-d", image}).output);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find(":\t");
    if (tab == std::string::npos || line.compare(0, 3, "r/r") != 0) continue;
    std::istringstream head(line.substr(4, tab - 4));
    std::string star, inode;
    head >> star >> inode;
    out[line.substr(tab + 2)] = inode;
  }
  return out;
}

uint32_t StreamFirstCluster(const std::string& image, uint64_t set) {
  std::vector<uint8_t> stream(32);
  return testutil::ReadBytesAt(image, set + 32, stream) ? testutil::ExFatLE32(&stream[20]) : 0;
}

class ExFatDeletedRecover : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_ROOT();
    if (!testutil::HaveFuse()) GTEST_SKIP() << "needs /dev/fuse";
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "fls", "icat"}) VT_REQUIRE_TOOL(tool);
    // Made once per build tree, shared by the tests.
    static std::string error;
    static const std::string dir = testutil::SharedFixture("make-exfat-deleted-image.sh", {}, "", error);
    ASSERT_FALSE(dir.empty()) << error;
    m_dir = dir;
    m_image = m_tmp.file("exfat.img");
    ASSERT_EQ(testutil::Run({"cp", dir + "/exfat-deleted.img", m_image}).exitCode, 0);
    ASSERT_TRUE(testutil::ReadExFatLayout(m_image, m_layout));
  }
  // The volume's deleted-file recovery (its letter, "1:" paths) or the
  // disk's complete recovery ("0").
  testutil::RecoverOutcome Recover(bool complete, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{complete ? "0" : Letter()};
    args.insert(args.end(), more.begin(), more.end());
    return testutil::RunVtctlRecover(m_tmp, m_image, args);
  }
  std::string Letter() {
    const std::string out = testutil::Shell("VANTOREL_DISKS='" + m_image + "' VANTOREL_PROGRAM_DIR='" + m_tmp.path() +
                                            "' '" + VANTOREL_BIN_DIR + "/vtctl' letters 2>/dev/null")
                                .output;
    return out.empty() ? std::string("?") : out.substr(0, 1);
  }
  // The set of `name` in the root's folder `folder` ("" for the root).
  uint64_t Set(const std::string& folder, const std::string& name) {
    uint64_t at = m_layout.ClusterOffset(m_layout.rootCluster);
    if (!folder.empty()) at = m_layout.ClusterOffset(StreamFirstCluster(m_image, FindRootEntrySet(folder)));
    return testutil::FindEntrySet(m_image, m_layout, at, name);
  }
  uint64_t FindRootEntrySet(const std::string& name) { return testutil::FindRootEntrySet(m_image, m_layout, name); }

  std::string m_dir, m_image;
  testutil::ExFatLayout m_layout;
  testutil::TempDir m_tmp{"exfatdeleted"};
};

TEST_F(ExFatDeletedRecover, DeletedFilesAroundLiveOnesReadAsIcatGivesThem) {
  const std::map<std::string, std::string> deleted = FlsDeleted(m_image);
  ASSERT_EQ(deleted.size(), 7u);
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete recovery" : "deleted-file recovery");
    const testutil::RecoverListing listing(Recover(complete));
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    for (const auto& [path, inode] : deleted) {
      SCOPED_TRACE(path);
      const testutil::ListedNode* node = listing.At(1, path);
      ASSERT_NE(node, nullptr);
      const std::string out = m_tmp.file(std::string(complete ? "c-" : "d-") + inode);
      const testutil::RecoverOutcome extracted = Recover(complete, {"--extract", "1:" + path, out});
      // A live file holds the first clusters of these now.
      if (path == "old/doomed.bin" || path == "part.bin") {
        EXPECT_EQ(node->marks, "overwritten");
        EXPECT_EQ(extracted.exitCode, 5) << extracted.err;
        EXPECT_NE(testutil::Run({"test", "-e", out}).exitCode, 0);
        continue;
      }
      // efrag.bin and the holes it was written into cross each other.
      const bool crossed = path == "frag/efrag.bin" || path == "keep/e2.bin" || path == "keep/e4.bin";
      EXPECT_EQ(node->marks, crossed ? "clusters-unknown" : "");
      ASSERT_EQ(extracted.exitCode, crossed ? 6 : 0) << extracted.err;
      const std::string icat = testutil::Run({"icat", "-f", "exfat", m_image, inode}).output;
      EXPECT_EQ(icat.size(), node->size);
      EXPECT_TRUE(testutil::ReadFile(out) == icat);
      const std::string efrag = testutil::ReadFile(m_dir + "/efrag.bin");
      if (path == "frag/efrag.bin") {
        EXPECT_TRUE(icat == efrag);
      } else if (crossed) {
        EXPECT_TRUE(efrag.find(icat.substr(0, 4096)) != std::string::npos) << "not efrag.bin's bytes";
      }
    }
  }
}

TEST_F(ExFatDeletedRecover, ClustersALiveFileHoldsFurtherOnMarkAContiguousFileOverwritten) {
  // part.bin moved to the free cluster before keep/e3.bin, its clusters in
  // a row: the first one free, the next two e3's.
  const uint32_t e3 = StreamFirstCluster(m_image, Set("keep", "e3.bin"));
  ASSERT_GT(e3, 3u);
  ASSERT_TRUE(testutil::PatchExFatStream(m_image, FindRootEntrySet("part.bin"), e3 - 1, true));
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete recovery" : "deleted-file recovery");
    const testutil::RecoverListing listing(Recover(complete));
    const testutil::ListedNode* part = listing.At(1, "part.bin");
    ASSERT_NE(part, nullptr) << listing.err;
    EXPECT_EQ(part->marks, "overwritten");
    const testutil::RecoverOutcome extracted = Recover(complete, {"--extract", "1:part.bin", m_tmp.file("part")});
    EXPECT_EQ(extracted.exitCode, 5) << extracted.err;
    EXPECT_NE(extracted.err.find("a live file now holds"), std::string::npos) << extracted.err;
  }
}

TEST_F(ExFatDeletedRecover, WithoutTheAllocationBitmapTheClustersAreAGuess) {
  // The root's bitmap entry names no cluster: nothing tells the volume's
  // deleted-file recovery what is allocated.
  const uint64_t root = m_layout.ClusterOffset(m_layout.rootCluster);
  std::vector<uint8_t> entries(m_layout.clusterSize);
  ASSERT_TRUE(testutil::ReadBytesAt(m_image, root, entries));
  size_t at = 0;
  while (at < entries.size() && entries[at] != 0x81) at += 32;
  ASSERT_LT(at, entries.size());
  ASSERT_TRUE(testutil::WriteBytesAt(m_image, root + at + 20, std::vector<uint8_t>(4, 0)));
  const testutil::RecoverListing listing(Recover(false));
  const testutil::ListedNode* frag = listing.At(1, "frag/efrag.bin");
  ASSERT_NE(frag, nullptr) << listing.err;
  EXPECT_EQ(frag->marks, "clusters-unknown");
  const std::string out = m_tmp.file("efrag");
  const testutil::RecoverOutcome extracted = Recover(false, {"--extract", "1:frag/efrag.bin", out});
  EXPECT_EQ(extracted.exitCode, 6) << extracted.err;
  EXPECT_NE(extracted.err.find("cannot be known past a point"), std::string::npos) << extracted.err;
  EXPECT_EQ(testutil::ReadFile(out).size(), 200000u);
}

TEST_F(ExFatDeletedRecover, NamesWithForbiddenCharactersEndNoFolder) {
  // name-back.txt and after-2.txt are deleted: the deleted-file recovery
  // lists those two.
  const struct {
    const char* name;
    std::u16string units;
    bool checksum;  // the set's checksum made anew
  } rows[] = {
      {"name-slash.txt", u"name/slash.txt", true},
      {"name-back.txt", u"name\\back.txt", true},
      {"name-ctrl.txt", std::u16string(u"name") + char16_t(1) + u"ctrl.txt", false},
  };
  for (const auto& r : rows) ASSERT_TRUE(testutil::RenameExFatSet(m_image, Set("names", r.name), r.units, r.checksum));
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete recovery" : "deleted-file recovery");
    const testutil::RecoverListing listing(Recover(complete));
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    std::set<std::string> names;
    for (const testutil::ListedNode& n : listing.nodes)
      if (n.path.rfind("names/", 0) == 0) names.insert(n.path);
    // The set whose checksum no longer holds is passed over, and only it.
    std::set<std::string> expected{"names/name\\x5Cback.txt", "names/after-2.txt"};
    if (complete) expected.insert({"names/name\\x2Fslash.txt", "names/after-1.txt"});
    EXPECT_EQ(names, expected);
    const std::string out = m_tmp.file(complete ? "back-c" : "back-d");
    const testutil::RecoverOutcome extracted = Recover(complete, {"--extract", "1:names/name\\x5Cback.txt", out});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(testutil::ReadFile(out), "the file name-back\n");
  }
  // sleuthkit lists the two whose checksum holds under the names written.
  const std::string fls = testutil::Run({"fls", "-f", "exfat", "-r", "-p", m_image}).output;
  EXPECT_NE(fls.find("\tnames/name/slash.txt\n"), std::string::npos) << fls;
  EXPECT_NE(fls.find("\tnames/name\\back.txt\n"), std::string::npos) << fls;
}

}  // namespace
