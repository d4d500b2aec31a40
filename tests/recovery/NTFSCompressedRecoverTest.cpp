// Compressed NTFS files through vtctl recover, on volumes of 512-byte to
// 4 KiB clusters that ntfs-3g wrote (make-ntfs-compressed-image.sh): every
// file of the compressed folder, live or deleted, compressible or not,
// across many units, around a hole, of a size no unit divides, is listed at
// its size without a mark and extracted as the bytes written, which icat
// and ntfscat give too; so is a file whose valid data ends before its size
// over stale bytes. A unit whose chunk header is damaged is marked and
// extracted with status 6 and zeros in its place, the other units whole;
// a file Windows compressed (WOF) is marked and never written, by path or
// by its id.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

struct Expected {
  const char* path;  // in the listing (tree 1)
  const char* name;  // the bytes written, in the fixture's files/
  bool deleted;
};
const Expected kFiles[] = {
    {"comp/text.txt", "text.txt", false},   {"comp/random.bin", "random.bin", false},
    {"comp/mixed.bin", "mixed.bin", false}, {"comp/holes.txt", "holes.txt", false},
    {"grown.bin", "grown.bin", false},      {"comp/gone.txt", "gone.txt", true},
    {"comp/gone.bin", "gone.bin", true},
};

class NTFSCompressedRecover : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    VT_REQUIRE_ROOT();
    for (const char* tool : {"mkntfs", "ntfs-3g", "setfattr", "icat", "ntfscat", "istat", "ifind"})
      VT_REQUIRE_TOOL(tool);
    if (!testutil::HaveFuse()) GTEST_SKIP() << "needs /dev/fuse for ntfs-3g (runs in CI)";
    std::string error;
    m_folder = testutil::SharedFixture("make-ntfs-compressed-image.sh", {std::to_string(GetParam())}, "", error);
    ASSERT_FALSE(m_folder.empty()) << error;
    m_image = m_folder + "/ntfs.img";
    ASSERT_EQ(testutil::Run({"test", "-s", m_image}).exitCode, 0) << "ntfs-3g did not fill the volume";
  }
  testutil::RecoverOutcome Recover(const std::string& image, std::vector<std::string> args) {
    args.insert(args.begin(), {"0", "--engines", "ntfs"});
    return testutil::RunVtctlRecover(m_tmp, image, args);
  }
  std::string Written(const std::string& name) const { return testutil::ReadFile(m_folder + "/files/" + name); }
  // The record number of a live file by its path.
  std::string Inode(const std::string& image, const std::string& path) const {
    std::string out = testutil::Run({"ifind", "-n", "/" + path, image}).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  std::string m_folder, m_image;
  testutil::TempDir m_tmp{"ntfs-compressed"};
};

TEST_P(NTFSCompressedRecover, FilesComeBackAsWritten) {
  const testutil::RecoverListing listing(Recover(m_image, {}));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  for (const Expected& f : kFiles) {
    SCOPED_TRACE(f.path);
    const std::string written = Written(f.name);
    const testutil::ListedNode* node = listing.At(1, f.path);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->deleted, f.deleted);
    EXPECT_EQ(node->size, written.size());
    EXPECT_EQ(node->marks, "");
    const std::string out = m_tmp.file(std::to_string(GetParam()) + "-" + f.name);
    const testutil::RecoverOutcome x = Recover(m_image, {"--extract-id", "1:" + std::to_string(node->id), out});
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_TRUE(testutil::ReadFile(out) == written);
    // The independent readers agree with what was written.
    const std::string inode = std::to_string(node->id);
    EXPECT_TRUE(testutil::Run({"icat", m_image, inode}).output == written);
    if (!f.deleted) {
      EXPECT_TRUE(testutil::Run({"ntfscat", "-i", inode, m_image}).output == written);
    }
  }
  // The hole stays a hole in what is written.
  struct stat st {};
  ASSERT_EQ(stat(m_tmp.file(std::to_string(GetParam()) + "-holes.txt").c_str(), &st), 0);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 200000u);
}

// ntfs-3g compresses with clusters up to 4 KiB.
INSTANTIATE_TEST_SUITE_P(Clusters, NTFSCompressedRecover, ::testing::Values(512, 1024, 2048, 4096));

class NTFSCompressedDamage : public NTFSCompressedRecover {};

TEST_P(NTFSCompressedDamage, DamagedUnitIsMarkedAndFilledWithZeros) {
  const int cluster = GetParam();
  const uint64_t unit = 16u * static_cast<uint64_t>(cluster);
  const std::string image = m_tmp.file("damaged.img");
  ASSERT_EQ(testutil::Run({"cp", "--sparse=always", m_image, image}).exitCode, 0);
  // The first chunk header of text.txt's second unit loses its signature.
  const std::string inode = Inode(image, "comp/text.txt");
  ASSERT_FALSE(inode.empty());
  const std::string istat = testutil::Run({"istat", image, inode}).output;
  std::vector<uint64_t> clusters;
  {
    std::istringstream in(istat.substr(istat.find("Type: $DATA")));
    std::string line;
    std::getline(in, line);
    for (std::string word; in >> word;) clusters.push_back(std::stoull(word));
  }
  ASSERT_GT(clusters.size(), 16u);
  const uint64_t first = clusters[16];
  ASSERT_NE(first, 0u);
  ASSERT_EQ(testutil::Shell("printf '\\377\\377' | dd of='" + image + "' bs=1 seek=" + std::to_string(first * cluster) +
                            " conv=notrunc status=none")
                .exitCode,
            0);

  const testutil::RecoverListing listing(Recover(image, {}));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  const testutil::ListedNode* text = listing.At(1, "comp/text.txt");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->marks, "undecoded");
  EXPECT_EQ(listing.At(1, "comp/mixed.bin")->marks, "");
  const std::string out = m_tmp.file("text.txt");
  const testutil::RecoverOutcome x = Recover(image, {"--extract", "1:comp/text.txt", out});
  EXPECT_EQ(x.exitCode, 6) << x.err;
  EXPECT_NE(x.err.find("does not decode"), std::string::npos) << x.err;
  std::string expected = Written("text.txt");
  std::fill(expected.begin() + static_cast<long>(unit), expected.begin() + static_cast<long>(2 * unit), '\0');
  EXPECT_TRUE(testutil::ReadFile(out) == expected);
}

TEST_P(NTFSCompressedDamage, FileWindowsCompressedIsMarkedAndNotWritten) {
  const testutil::RecoverListing listing(Recover(m_image, {}));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  const testutil::ListedNode* wof = listing.At(1, "wof.bin");
  ASSERT_NE(wof, nullptr);
  EXPECT_EQ(wof->marks, "undecoded");
  // A reparse point has its record number as its id: reached by path and by id.
  EXPECT_EQ(std::to_string(wof->id), Inode(m_image, "wof.bin"));
  for (const std::string& how : {std::string("--extract"), std::string("--extract-id")}) {
    SCOPED_TRACE(how);
    const std::string out = m_tmp.file("wof" + how);
    const testutil::RecoverOutcome x =
        Recover(m_image, {how, how == "--extract" ? "1:wof.bin" : "1:" + std::to_string(wof->id), out});
    EXPECT_EQ(x.exitCode, 1) << x.err;
    EXPECT_NE(x.err.find("WOF"), std::string::npos) << x.err;
    EXPECT_NE(testutil::Run({"test", "-e", out}).exitCode, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Clusters, NTFSCompressedDamage, ::testing::Values(512, 4096));

}  // namespace
