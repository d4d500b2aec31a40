// Whether blocks of an Ext2, Ext3 or Ext4 file system are in use now, from
// the block bitmaps its group descriptors name; each group's bitmap is read
// once, the first time one of its blocks is asked about. A bit stands for
// a cluster (a block without bigalloc). The deleted-file search asks it
// whether a deleted file's blocks belong to a live file now.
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
  // a bitmap that does not read or lies outside the file system, or a group
  // only a backup descriptor marks never written. A group whose primary
  // descriptor marks its bitmap never written has its own metadata in use
  // and nothing else, as Linux starts such a bitmap.
  int IsBlockInUse(uint64_t block);
  // What the blocks of the runs (file-system blocks; sparse runs hold none)
  // are now: 1 when one of them is in use, else -1 when the use of one is
  // unknown, else 0.
  int RunsInUse(const IDataRunList& runs);

 private:
  // The group's bitmap bytes, empty when they are unknown.
  const std::vector<uint8_t>& Group(uint64_t group);
  // The bitmap Linux starts a never-written group with: the clusters of
  // the superblock copy and descriptor blocks at its start, and of its own
  // bitmaps and inode table where they lie in it.
  void StartBitmap(uint64_t group, std::vector<uint8_t>& bits) const;

  const CExt2FileSystem& m_fs;
  std::map<uint64_t, std::vector<uint8_t>> m_groups;
};
