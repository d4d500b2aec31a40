// Deleted files whose clusters a live file holds now, on NTFS, Ext2 and HFS+
// volumes made by their tools (make-overwritten-volumes.sh), through vtctl
// recover: such a file is listed "overwritten" when any of its clusters is
// in use now (ntfsundelete gives it less than 100 %, blkstat finds one of
// the blocks istat lists allocated), and its extraction says so and writes
// nothing (status 5); a deleted file nothing overwrote is extracted as it
// was.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

// ntfsundelete's recoverable percentage of each deleted file by name.
std::map<std::string, int> NtfsundeletePercent(const std::string& image) {
  std::map<std::string, int> out;
  std::istringstream in(testutil::Run({"ntfsundelete", "-s", "-p", "0", image}).output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string inode, flags, percent, date, time, size, name;
    if (!(f >> inode >> flags >> percent >> date >> time >> size >> name) || percent.back() != '%' || name == "<none>")
      continue;
    out[name] = std::stoi(percent);
  }
  return out;
}

// Whether blkstat finds one of the blocks istat lists for `inode` allocated.
bool AnyBlockAllocated(const std::string& image, const std::string& inode) {
  const std::string istat = testutil::Run({"istat", image, inode}).output;
  std::istringstream in(istat.substr(istat.find("Direct Blocks:") + 14));
  for (std::string block; in >> block && block.find_first_not_of("0123456789") == std::string::npos;)
    if (testutil::Run({"blkstat", image, block}).output.find("Not Allocated") == std::string::npos) return true;
  return false;
}

class OverwrittenRecover : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkntfs", "mkfs.ext2", "debugfs", "istat", "blkstat", "icat"}) VT_REQUIRE_TOOL(tool);
    static std::string error;
    static const std::string dir =
        testutil::SharedFixture("make-overwritten-volumes.sh", {std::string(VANTOREL_BIN_DIR) + "/hfsgen"}, "", error);
    ASSERT_FALSE(dir.empty()) << error;
    m_dir = dir;
  }
  std::string Image(const std::string& name) const { return m_dir + "/" + name; }
  testutil::RecoverOutcome Recover(const std::string& image, const std::vector<std::string>& args) {
    return testutil::RunVtctlRecover(m_tmp, image, args);
  }
  // The volume's letter for its deleted-file recovery.
  std::string Letter(const std::string& image) {
    const std::string out = testutil::Shell("VANTOREL_DISKS='" + image + "' VANTOREL_PROGRAM_DIR='" + m_tmp.path() +
                                            "' '" + VANTOREL_BIN_DIR + "/vtctl' letters 2>/dev/null")
                                .output;
    return out.empty() ? std::string("?") : out.substr(0, 1);
  }
  // Lists with `args`, then extracts every deleted file named in `expected`
  // (name -> overwritten); a file not overwritten must read as `original`
  // gives its bytes (a path beside the images, by name).
  void Check(const std::string& image, const std::vector<std::string>& args,
             const std::map<std::string, bool>& expected, const std::map<std::string, std::string>& original) {
    const testutil::RecoverListing listing(Recover(image, args));
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    for (const auto& [name, overwritten] : expected) {
      SCOPED_TRACE(name);
      const testutil::ListedNode* node = listing.At(1, name);
      ASSERT_NE(node, nullptr);
      EXPECT_TRUE(node->deleted);
      EXPECT_EQ(node->marks, overwritten ? "overwritten" : "");
      const std::string out = m_tmp.file(args[0] + "-" + name);
      std::vector<std::string> extract = args;
      extract.insert(extract.end(), {"--extract", "1:" + name, out});
      const testutil::RecoverOutcome x = Recover(image, extract);
      if (overwritten) {
        EXPECT_EQ(x.exitCode, 5) << x.err;
        EXPECT_NE(x.err.find("a live file now holds"), std::string::npos) << x.err;
        EXPECT_NE(testutil::Run({"test", "-e", out}).exitCode, 0);
        // Reached by its id, it is refused the same.
        std::vector<std::string> byId = args;
        byId.insert(byId.end(), {"--extract-id", "1:" + std::to_string(node->id), out});
        const testutil::RecoverOutcome y = Recover(image, byId);
        EXPECT_EQ(y.exitCode, 5) << y.err;
        EXPECT_NE(y.err.find("a live file now holds"), std::string::npos) << y.err;
        EXPECT_NE(testutil::Run({"test", "-e", out}).exitCode, 0);
      } else {
        EXPECT_EQ(x.exitCode, 0) << x.err;
        EXPECT_TRUE(testutil::ReadFile(out) == testutil::ReadFile(Image(original.at(name))));
      }
    }
  }

  std::string m_dir;
  testutil::TempDir m_tmp{"overwritten"};
};

TEST_F(OverwrittenRecover, Ntfs) {
  const std::string image = Image("ntfs.img");
  if (testutil::Run({"test", "-e", image}).exitCode != 0) GTEST_SKIP() << "ntfs-3g could not mount here";
  VT_REQUIRE_TOOL("ntfsundelete");
  const std::map<std::string, int> percent = NtfsundeletePercent(image);
  ASSERT_EQ(percent.size(), 3u);
  std::map<std::string, bool> expected;
  for (const auto& [name, p] : percent) expected[name] = p < 100;
  // b.bin whole, a.bin in part, c.bin not at all.
  EXPECT_EQ(expected, (std::map<std::string, bool>{{"a.bin", true}, {"b.bin", true}, {"c.bin", false}}));
  Check(image, {"0", "--engines", "ntfs"}, expected, {{"c.bin", "ntfs-c.bin"}});
}

TEST_F(OverwrittenRecover, Ext2) {
  const std::string image = Image("ext2.img");
  std::map<std::string, bool> expected;
  std::istringstream fls(testutil::Run({"fls", "-r", "-d", image}).output);
  for (std::string line; std::getline(fls, line);) {
    const size_t tab = line.find(":\t");
    if (tab == std::string::npos) continue;
    std::istringstream head(line.substr(4, tab - 4));
    std::string star, inode;
    head >> star >> inode;
    expected[line.substr(tab + 2)] = AnyBlockAllocated(image, inode);
  }
  EXPECT_EQ(expected, (std::map<std::string, bool>{{"a.bin", true}, {"d.bin", false}}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{Letter(image)}, {"0"}})
    Check(image, args, expected, {{"d.bin", "ext2-d.bin"}});
}

TEST_F(OverwrittenRecover, HfsPlus) {
  // hfsgen wrote the live new.bin over gone.bin's first block after the
  // delete (--reuse); the journal still names gone.bin and intact.bin.
  const std::string image = Image("hfsplus.img");
  for (const std::vector<std::string>& args : {std::vector<std::string>{Letter(image)}, {"0"}})
    Check(image, args, {{"gone.bin", true}, {"intact.bin", false}}, {{"intact.bin", "intact.bin"}});
}

}  // namespace
