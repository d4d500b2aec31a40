// The inode walk and the placement of what it finds over a fuzzed volume of
// eight groups: 1 KiB blocks, 16 blocks and 16 inodes a group, flex_bg with
// the inode tables end to end, 64-byte descriptors. The input is XORed over
// the descriptor table, then over the inode tables and what follows them
// (so that an empty input keeps the volume sound). Its first byte picks the
// features: bit 0 metadata_csum, bit 1 gdt_csum, bit 2 256-byte inodes,
// bit 3 the descriptors' checksums recomputed after the input (their marks
// then count), bit 4 the volume read through a backup superblock with the
// table given (as the complete search opens it), bit 5 inline_data and
// meta_bg (the table is the one block of the one meta group). The walk runs
// whole, then the quick search over the same volume.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "include/ByteOrder.h"
#include "ext2/CExt2FileSystem.h"
#include "ext2/CExt2InodeIterator.h"
#include "ext2/CExt2QuickSearch.h"
#include "ext2/CExt2SuperBlock.h"
#include "ext2/Ext2Checksums.h"
#include "tests/fuzz/FuzzMemoryDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/EngineRows.h"

namespace {
constexpr uint32_t kBlocks = 128;
constexpr uint32_t kBlocksPerGroup = 16;
constexpr uint32_t kGroups = 8;
constexpr uint32_t kInodesPerGroup = 16;
constexpr uint32_t kDescriptorSize = 64;
constexpr uint32_t kFirstTable = 4;

void LayOut(std::vector<uint8_t>& bytes, uint8_t layout) {
  bytes.assign(static_cast<size_t>(kBlocks) * 1024, 0);
  const uint32_t inodeSize = (layout & 4) ? 256 : 128;
  uint8_t* sb = bytes.data() + 1024;
  WriteLE32(sb + 0, kGroups * kInodesPerGroup);
  WriteLE32(sb + 4, kBlocks);
  WriteLE32(sb + 16, kGroups * kInodesPerGroup - 20);
  WriteLE32(sb + 20, 1);
  WriteLE32(sb + 32, kBlocksPerGroup);
  WriteLE32(sb + 40, kInodesPerGroup);
  WriteLE16(sb + 56, CExt2SuperBlock::kMagic);
  WriteLE32(sb + 76, 1);
  WriteLE32(sb + 84, 11);
  WriteLE16(sb + 88, static_cast<uint16_t>(inodeSize));
  WriteLE32(sb + 96, CExt2SuperBlock::kIncompatFileType | CExt2SuperBlock::kIncompatExtents |
                         CExt2SuperBlock::kIncompat64Bit | CExt2SuperBlock::kIncompatFlexBg |
                         ((layout & 32) ? CExt2SuperBlock::kIncompatInlineData | CExt2SuperBlock::kIncompatMetaBg : 0));
  uint32_t roCompat = 0;
  if (layout & 1) roCompat |= CExt2SuperBlock::kRoCompatMetadataCsum;
  if (layout & 2) roCompat |= CExt2SuperBlock::kRoCompatGdtCsum;
  WriteLE32(sb + 100, roCompat);
  for (int i = 0; i < 16; ++i) sb[104 + i] = static_cast<uint8_t>(0x11 * i);
  WriteLE16(sb + 254, kDescriptorSize);
  // The tables end to end from block 4, the bitmaps in block 3.
  const uint32_t tableBlocks = kInodesPerGroup * inodeSize / 1024;
  uint8_t* d = bytes.data() + 2048;
  for (uint32_t g = 0; g < kGroups; ++g) {
    WriteLE32(d + g * kDescriptorSize, 3);
    WriteLE32(d + g * kDescriptorSize + 4, 3);
    WriteLE32(d + g * kDescriptorSize + 8, kFirstTable + g * tableBlocks);
  }
}

void FixChecksums(std::vector<uint8_t>& bytes) {
  const CExt2SuperBlock super(bytes.data() + 1024);
  const uint32_t size = super.GetDescriptorSize();
  if (size < 32 || size > 1024) return;
  for (uint64_t g = 0; g < kGroups && 2048 + (g + 1) * size <= bytes.size(); ++g) {
    uint8_t* d = bytes.data() + 2048 + g * size;
    WriteLE16(d + 0x1E, GroupDescriptorChecksum(super, g, d));
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rows = (testutil::RegisterEveryEngineRow(), true);
  (void)rows;
  static MemoryDevice device(std::vector<uint8_t>{});
  std::vector<uint8_t>& bytes = device.Bytes();
  const uint8_t layout = size ? data[0] : 0;
  LayOut(bytes, layout);
  // The descriptor table (block 2), then the inode tables from block 4 on.
  for (size_t i = 1; i < size; ++i) {
    const size_t at = i - 1 < 1024 ? 2048 + (i - 1) : 4096 + (i - 1 - 1024);
    if (at >= bytes.size()) break;
    bytes[at] ^= data[i];
  }
  if (layout & 8) FixChecksums(bytes);
  device.readLog.clear();
  try {
    if (layout & 16) {
      std::vector<uint8_t> super(bytes.begin() + 1024, bytes.begin() + 2048);
      WriteLE16(super.data() + 90, 1);
      // The table as the complete search collects it: as long as the
      // superblock says.
      CExt2SuperBlock normalized(super.data());
      normalized.Normalize();
      const uint64_t tableBytes = normalized.GetGroupCount() * normalized.GetDescriptorSize();
      if (tableBytes <= (1u << 20)) {
        std::vector<uint8_t> table(static_cast<size_t>(tableBytes), 0);
        std::memcpy(table.data(), bytes.data() + 2048, std::min<size_t>(table.size(), bytes.size() - 2048));
        const CExt2FileSystem fs(&device, 0, super.data(), table.data());
        CExt2InodeIterator it(&fs);
        while (it.Next()) (void)it.GetInode().HasValidBlockPointers();
      }
    } else {
      const CExt2FileSystem fs(&device, 2);
      CExt2InodeIterator it(&fs);
      while (it.Next()) (void)it.GetInode().HasValidBlockPointers();
    }
  } catch (const std::exception&) {
  }
  // Takes at most 64 nodes and destroys them at the end.
  testutil::RecordingTreeBuilder builder;
  builder.refuseAfter = 64;
  testutil::CountingSink sink;
  CExt2QuickSearch search;
  search.SetTreeBuilder(&builder);
  search.QuickSearchFiles(&device, &sink);
  return 0;
}
