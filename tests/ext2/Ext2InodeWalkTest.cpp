// The inode walk against dumpe2fs, on volumes the kernel filled so that
// their files lie across the block groups
// (tests/fixtures/make-ext-spread-volumes.sh): every inode the bitmaps mark
// in use is visited; a group stops where its descriptor leaves the rest
// unused when the descriptor's checksum holds (CRC-32C of metadata_csum,
// CRC-16 of gdt_csum), and is walked whole when it does not, when the file
// system has no checksums, and when it is read through a backup superblock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "ext2/CExt2FileSystem.h"
#include "ext2/CExt2InodeIterator.h"
#include "tests/support/ImageFileDevice.h"
#include "tests/support/TestUtil.h"

namespace {

// A group as dumpe2fs shows it.
struct ShownGroup {
  bool inodeUninit = false;
  int64_t unused = -1;  // -1: not shown (no checksums)
  std::set<uint64_t> freeInodes;
};

std::vector<ShownGroup> Dumpe2fsGroups(const std::string& image) {
  std::vector<ShownGroup> groups;
  std::istringstream lines(testutil::Run({"dumpe2fs", image}).output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Group ", 0) == 0 && line.size() > 6 && isdigit(static_cast<unsigned char>(line[6]))) {
      groups.emplace_back();
      groups.back().inodeUninit = line.find("INODE_UNINIT") != std::string::npos;
    } else if (!groups.empty() && line.find(" unused inodes") != std::string::npos) {
      const size_t end = line.find(" unused inodes");
      groups.back().unused = std::stoll(line.substr(line.rfind(", ", end) + 2));
    } else if (!groups.empty() && line.rfind("  Free inodes: ", 0) == 0) {
      std::istringstream ranges(line.substr(15));
      for (std::string range; std::getline(ranges, range, ',');) {
        const size_t dash = range.find('-');
        const uint64_t first = std::stoull(range);
        const uint64_t last = dash == std::string::npos ? first : std::stoull(range.substr(dash + 1));
        for (uint64_t i = first; i <= last; ++i) groups.back().freeInodes.insert(i);
      }
    }
  }
  return groups;
}

std::set<uint32_t> Walk(const CExt2FileSystem& fs) {
  std::set<uint32_t> visited;
  CExt2InodeIterator it(&fs);
  while (it.Next()) visited.insert(it.GetInodeNumber());
  EXPECT_EQ(visited.size(), it.GetInodeTotal());
  EXPECT_EQ(it.GetCappedInodes(), 0u);
  return visited;
}

class Ext2InodeWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_ROOT();
    VT_REQUIRE_TOOL("dumpe2fs");
    std::string error;
    m_folder = testutil::SharedFixture("make-ext-spread-volumes.sh", {}, "", error);
    ASSERT_FALSE(m_folder.empty()) << error;
  }
  std::string Image(const std::string& name) const { return m_folder + "/" + name + ".img"; }

  // The walk visits group g's inodes 1..limits[g] (past the reserved ones),
  // and every inode in use among them.
  static void ExpectWalk(const CExt2FileSystem& fs, const std::vector<uint64_t>& limits,
                         const std::vector<ShownGroup>& shown) {
    const uint64_t perGroup = fs.GetSuperBlock().InodesPerGroup();
    const uint32_t first = fs.GetSuperBlock().GetFirstInode();
    const std::set<uint32_t> visited = Walk(fs);
    std::set<uint32_t> expected;
    for (uint64_t g = 0; g < limits.size(); ++g)
      for (uint64_t i = 1; i <= limits[g]; ++i)
        if (g * perGroup + i >= first) expected.insert(static_cast<uint32_t>(g * perGroup + i));
    EXPECT_EQ(visited, expected);
    for (uint64_t g = 0; g < shown.size(); ++g) {
      for (uint64_t i = 1; i <= perGroup; ++i) {
        const uint64_t n = g * perGroup + i;
        if (n < first || shown[g].freeInodes.count(n)) continue;
        EXPECT_TRUE(visited.count(static_cast<uint32_t>(n))) << "inode " << n << " is in use";
      }
    }
  }

  std::string m_folder;
};

