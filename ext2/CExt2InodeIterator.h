// Walks every inode of a file system that may be in use, in number order:
// each group up to the inodes its descriptor leaves in use
// (CExt2FileSystem::GetGroupInodesInUse), from the first non-reserved inode
// on. The inode tables are read in large sequential pieces: up to
// kMaxReadBytes at a time, running on into the next group's table where it
// follows on disk (flex_bg lays them end to end). A piece that cannot be
// read is read again block by block; a block that still fails, or lies
// beyond the device, gives all-zero inodes (not in use).
//
// The tables a sound file system holds never add up to more than its size:
// the walk stops where they would (a damaged superblock or descriptor table
// can make them overlap), and counts the inodes it leaves out
// (GetCappedInodes) for the caller to report.
#pragma once

#include <cstdint>
#include <vector>

#include "ext2/CExt2Inode.h"

class CExt2FileSystem;
class CExt2SuperBlock;

class CExt2InodeIterator {
 public:
  static constexpr uint64_t kMaxReadBytes = 4ull << 20;

  explicit CExt2InodeIterator(const CExt2FileSystem* fs);

  // Moves to the next inode of the walk (the first one on the first call);
  // false when none is left.
  bool Next();
  // The current inode's number (0 before the first Next).
  uint32_t GetInodeNumber() const { return m_number; }
  const CExt2FileSystem* GetFileSystem() const { return m_fs; }
  // The current inode (empty name); an empty inode before the first Next.
  CExt2Inode GetInode() const;

  // The inodes the walk visits (for progress).
  uint64_t GetInodeTotal() const { return m_total; }
  // Inode-table blocks that could not be read so far.
  uint64_t GetUnreadableBlocks() const { return m_unreadableBlocks; }
  // Inodes left out because their descriptors mark them unused.
  uint64_t GetUnusedInodes() const { return m_unusedInodes; }
  // Inodes left out because the tables would exceed the file system's size.
  uint64_t GetCappedInodes() const { return m_cappedInodes; }

  // The first inode a walk visits: the first non-reserved one.
  static uint32_t Begin(const CExt2SuperBlock& super);

 private:
  // A run of inodes of one group inside the piece read.
  struct Segment {
    uint64_t group = 0;
    uint64_t first = 0;  // index in the group
    uint64_t count = 0;
    size_t offset = 0;  // of the first one in m_piece
  };
  // Inodes of `group` the walk visits (the group's in-use count, 0 for the
  // groups beyond the cap).
  uint64_t Limit(uint64_t group) const;
  // Reads the piece that starts at the walk's position; false at the end.
  bool LoadPiece();
  void ReadPiece(uint64_t firstBlock, uint64_t blocks);

  const CExt2FileSystem* m_fs;
  uint64_t m_groups = 0;
  uint64_t m_perGroup = 0;
  uint64_t m_inodeSize = 0;
  uint64_t m_blockSize = 0;
  uint64_t m_cappedGroup = UINT64_MAX;  // the first group the cap leaves out
  uint64_t m_total = 0;
  uint64_t m_unusedInodes = 0;
  uint64_t m_cappedInodes = 0;
  uint64_t m_unreadableBlocks = 0;
  // Where the next piece starts.
  uint64_t m_nextGroup = 0;
  uint64_t m_nextIndex = 0;
  std::vector<uint8_t> m_piece;
  std::vector<Segment> m_segments;
  size_t m_segment = 0;
  uint64_t m_position = 0;  // in the current segment, of the next inode
  uint32_t m_number = 0;
  const uint8_t* m_current = nullptr;
};
