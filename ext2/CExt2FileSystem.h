// An Ext2, Ext3 or Ext4 file system on a device that presents 512-byte
// sectors: its superblock, its group-descriptor table (32-byte descriptors,
// or larger ones with the 64bit feature; after the superblock, or spread
// over the meta groups with meta_bg), the mapping from blocks to sectors
// and checked block reads. Block numbers are 64-bit throughout. A file
// system with an incompatible feature the reader does not read (encrypt,
// journal_dev, casefold...) is refused as a whole with
// CExt2UnsupportedFeature once its descriptors are needed; the volume probe,
// which reads the superblock only, still reports it. Failures throw (see
// Ext2Exceptions.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ext2/CExt2SuperBlock.h"
#include "storage/FileSystemTypes.h"

class IStorageDevice;

class CExt2FileSystem {
 public:
  // A descriptor table larger than this is taken as damage, not allocated.
  static constexpr uint64_t kMaxDescriptorBytes = 64ull << 20;

  // What tells which clusters of a group are in use.
  enum class BlockBitmapKind : uint8_t {
    // Its bitmap block.
    kOnDisk,
    // Nothing: the primary descriptor marks the bitmap never written
    // (BLOCK_UNINIT), so only the group's own metadata is in use.
    kNeverWritten,
    // Nothing known: only a backup descriptor tells, and it marks the
    // bitmap never written as mkfs left it; Linux may have written it
    // since and cleared the primary's mark.
    kUnknown,
  };

