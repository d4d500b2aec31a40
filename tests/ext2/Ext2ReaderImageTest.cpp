// The inode, block-map, extent and directory readers at their edges, on
// volumes made by mke2fs (tests/fixtures/make-ext-images.sh) and inodes and
// map blocks written by hand into copies of them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "ext2/CExt2BlockIterator.h"
#include "ext2/CExt2DataRunList.h"
#include "ext2/CExt2DirEntryIterator.h"
#include "ext2/CExt2FileSystem.h"
#include "ext2/CExt2Inode.h"
#include "ext2/CExt2InodeIterator.h"
#include "ext2/CExt2QuickSearch.h"
#include "tests/support/ImageFileDevice.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/TestUtil.h"

namespace {

std::string FixtureFolder() {
  std::string error;
  const std::string folder = testutil::SharedFixture("make-ext-images.sh", {}, "", error);
  EXPECT_FALSE(folder.empty()) << error;
  return folder;
}

// The inode number of a path, from debugfs ("Inode: 323   Type: ...").
uint32_t InodeOf(const std::string& image, const std::string& path) {
  const std::string r = testutil::Run({"debugfs", "-R", "stat " + path, image}).output;
  const size_t at = r.find("Inode: ");
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(r.substr(at + 7)));
}

uint32_t Entry(const CExt2FileSystem& fs, uint64_t block, uint32_t index) {
  std::vector<uint8_t> buffer(fs.GetSuperBlock().GetBlockSize());
  fs.ReadBlocks(buffer.data(), block, 1);
  return ReadLE32(buffer.data() + 4 * index);
}

// A raw inode: mode, size, size_high, i_blocks and some block pointers.
std::vector<uint8_t> RawInode(uint16_t mode, uint32_t size, uint32_t sizeHigh, uint32_t units,
                              std::vector<std::pair<int, uint32_t>> pointers = {}) {
  std::vector<uint8_t> raw(CExt2Inode::kRawSize, 0);
  WriteLE16(raw.data(), mode);
  WriteLE32(raw.data() + 4, size);
  WriteLE32(raw.data() + 108, sizeHigh);
  WriteLE32(raw.data() + 28, units);
  for (auto [i, b] : pointers) WriteLE32(raw.data() + 40 + 4 * i, b);
  return raw;
}

TEST(Ext2Reader, InodeSizesTable) {
  VT_REQUIRE_TOOL("mke2fs");
  const std::string folder = FixtureFolder();
  ASSERT_FALSE(folder.empty());
  ImageFileDevice disk(folder + "/ext2-4k.img");
  CExt2FileSystem fs(&disk, 2);
  struct Case {
    const char* what;
    uint16_t mode;
    uint32_t size, sizeHigh, units;
    uint64_t rawSize, size64, blockCount;
    bool sparse;
  } cases[] = {
      {"size_high counts for a regular file", 0x81A4, 0, 1, 8, 1ull << 32, 1ull << 32, (1ull << 32) / 4096, true},
      {"but not for a folder", 0x41ED, 4096, 1, 8, 4096, 4096, 1, false},
      {"an empty size takes i_blocks", 0x81A4, 0, 0, 8, 0, 4096, 0, false},
      {"a 5000-byte file in two blocks", 0x81A4, 5000, 0, 16, 5000, 5000, 2, false},
      {"fewer units than the size: sparse", 0x81A4, 40960, 0, 8, 40960, 40960, 10, true},
  };
  for (const Case& c : cases) {
    const auto raw = RawInode(c.mode, c.size, c.sizeHigh, c.units);
    CExt2Inode inode(&fs, raw.data(), 40);
    EXPECT_EQ(inode.GetRawSize(), c.rawSize) << c.what;
    EXPECT_EQ(inode.GetSize(), c.size64) << c.what;
    EXPECT_EQ(inode.GetBlockCount(), c.blockCount) << c.what;
    EXPECT_EQ(inode.IsSparse(), c.sparse) << c.what;
  }
}