TEST_F(Ext2InodeWalk, GroupsStopWhereTheirCheckedDescriptorsLeaveTheRestUnused) {
  const struct {
    const char* name;
    bool marks;  // the descriptors carry checksums
  } cases[] = {{"ext4-1k-64m", true}, {"ext4-crc16-1k-64m", true}, {"ext4-1k-256m", true}, {"ext2-1k-64m", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ShownGroup> shown = Dumpe2fsGroups(Image(c.name));
    ImageFileDevice disk(Image(c.name));
    const CExt2FileSystem fs(&disk, 2);
    ASSERT_EQ(shown.size(), fs.GetSuperBlock().GetGroupCount());
    const uint64_t perGroup = fs.GetSuperBlock().InodesPerGroup();
    std::vector<uint64_t> limits;
    uint64_t skipped = 0;
    for (const ShownGroup& g : shown) {
      EXPECT_EQ(g.unused >= 0, c.marks);
      limits.push_back(!c.marks ? perGroup : g.inodeUninit ? 0 : perGroup - static_cast<uint64_t>(g.unused));
      skipped += perGroup - limits.back();
    }
    EXPECT_EQ(fs.GetMarkedGroupCount(), c.marks ? shown.size() : 0u);
    if (c.marks) {
      EXPECT_GT(skipped, perGroup) << "the volume leaves whole groups unused";
    }
    ExpectWalk(fs, limits, shown);
  }
}

// The descriptor of group 1 of the primary table altered (its free-block
// count): its checksum fails, so that group is walked whole; the others
// keep their marks.
TEST_F(Ext2InodeWalk, ADescriptorWhoseChecksumFailsIsWalkedWhole) {
  for (const char* name : {"ext4-1k-64m", "ext4-crc16-1k-64m"}) {
    SCOPED_TRACE(name);
    const std::vector<ShownGroup> shown = Dumpe2fsGroups(Image(name));
    testutil::TempDir dir("ext2walk");
    const std::string copy = dir.file("altered.img");
    ASSERT_EQ(testutil::Run({"cp", "--sparse=always", Image(name), copy}).exitCode, 0);
    {
      const int fd = open(copy.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      uint8_t super[1024], byte = 0;
      ASSERT_EQ(pread(fd, super, sizeof super, 1024), 1024);
      // 1 KiB blocks: the table in block 2; the free-block count at 0x0C.
      const off_t at = 2048 + ReadLE16(super + 254) + 0x0C;
      ASSERT_EQ(pread(fd, &byte, 1, at), 1);
      byte ^= 0x01;
      ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
      close(fd);
    }
    ImageFileDevice disk(copy);
    const CExt2FileSystem fs(&disk, 2);
    const uint64_t perGroup = fs.GetSuperBlock().InodesPerGroup();
    EXPECT_EQ(fs.GetMarkedGroupCount(), shown.size() - 1);
    std::vector<uint64_t> limits;
    for (const ShownGroup& g : shown) limits.push_back(g.inodeUninit ? 0 : perGroup - static_cast<uint64_t>(g.unused));
    limits[1] = perGroup;
    ExpectWalk(fs, limits, shown);
  }
}

// Read through group 1's backup superblock with the descriptors that follow
// it (as the complete search finds a volume whose primary is gone), the
// marks are mkfs's: every group is walked whole.
TEST_F(Ext2InodeWalk, ABackupSuperBlocksDescriptorsAreWalkedWhole) {
  for (const char* name : {"ext4-1k-64m", "ext2-1k-64m"}) {
    SCOPED_TRACE(name);
    const std::vector<ShownGroup> shown = Dumpe2fsGroups(Image(name));
    ImageFileDevice disk(Image(std::string(name) + ".noprimary"));
    std::vector<uint8_t> super(1024), table(1024);
    // 1 KiB blocks: group 1's copy at block 8193, its table in the next block.
    ASSERT_TRUE(disk.ReadSectors(super.data(), 8193 * 2, 2));
    ASSERT_TRUE(disk.ReadSectors(table.data(), 8194 * 2, 2));
    const CExt2FileSystem fs(&disk, 0, super.data(), table.data());
    EXPECT_EQ(fs.GetServingGroup(), 1u);
    EXPECT_EQ(fs.GetServingSuperBlockBlock(), 8193u);
    EXPECT_EQ(fs.GetMarkedGroupCount(), 0u);
    ExpectWalk(fs, std::vector<uint64_t>(shown.size(), fs.GetSuperBlock().InodesPerGroup()), shown);
  }
}

}  // namespace
