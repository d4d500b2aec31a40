// Whether blocks of an Ext2, Ext3 or Ext4 file system are in use now, from
// the block bitmaps its group descriptors name; each group's bitmap is read
// once, the first time one of its blocks is asked about. The deleted-file
// search asks it whether a deleted file's blocks belong to a live file now.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

class CExt2FileSystem;
class IDataRunList;

class Ext2BlockBitmap {
 public:
  // The file system is borrowed and must outlive the bitmap.
  explicit Ext2BlockBitmap(const CExt2FileSystem& fs) : m_fs(fs) {}

  // 1 in use, 0 free, -1 unknown: a block outside the file system's groups,
  // a bitmap that does not read, lies outside the file system or was never
  // written (its group's BLOCK_UNINIT flag).
  int IsBlockInUse(uint64_t block);
  // Whether a block of the runs (file-system blocks; sparse runs hold none)
  // is in use now.
  bool AnyInUse(const IDataRunList& runs);

 private:
  // The group's bitmap bytes, empty when they are unknown.
  const std::vector<uint8_t>& Group(uint64_t group);

  const CExt2FileSystem& m_fs;
  std::map<uint64_t, std::vector<uint8_t>> m_groups;
};