TEST(Ext2Reader, BlockMapLevelsAt1KiB) {
  VT_REQUIRE_TOOL("debugfs");
  const std::string folder = FixtureFolder();
  ASSERT_FALSE(folder.empty());
  for (const char* image : {"ext2-1k.img", "ext3.img"}) {
    const std::string path = folder + "/" + image;
    ImageFileDevice disk(path);
    CExt2FileSystem fs(&disk, 2);
    const uint32_t number = InodeOf(path, "/sparse5g.bin");
    ASSERT_NE(number, 0u);
    CExt2Inode inode(&fs, number);
    CExt2BlockIterator it = inode.BlocksBegin();
    // k = 256: 267 is the last entry of the single-indirect block, 268 the
    // first behind the double-indirect one, 65804 the first triple-indirect.
    const uint64_t single = Entry(fs, inode.BlockPointer(12), 255);
    const uint64_t dbl = Entry(fs, Entry(fs, inode.BlockPointer(13), 0), 0);
    const uint64_t triple = Entry(fs, Entry(fs, Entry(fs, inode.BlockPointer(14), 0), 0), 0);
    for (auto [logical, expected] : {std::pair{267ull, single}, std::pair{268ull, dbl}, std::pair{65804ull, triple}}) {
      ASSERT_NE(expected, 0u) << image << " " << logical;
      EXPECT_EQ(it.GetBlockNumber(logical), expected) << image << " " << logical;
      std::vector<char> data(1024);
      fs.ReadBlocks(data.data(), expected, 1);
      EXPECT_EQ(std::string(data.data()), "marker at " + std::to_string(logical) + " KiB\n");
    }
    // The last block of a file over 4 GiB is cut at its size.
    const uint64_t size = inode.GetRawSize();
    CExt2BlockIterator last(&inode, size / 1024);
    const Ext2BlockData data = last.ReadBlock();
    ASSERT_NE(data.data, nullptr);
    EXPECT_EQ(data.length, size % 1024);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data) + 10, 8), "the tail");
  }
}

TEST(Ext2Reader, SecondBlockOfA5000ByteFileHolds904Bytes) {
  VT_REQUIRE_TOOL("debugfs");
  const std::string folder = FixtureFolder();
  ASSERT_FALSE(folder.empty());
  for (const char* image : {"ext2-4k.img", "ext4.img"}) {
    const std::string path = folder + "/" + image;
    ImageFileDevice disk(path);
    CExt2FileSystem fs(&disk, 2);
    CExt2Inode inode(&fs, InodeOf(path, "/five-thousand.bin"));
    CExt2BlockIterator it = inode.BlocksBegin();
    EXPECT_EQ(it.ReadBlock().length, 4096u) << image;
    ++it;
    const Ext2BlockData second = it.ReadBlock();
    EXPECT_EQ(second.length, 904u) << image;
    ++it;
    EXPECT_TRUE(it == inode.BlocksEnd());
  }
}

TEST(Ext2Reader, MapBlocksOutsideTheFileSystemAreHoles) {
  VT_REQUIRE_TOOL("mke2fs");
  const std::string folder = FixtureFolder();
  ASSERT_FALSE(folder.empty());
  ImageFileDevice disk(folder + "/ext2-1k.img");
  CExt2FileSystem fs(&disk, 2);
  const uint32_t beyond = static_cast<uint32_t>(fs.GetSuperBlock().BlocksCount()) + 5;
  const uint32_t inside = 300;
  // 100 blocks; the single-indirect map lies beyond the end, so every block
  // behind it is a hole, and a data pointer beyond it is one too. The inode
  // holds 100 blocks the map does not name: the map is cut short there, no
  // hole runs out to the size.
  const auto raw = RawInode(0x81A4, 100 * 1024, 0, 200, {{0, inside}, {1, beyond}, {12, beyond}});
  CExt2Inode inode(&fs, raw.data(), 40);
  CExt2BlockIterator it(&inode, 0);
  EXPECT_EQ(it.GetBlockNumber(0), inside);
  EXPECT_EQ(it.GetBlockNumber(1), 0u);
  for (uint64_t i = 12; i < 100; ++i) ASSERT_EQ(it.GetBlockNumber(i), 0u) << i;
  EXPECT_FALSE(inode.HasValidBlockPointers());
  const auto runs = CExt2QuickSearch::BuildDataRunList(inode);
  ASSERT_EQ(runs->GetRunCount(), 1u);
  EXPECT_EQ(runs->Runs()[0], (DataRun{inside, 1}));
  EXPECT_TRUE(runs->cut);
}

