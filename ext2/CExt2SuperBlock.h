// An Ext2/Ext3/Ext4 superblock (1024 bytes at byte 1024 of the file
// system), kept as the bytes read, with the checks and the values derived
// from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class CExt2SuperBlock {
 public:
  static constexpr uint32_t kSize = 1024;
  static constexpr uint16_t kMagic = 0xEF53;

  CExt2SuperBlock();
  explicit CExt2SuperBlock(const uint8_t* bytes);  // kSize bytes

  const uint8_t* Bytes() const { return m_raw.data(); }

  uint32_t InodesCount() const { return U32(0); }
  // With the 64bit feature the high half at 336 counts too.
  uint64_t BlocksCount() const { return Is64Bit() ? (uint64_t(U32(336)) << 32) | U32(4) : U32(4); }
  uint32_t FreeInodesCount() const { return U32(16); }
  uint32_t FirstDataBlock() const { return U32(20); }
  uint32_t LogBlockSize() const { return U32(24); }
  uint32_t BlocksPerGroup() const { return U32(32); }
  uint32_t InodesPerGroup() const { return U32(40); }
  uint16_t Magic() const { return U16(56); }
  uint32_t RevLevel() const { return U32(76); }
  uint32_t FirstIno() const { return U32(84); }
  uint16_t InodeSizeField() const { return U16(88); }
  uint16_t BlockGroupNr() const { return U16(90); }
  const uint8_t* Uuid() const { return m_raw.data() + 104; }
  const uint8_t* VolumeName() const { return m_raw.data() + 120; }  // 16 bytes, maybe unterminated
  uint32_t JournalInum() const { return U32(224); }
  // Feature words (revision 1 and later; a revision-0 record has none).
  uint32_t FeatureCompat() const { return RevLevel() == 0 ? 0 : U32(92); }
  uint32_t FeatureIncompat() const { return RevLevel() == 0 ? 0 : U32(96); }
  uint32_t FeatureRoCompat() const { return RevLevel() == 0 ? 0 : U32(100); }
  uint16_t DescSizeField() const { return U16(254); }
  // s_checksum_seed, kept with the csum_seed feature.
  uint32_t ChecksumSeedField() const { return U32(0x270); }

  static constexpr uint32_t kIncompatFileType = 0x0002;
  static constexpr uint32_t kIncompatRecover = 0x0004;
  static constexpr uint32_t kIncompatMetaBg = 0x0010;
  static constexpr uint32_t kIncompatExtents = 0x0040;
  static constexpr uint32_t kIncompat64Bit = 0x0080;
  static constexpr uint32_t kIncompatMmp = 0x0100;
  static constexpr uint32_t kIncompatFlexBg = 0x0200;
  static constexpr uint32_t kIncompatCsumSeed = 0x2000;
  static constexpr uint32_t kIncompatInlineData = 0x8000;
  // The incompatible features the reader reads; any other one refuses the
  // whole file system.
  static constexpr uint32_t kKnownIncompat = kIncompatFileType | kIncompatRecover | kIncompatMetaBg | kIncompatExtents |
                                             kIncompat64Bit | kIncompatMmp | kIncompatFlexBg | kIncompatCsumSeed |
                                             kIncompatInlineData;
  static constexpr uint32_t kCompatSparseSuper2 = 0x0200;
  static constexpr uint32_t kRoCompatSparseSuper = 0x0001;
  static constexpr uint32_t kRoCompatHugeFile = 0x0008;
  static constexpr uint32_t kRoCompatGdtCsum = 0x0010;
  static constexpr uint32_t kRoCompatMetadataCsum = 0x0400;

  bool Is64Bit() const { return (FeatureIncompat() & kIncompat64Bit) != 0; }
  bool HasMetaBg() const { return (FeatureIncompat() & kIncompatMetaBg) != 0; }
  bool HasInlineData() const { return (FeatureIncompat() & kIncompatInlineData) != 0; }
  // s_first_meta_bg: the descriptor blocks before it follow the superblock
  // as without meta_bg.
  uint32_t FirstMetaBg() const { return U32(0x104); }
  bool HasFlexBg() const { return (FeatureIncompat() & kIncompatFlexBg) != 0; }
  bool HasHugeFiles() const { return (FeatureRoCompat() & kRoCompatHugeFile) != 0; }
  // CRC-32C checksums on metadata; without them, gdt_csum gives the group
  // descriptors a CRC-16.
  bool HasMetadataChecksums() const { return (FeatureRoCompat() & kRoCompatMetadataCsum) != 0; }
  bool HasGroupDescriptorCrc16() const {
    return !HasMetadataChecksums() && (FeatureRoCompat() & kRoCompatGdtCsum) != 0;
  }
  // The seed of the metadata checksums: the stored one with csum_seed, else
  // the CRC-32C of the UUID.
  uint32_t GetChecksumSeed() const;
  uint32_t UnknownIncompatFeatures() const { return FeatureIncompat() & ~kKnownIncompat; }
  // The names of the unknown incompatible features, comma-separated
  // ("encrypt", "journal_dev", or "0x..." for one without a name).
  std::string UnknownIncompatNames() const;

  // Which of the family the features make it: 4 when it uses any feature
  // Ext3 does not know (extents, flexible groups, 64-bit, checksums, huge
  // files...), else 3 with a journal, else 2.
  int Generation() const;
  // "EXT2", "EXT3" or "EXT4", as Generation says.
  const char* GenerationName() const { return GenerationName(Generation()); }
  static const char* GenerationName(int generation);

  void SetBlockGroupNr(uint16_t nr);

  // Derived values. Those that divide or shift answer 0 while the fields
  // they need are out of range, so nothing here faults on a damaged record.
  uint32_t GetBlockSize() const;  // 0 when s_log_block_size is out of range
  uint32_t GetSectorsPerBlock() const { return GetBlockSize() / 512; }
  uint64_t GetGroupCount() const;
  uint32_t GetInodeSize() const { return RevLevel() == 0 ? 128 : InodeSizeField(); }
  uint32_t GetFirstInode() const { return RevLevel() == 0 ? 11 : FirstIno(); }
  uint64_t GetInodeGroup(uint32_t inode) const;
  uint64_t GetInodeTableBlocks() const;
  // Bytes per group descriptor: 32, or s_desc_size with the 64bit feature.
  uint32_t GetDescriptorSize() const;
  // Whether the group holds a copy of the superblock: every group, or with
  // sparse_super group 0, 1 and the powers of 3, 5 and 7, or with
  // sparse_super2 group 0 and the two groups the superblock names.
  bool GroupHasSuperBlock(uint64_t group) const;
  // The first block of a group.
  uint64_t GetGroupFirstBlock(uint64_t group) const { return group * BlocksPerGroup() + FirstDataBlock(); }
  // Descriptors in one block, and the blocks the descriptor table fills (0
  // while the fields they need are out of range).
  uint64_t GetDescriptorsPerBlock() const;
  uint64_t GetDescriptorBlockCount() const;
  // Where descriptor block `index` lies in copy `copy` of the table (0 the
  // primary, 1 and 2 the backups). Without meta_bg, and for the blocks
  // before s_first_meta_bg, the table follows the superblock copy that
  // lies in block `superBlockBlock`. With meta_bg, each meta group (the
  // groups one descriptor block describes) keeps its block in its first
  // group (copy 0), its second (copy 1) and its last (copy 2), after the
  // superblock copy the group may hold. 0 when that copy's group lies
  // beyond the file system.
  uint64_t GetDescriptorBlock(uint64_t index, int copy, uint64_t superBlockBlock) const;
  // The table copy that the superblock copy of `group` goes with: 0 for
  // the primary, 1 for group 1's, 2 for any other backup's.
  static int DescriptorCopyOfGroup(uint64_t group) { return group == 0 ? 0 : group == 1 ? 1 : 2; }

  // Signed distance in 512-byte sectors from the primary superblock to this copy.
  int64_t GetCopyOffsetSectors() const;
  // The block that holds this copy (the primary's: the first data block).
  uint64_t GetCopyBlock() const { return static_cast<uint64_t>(BlockGroupNr()) * BlocksPerGroup() + FirstDataBlock(); }

  // Rewrites the fields the reader does not trust (inode size of revision 0,
  // first data block, an implausible inode count).
  void Normalize();
  bool IsValid() const;
  bool IsSameAs(const CExt2SuperBlock& other) const;
  bool IsDifferent(const CExt2SuperBlock& other) const { return !IsSameAs(other); }

 private:
  uint32_t U32(size_t off) const;
  uint16_t U16(size_t off) const;
  void SetU32(size_t off, uint32_t v);
  void SetU16(size_t off, uint16_t v);
  std::array<uint8_t, kSize> m_raw;
};

// 512-byte sectors that hold a descriptor table of `groups` entries of
// `descriptorSize` bytes.
uint64_t GetGroupDescriptorSectors(uint64_t groups, uint32_t descriptorSize = 32);
