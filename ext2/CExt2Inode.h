// One inode in memory: the first 128 bytes of its on-disk record, its
// number, the name under which a directory entry reached it, and the bytes
// it keeps itself (inline data, a fast symbolic link's target). Answers
// what the inode is (directory, regular file, deleted, sparse), its sizes,
// and whether its block pointers or extent tree are plausible; its data is
// walked with CExt2BlockIterator and a directory's entries with
// CExt2DirEntryIterator.
//
// Inline data (the inline_data feature and the inode's flag): the first 60
// bytes lie in i_block, the rest in the value of the extended attribute
// "system.data" in the record's extra space (after i_extra_isize: the
// 0xEA020000 header, entries of 16 bytes and the name, values placed from
// the first entry). An inline directory's i_block starts with its parent's
// inode number; its entries fill the rest of i_block, then the value.
#pragma once

#include <cstdint>
#include <string>

class CExt2BlockIterator;
class CExt2FileSystem;

class CExt2Inode {
 public:
  static constexpr uint32_t kRawSize = 128;
  static constexpr uint32_t kExtentsFlag = 0x80000;
  static constexpr uint32_t kHugeFileFlag = 0x40000;
  static constexpr uint32_t kInlineDataFlag = 0x10000000;
  // The bytes of i_block, and those an inline directory's parent number takes.
  static constexpr uint32_t kBlockArea = 60;
  static constexpr uint32_t kInlineParentBytes = 4;

  CExt2Inode();
  // Loads the inode (read errors pass to the caller).
  CExt2Inode(const CExt2FileSystem* fs, uint32_t number);
  // A copy of `raw`, which holds `recordBytes` bytes of the record (at least
  // kRawSize; what lies past kRawSize is read for inline data only).
  CExt2Inode(const CExt2FileSystem* fs, const uint8_t* raw, uint32_t number, uint32_t recordBytes = kRawSize);

  // Stores the number and zeroes the record, then reads it when the inode
  // has a location. Read errors pass to the caller.
  void Load(uint32_t number);
  void SetName(const std::string& name) { m_name = name; }

  const CExt2FileSystem* GetFileSystem() const { return m_fs; }
  const std::string& GetName() const { return m_name; }
  uint32_t GetNameLength() const { return static_cast<uint32_t>(m_name.size()); }
  uint32_t GetInodeNumber() const { return m_number; }
  const uint8_t* GetRawInode() const { return m_raw; }

  uint16_t Mode() const;
  uint32_t Flags() const;
  uint32_t AccessTime() const;
  uint32_t ChangeTime() const;
  uint32_t ModificationTime() const;
  uint32_t DeletionTime() const;
  // i_block[i], 0 <= i < 15.
  uint32_t BlockPointer(int i) const;
  // The block of its extended attributes (i_file_acl with its high half);
  // 0 for none.
  uint64_t GetAttributeBlock() const;

  bool IsInUse() const { return Mode() != 0; }
  bool IsDirectory() const { return (Mode() & 0xF000) == 0x4000; }
  bool IsRegular() const { return (Mode() & 0xF000) == 0x8000; }
  bool IsSymlink() const { return (Mode() & 0xF000) == 0xA000; }
  bool IsDeleted() const { return DeletionTime() != 0; }
  bool UsesExtents() const { return (Flags() & kExtentsFlag) != 0; }
  // The inode's flag says its data lies in the inode, and the file system
  // has the feature.
  bool HasInlineData() const;
  // The bytes the inode keeps itself: a file's or symbolic link's inline
  // data up to its size (fewer where the record holds fewer), a fast
  // symbolic link's target, an inline directory's entries; empty for the
  // others.
  const std::string& GetInlineBytes() const { return m_inline; }
  // Whether its content is the inline bytes (it has no blocks to read).
  bool KeepsDataInInode() const { return HasInlineData() || IsFastSymlink(); }
  // A symbolic link whose target lies in i_block itself (no data blocks).
  bool IsFastSymlink() const;
  // Regular files: i_size + i_size_high * 2^32; others: i_size.
  uint64_t GetRawSize() const;
  // The raw size, or the allocated bytes when the raw size is 0.
  uint64_t GetSize() const;
  // Allocated 512-byte units (data, map and attribute blocks).
  uint64_t GetAllocatedSectors() const;
  // Fewer units allocated than the size needs: the file has holes.
  bool IsSparse() const { return !KeepsDataInInode() && GetRawSize() / 512 > GetAllocatedSectors(); }
  // Logical blocks the size covers (none for data kept in the inode).
  uint64_t GetBlockCount() const;
  // In use, and: with inline data, nothing more; with extents, a
  // well-formed root node whose entries name blocks inside the file system;
  // with block maps, each of the first min(size / block size, 13) pointers
  // zero or inside the file system.
  bool HasValidBlockPointers() const;

  // An inode time (seconds since 1970, UTC; negative values taken as 0) as
  // a FILETIME in UTC, whatever the machine's time zone.
  static uint64_t TimeToFileTime(uint32_t seconds);

  CExt2BlockIterator BlocksBegin() const;
  CExt2BlockIterator BlocksEnd() const;

 private:
  uint32_t U32(size_t off) const;
  // Copies the first kRawSize bytes of a record of `bytes` bytes and takes
  // the bytes it keeps itself.
  void TakeRecord(const uint8_t* record, uint32_t bytes);
  const CExt2FileSystem* m_fs = nullptr;
  uint8_t m_raw[kRawSize];
  std::string m_inline;
  std::string m_name;
  uint32_t m_number = 0;
};