// A single-indirect block of which one 512-byte sector did not read (zeros
// stand in, as a recovery's reader gives them): the entries of the sector
// that read place their blocks, those of the other are of unknown place,
// never holes; what no map names past them stays a hole. The file's bytes
// there count as unplaced. 1 KiB blocks: 128 entries a sector.
TEST(Ext2Reader, AnIndirectBlockSectorThatDidNotReadLeavesItsBlocksUnknown) {
  VT_REQUIRE_TOOL("mke2fs");
  const std::string folder = FixtureFolder();
  ASSERT_FALSE(folder.empty());
  testutil::MemoryDevice disk(testutil::ReadFile(folder + "/ext2-1k.img"), 512);
  constexpr uint32_t kMap = 20000, kData = 1000;  // the indirect block, the first data block
  for (uint32_t i = 0; i < 256; ++i) WriteLE32(disk.Bytes().data() + kMap * 1024 + 4 * i, kData + 12 + i);
  disk.MarkUnreadable(2 * kMap + 1, 2 * kMap + 1);
  CExt2FileSystem fs(&disk, 2);
  ASSERT_GT(fs.GetSuperBlock().BlocksCount(), kMap);
  // 300 blocks: 12 direct, 256 behind the indirect block, 32 where the
  // double-indirect map would be (none: a hole).
  std::vector<std::pair<int, uint32_t>> pointers{{12, kMap}};
  for (int i = 0; i < 12; ++i) pointers.emplace_back(i, kData + i);
  const auto raw = RawInode(0x81A4, 300 * 1024, 0, 2 * (268 + 1), pointers);
  CExt2Inode inode(&fs, raw.data(), 40);
  CExt2BlockIterator it(&inode, 0);
  uint64_t count = 0;
  Ext2MapKind kind = Ext2MapKind::kHole;
  EXPECT_EQ(it.Map(12 + 127, count, &kind), kData + 12 + 127);
  EXPECT_EQ(kind, Ext2MapKind::kData);
  EXPECT_EQ(it.Map(12 + 128, count, &kind), 0u);
  EXPECT_EQ(kind, Ext2MapKind::kUnknown);
  EXPECT_EQ(count, 128u);
  EXPECT_EQ(it.Map(268, count, &kind), 0u);
  EXPECT_EQ(kind, Ext2MapKind::kHole);
  const auto runs = CExt2QuickSearch::BuildDataRunList(inode);
  ASSERT_EQ(runs->GetRunCount(), 2u);
  EXPECT_EQ(runs->Runs()[0], (DataRun{kData, 12 + 128}));
  EXPECT_EQ(runs->Runs()[1], (DataRun{DataRun::kSparseStart, 128 + 32}));
  EXPECT_EQ(runs->unplacedBytes, 128u * 1024);
  EXPECT_FALSE(runs->cut);
}

// An extent-tree leaf of `entries` entries (`max` fit in its block): entry
// i maps the one logical block `firstOf(i)` to block `data` + i.
void WriteExtentLeaf(uint8_t* leaf, uint16_t entries, uint16_t max, uint32_t data,
                     const std::function<uint32_t(uint32_t)>& firstOf) {
  WriteLE16(leaf, 0xF30A);
  WriteLE16(leaf + 2, entries);
  WriteLE16(leaf + 4, max);
  WriteLE16(leaf + 6, 0);
  for (uint32_t i = 0; i < entries; ++i) {
    WriteLE32(leaf + 12 + 12 * i, firstOf(i));
    WriteLE16(leaf + 12 + 12 * i + 4, 1);
    WriteLE32(leaf + 12 + 12 * i + 8, data + i);
  }
}

// An inode's extent root of depth 1: index entries (the first logical
// block, the leaf's block).
void WriteExtentRoot(std::vector<uint8_t>* raw, const std::vector<std::pair<uint32_t, uint32_t>>& index) {
  WriteLE32(raw->data() + 32, CExt2Inode::kExtentsFlag);
  WriteLE16(raw->data() + 40, 0xF30A);
  WriteLE16(raw->data() + 42, static_cast<uint16_t>(index.size()));
  WriteLE16(raw->data() + 44, 4);
  WriteLE16(raw->data() + 46, 1);
  for (size_t i = 0; i < index.size(); ++i) {
    WriteLE32(raw->data() + 52 + 12 * i, index[i].first);
    WriteLE32(raw->data() + 56 + 12 * i, index[i].second);
  }
}