  // Reads the superblock at `superBlockSector`, then Init.
  CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector);
  // Init with a superblock the caller already holds (kSize bytes).
  CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector, const uint8_t* superBlock);
  // A partition found by a search: the superblock copy is taken as the
  // primary at partitionStart + 2, with the descriptor table given.
  CExt2FileSystem(IStorageDevice* device, uint64_t partitionStart, const uint8_t* superBlock,
                  const uint8_t* descriptors);
  CExt2FileSystem(const CExt2FileSystem&) = default;
  CExt2FileSystem& operator=(const CExt2FileSystem&) = default;
  virtual ~CExt2FileSystem();

  static CExt2SuperBlock ReadSuperBlock(IStorageDevice* device, uint64_t sector);

  const CExt2SuperBlock& GetSuperBlock() const { return m_super; }
  IStorageDevice* GetDevice() const { return m_device; }
  bool HasGroupDescriptors() const { return !m_descriptors.empty(); }
  // The group whose superblock copy serves: 0 for the primary, else the
  // backup the file system was found from (read with the descriptor table
  // that follows it).
  uint32_t GetServingGroup() const { return m_servingGroup; }
  // The block that holds the serving copy (what debugfs -s takes).
  uint64_t GetServingSuperBlockBlock() const { return m_super.GetSuperBlockBlock(m_servingGroup); }
  // The inodes at the start of a group's table that may be in use: all of
  // them, unless the group's descriptor in the table that follows the
  // primary superblock, with a checksum that holds, marks its inodes
  // uninitialised (none) or its table's tail unused (bg_itable_unused). A
  // backup's descriptors keep what mkfs wrote, so theirs are never taken.
  // 0 for a group beyond the file system.
  uint32_t GetGroupInodesInUse(uint64_t group) const { return group < m_inodesInUse.size() ? m_inodesInUse[group] : 0; }
  // Groups whose unused-inode marks were taken.
  uint64_t GetMarkedGroupCount() const { return m_markedGroups; }
  uint64_t GetPrimarySuperBlockSector() const;
  uint64_t BlockToSector(uint64_t block) const;
  // Reads `count` blocks from `first`; throws std::range_error outside the
  // device and CExt2ReadSectorError (buffer zeroed) when the read fails.
  uint64_t ReadBlocks(void* buffer, uint64_t first, uint32_t count) const;
  // Which 512-byte sectors of block `block` the device could not read so far
  // (IStorageDevice::UnreadSectors; zeros stood in for them): one flag a
  // sector in `unread`. False, `unread` emptied, when every one was read.
  bool UnreadSectorsOf(uint64_t block, std::vector<bool>& unread) const;
  bool GetInodeLocation(uint32_t inode, uint64_t* block, uint32_t* offset) const;
  bool IsValidBlock(uint64_t block) const { return block < m_super.BlocksCount(); }
  // The first block of a group's inode table (0 without descriptors or for
  // a group beyond the table).
  uint64_t GetInodeTableBlock(uint64_t group) const;
  // The block of a group's block bitmap, and what tells which of the
  // group's clusters are in use: the BLOCK_UNINIT mark of the primary's
  // descriptor where it is readable and its checksum holds, else that of the
  // chosen table (on a file system without descriptor checksums the mark
  // counts nowhere, as Linux reads it). 0 without descriptors or for a group
  // beyond the table.
  uint64_t GetBlockBitmapBlock(uint64_t group, BlockBitmapKind* kind = nullptr) const;
  uint64_t GetInodeBitmapBlock(uint64_t group) const;
  // Groups whose block use is not known (BlockBitmapKind::kUnknown).
  uint64_t GetUnknownBitmapGroupCount() const { return m_unknownBitmapGroups; }
  bool IsSameFileSystem(const CExt2FileSystem& other) const;
  uint64_t GetTotalBytes() const;
  EFileSystemType GetFileSystemType() const;
  // The 16-byte volume name up to its first NUL.
  std::string GetVolumeName() const;
  // Chooses the descriptor table to trust among the primary and its backups;
  // empty when none passes.
  std::vector<uint8_t> FindBackupSuperBlock() const;

  // True when every descriptor's bitmaps and inode table lie in its own
  // group (32-byte descriptors).
  static bool CheckGroupDescriptors(const uint8_t* table, uint64_t count, uint32_t firstDataBlock,
                                    uint32_t blocksPerGroup);
  // The same for the layout the superblock gives: descriptor size, 64-bit
  // positions, and with flex_bg bitmaps and inode tables anywhere inside the
  // file system (the whole inode table inside it).
  static bool CheckGroupDescriptors(const uint8_t* table, uint64_t count, const CExt2SuperBlock& super);
  // Reads `bytes` bytes of copy `copy` of the descriptor table
  // (CExt2SuperBlock::GetDescriptorBlock, the copy that goes with the
  // superblock copy in block `superBlockBlock`) of the file system whose
  // block 0 lies at sector `start512` of `device512` into `table`, which
  // holds them rounded up to whole sectors. False when a block of it has no
  // such copy, lies beyond the device or does not read.
  static bool ReadDescriptorTable(IStorageDevice* device512, uint64_t start512, const CExt2SuperBlock& super, int copy,
                                  uint64_t superBlockBlock, uint8_t* table, uint64_t bytes);

 private:
  void Init(IStorageDevice* device, uint64_t sector, const CExt2SuperBlock& super);
  // Sets the inodes in use of every group from `own`, the descriptor table
  // that follows the serving superblock (null: every inode of every group).
  void SetInodesInUse(const uint8_t* own);
  // The primary's descriptor table (copy 0, where the primary superblock's
  // lies, whichever copy serves); empty when the file system gives
  // descriptors no checksum or the table does not read.
  std::vector<uint8_t> ReadPrimaryDescriptors() const;
  // Sets each group's BlockBitmapKind from `own`, the primary's table (null
  // when it was not read), and the chosen one.
  void SetBlockBitmapKinds(const uint8_t* own);
  // Field `index` (0 block bitmap, 1 inode bitmap, 2 inode table) of a
  // descriptor, with its high half when descriptors are 64 bytes or more.
  static uint64_t DescriptorBlock(const uint8_t* table, uint64_t group, int index, uint32_t descriptorSize);

  CExt2SuperBlock m_super;
  std::vector<uint8_t> m_descriptors;
  IStorageDevice* m_device = nullptr;
  uint64_t m_superBlockSector = 0;
  uint32_t m_servingGroup = 0;
  std::vector<uint32_t> m_inodesInUse;
  uint64_t m_markedGroups = 0;
  std::vector<BlockBitmapKind> m_bitmapKinds;
  uint64_t m_unknownBitmapGroups = 0;
};