// What `it` maps at `logical`: the block, its kind and, for a block not
// on the disk, how many blocks from there are the same (unless kAnyCount).
constexpr uint64_t kAnyCount = ~0ull - 1;
void ExpectMapped(CExt2BlockIterator& it, uint64_t logical, uint64_t block, Ext2MapKind kind, uint64_t count) {
  SCOPED_TRACE(logical);
  uint64_t got = 0;
  Ext2MapKind gotKind = Ext2MapKind::kData;
  EXPECT_EQ(it.Map(logical, got, &gotKind), block);
  EXPECT_EQ(gotKind, kind);
  if (block == 0 && count != kAnyCount) {
    EXPECT_EQ(got, count);
  }
}

// An extent-tree leaf of which one 512-byte sector did not read (zeros
// stand in): its entries keep the order of their first blocks, so an entry
// lost there maps blocks only after the last entry that read, up to where
// the leaf's range ends. The gaps between entries that read are holes, not
// of unknown place. 1 KiB blocks: entries 0 to 40 lie in the first sector.
TEST(Ext2Reader, AnExtentLeafSectorThatDidNotReadLeavesOnlyItsEntriesBlocksUnknown) {
  VT_REQUIRE_TOOL("mke2fs");
  const std::string folder = FixtureFolder();
  ASSERT_FALSE(folder.empty());
  testutil::MemoryDevice disk(testutil::ReadFile(folder + "/ext2-1k.img"), 512);
  constexpr uint32_t kLeaf = 20000, kData = 1000, kEntries = 60, kBlocks = 2 * kEntries;
  // The leaf: one block at every second logical block.
  WriteExtentLeaf(disk.Bytes().data() + kLeaf * 1024, kEntries, 84, kData, [](uint32_t i) { return 2 * i; });
  disk.MarkUnreadable(2 * kLeaf + 1, 2 * kLeaf + 1);
  CExt2FileSystem fs(&disk, 2);
  ASSERT_GT(fs.GetSuperBlock().BlocksCount(), kLeaf);
  // The inode's root: one index entry for the leaf.
  auto raw = RawInode(0x81A4, kBlocks * 1024, 0, 2 * (kEntries + 1));
  WriteExtentRoot(&raw, {{0, kLeaf}});
  CExt2Inode inode(&fs, raw.data(), 40);
  CExt2BlockIterator it(&inode, 0);
  ExpectMapped(it, 80, kData + 40u, Ext2MapKind::kData, kAnyCount);
  for (uint64_t hole : {1u, 41u, 79u}) ExpectMapped(it, hole, 0, Ext2MapKind::kHole, 1);
  ExpectMapped(it, 81, 0, Ext2MapKind::kUnknown, kAnyCount);
  const auto runs = CExt2QuickSearch::BuildDataRunList(inode);
  EXPECT_EQ(runs->unplacedBytes, (kBlocks - 81u) * 1024);
}

// A leaf whose second sector did not read (entries 41 to 84 of a 4 KiB
// block), in a tree whose root gives the leaf the blocks below 100: the
// entries that read after the lost ones lie past that end (a damaged
// leaf). The lost entries lie between entry 40 and them, and may map any
// block of the leaf's range past entry 40's: none of it is a hole.
TEST(Ext2Reader, EntriesLostBeforeALeafEntryPastTheLeafsRangeLeaveTheRangeUnknown) {
  VT_REQUIRE_TOOL("mke2fs");
  const std::string folder = FixtureFolder();
  ASSERT_FALSE(folder.empty());
  testutil::MemoryDevice disk(testutil::ReadFile(folder + "/ext2-4k.img"), 512);
  constexpr uint32_t kLeaf = 7000, kData = 1000, kEntries = 120, kRangeEnd = 100;
  WriteExtentLeaf(disk.Bytes().data() + uint64_t(kLeaf) * 4096, kEntries, 340, kData,
                  [](uint32_t i) { return i < 85 ? i : 2 * kRangeEnd + i; });
  disk.MarkUnreadable(8 * uint64_t(kLeaf) + 1, 8 * uint64_t(kLeaf) + 1);
  CExt2FileSystem fs(&disk, 2);
  ASSERT_GT(fs.GetSuperBlock().BlocksCount(), kLeaf);
  // The root: the leaf below block 100, nothing from there on.
  auto raw = RawInode(0x81A4, 4 * kRangeEnd * 4096, 0, 8 * (kEntries + 1));
  WriteExtentRoot(&raw, {{0, kLeaf}, {kRangeEnd, 0}});
  CExt2Inode inode(&fs, raw.data(), 40);
  CExt2BlockIterator it(&inode, 0);
  ExpectMapped(it, 40, kData + 40u, Ext2MapKind::kData, kAnyCount);
  for (uint64_t logical : {41u, 50u, 99u}) ExpectMapped(it, logical, 0, Ext2MapKind::kUnknown, kRangeEnd - logical);
}

// Triple-indirect blocks at 8 KiB blocks (k = 2048): their range starts
// beyond what 32 bits hold.
TEST(Ext2Reader, TripleIndirectAt8KiBBlocks) {
  VT_REQUIRE_TOOL("mke2fs");
  testutil::TempDir dir("ext2-8k");
  const std::string image = dir.file("8k.img");
  ASSERT_EQ(testutil::Run({"truncate", "-s", "16M", image}).exitCode, 0);
  ASSERT_EQ(testutil::Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "8192", image}).exitCode, 0);
  const std::string bytes = testutil::ReadFile(image);
  testutil::MemoryDevice disk(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  constexpr uint64_t kBlock = 8192, k = kBlock / 4;
  // Map blocks and data written into free blocks near the end.
  const uint32_t dbl = 1900, dbl1 = 1901, t0 = 1902, t1 = 1903, t2 = 1904, dataDouble = 1905, dataTriple = 1906;
  auto put = [&](uint32_t block, uint32_t index, uint32_t value) {
    WriteLE32(disk.Bytes().data() + block * kBlock + 4 * index, value);
  };
  put(dbl, k - 1, dbl1);
  put(dbl1, k - 1, dataDouble);
  put(t0, 0, t1);
  put(t1, 0, t2);
  put(t2, 0, dataTriple);
  CExt2FileSystem fs(&disk, 2);
  const uint64_t tripleBase = 12 + k + k * k;
  const uint64_t size = (tripleBase + 1) * kBlock;
  const auto raw =
      RawInode(0x81A4, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32), 64, {{13, dbl}, {14, t0}});
  CExt2Inode inode(&fs, raw.data(), 40);
  CExt2BlockIterator it(&inode, 0);
  EXPECT_EQ(it.GetBlockNumber(tripleBase - 1), dataDouble);
  EXPECT_EQ(it.GetBlockNumber(tripleBase), dataTriple);
  EXPECT_EQ(it.GetBlockNumber(tripleBase + 1), 0u);
  // The run list: one hole, the double-indirect block, the triple one.
  const auto runs = CExt2QuickSearch::BuildDataRunList(inode);
  ASSERT_EQ(runs->GetRunCount(), 2u);
  EXPECT_EQ(runs->Runs()[0], (DataRun{DataRun::kSparseStart, tripleBase - 1}));
  EXPECT_EQ(runs->Runs()[1], (DataRun{dataDouble, 2}));
}

TEST(Ext2Reader, DirectoryWindowLoadsTheNextBlockAt760) {
  VT_REQUIRE_TOOL("debugfs");
  const std::string folder = FixtureFolder();
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/ext2-1k.img";
  ImageFileDevice disk(path);
  CExt2FileSystem fs(&disk, 2);
  CExt2Inode dir(&fs, InodeOf(path, "/big300"));
  ASSERT_TRUE(dir.IsDirectory());
  ASSERT_GT(dir.GetSize(), 4096u);
  int entries = 0;
  uint64_t window = 0;
  for (CExt2DirEntryIterator it(&dir, 0); !it.IsEnd(); ++it, ++entries) {
    const uint64_t offset = it.GetOffset();
    // The block the window ends with is the one offset + 264 falls in.
    const uint64_t expected = (offset + 264) / 1024;
    EXPECT_EQ(it.GetWindowBlock(), std::min<uint64_t>(expected, dir.GetBlockCount() - 1)) << "at " << offset;
    if (offset < 760) {
      EXPECT_EQ(it.GetWindowBlock(), 0u);
    }
    window = it.GetWindowBlock();
    EXPECT_FALSE((*it).GetName().empty());
  }
  EXPECT_EQ(window, dir.GetBlockCount() - 1);
  EXPECT_GE(entries, 302);
  // An empty directory: begin is end.
  const auto raw = RawInode(0x41ED, 0, 0, 0);
  CExt2Inode empty(&fs, raw.data(), 40);
  EXPECT_TRUE(CExt2DirEntryIterator(&empty, 0) == CExt2DirEntryIterator(&empty, 0));
  EXPECT_TRUE(CExt2DirEntryIterator(&empty, 0).IsEnd());
}

}  // namespace
