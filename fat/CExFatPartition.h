// An exFAT volume as the exFAT searches see it: its geometry, its first FAT
// (cached), the clusters known to be in use, and the node builder that turns
// a parsed directory entry set into a CFileNode with its properties and
// runs. Runs count from the cluster heap: run cluster 0 is cluster 2, so a
// node's geometry is (heap start, sectors per cluster).
//
// Deleted files: what is allocated now is known from the volume's
// allocation bitmap when it was loaded, else (ResolveDeletedFiles, once a
// whole tree is known) from the clusters its live files and folders hold. A
// deleted file with the NoFatChain flag keeps its clusters from its first
// one on; it is marked overwritten when any of them is allocated now. A
// deleted file whose chain was in the FAT follows that chain while it
// survives, over free clusters; a chain a delete cleared is replaced, as
// icat does, by the free clusters from the first one on, passing over the
// allocated ones. A first cluster allocated now marks the file overwritten;
// clusters that cannot be known (a chain broken on its way, no FAT, nothing
// known of what is allocated, or the heap ends first) mark it
// clusters-unknown, and so do clusters that hold another file's or
// folder's first cluster (FatCrossedClusters.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fat/CExFatFATCache.h"
#include "scan/CSearchedPartitionInfo.h"
#include "scan/ClusterRanges.h"

class CExFatDataRunList;
class CFileNode;
class IStorageDevice;

// One file or folder as its directory entry set describes it.
struct ExFatEntrySetRecord {
  uint64_t size = 0;  // DataLength of the stream entry
  uint32_t firstCluster = 0;
  uint8_t noFatChain = 0;  // GeneralSecondaryFlags bit 1
  uint8_t inUse = 0;       // the File entry's in-use bit
  uint16_t attributes = 0;
  uint32_t creation = 0, modification = 0, access = 0;  // raw exFAT timestamps
  uint64_t position = 0;                                // sector of the File entry
  uint16_t offset = 0;                                  // its byte offset in that sector
  std::string name;                                     // UTF-8
  uint8_t nameLength = 0;                               // NameLength of the stream entry, in characters
};

class CExFatPartition : public CSearchedPartitionInfo {
 public:
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
  static constexpr uint32_t kFirstCluster = 2;
  static constexpr uint32_t kLastCluster = 0xFFFFFFF5;

  explicit CExFatPartition(int bytesPerSector = 512);

  EPartitionKind GetSearchKind() override { return EPartitionKind::exFAT; }

  static bool IsClusterNumber(uint32_t c) { return c >= kFirstCluster && c <= kLastCluster; }
  // The sector where `cluster` begins.
  uint64_t ClusterToOffset(uint32_t cluster) const {
    return static_cast<uint64_t>(cluster - kFirstCluster) * m_sectorsPerCluster + m_heapStart;
  }
  // The cluster after `cluster`: the next one for a contiguous chain, else
  // its FAT entry; kEndOfChain when that is not below the cluster count.
  uint32_t GetNextCluster(uint32_t cluster, bool contiguous);
  // The record's runs (none for a folder), marking their clusters in use
  // where the run is known to be right; a deleted record's runs are those of
  // BuildDeletedRunList, its marks go to `marks` (may be null).
  std::unique_ptr<CExFatDataRunList> BuildDataRunList(const ExFatEntrySetRecord& record, uint32_t* marks = nullptr);
  // The runs of a deleted file of `size` bytes from `firstCluster` and the
  // kRecoveryMark... bits they earn (see above).
  std::unique_ptr<CExFatDataRunList> BuildDeletedRunList(uint32_t firstCluster, uint64_t size, bool contiguous,
                                                         uint32_t& marks);
  // Reads the allocation bitmap of `length` bytes from `firstCluster` (its
  // chain in the FAT, else the clusters that follow); false, and nothing
  // kept, when it does not read.
  bool LoadAllocationBitmap(IStorageDevice* device, uint32_t firstCluster, uint64_t length);
  bool HasAllocationBitmap() const { return !m_bitmap.empty(); }
  // Nodes made from now on keep their deleted runs unmarked and without
  // marks, until ResolveDeletedFiles (a tree built before its live files
  // are all known).
  void DeferDeletedFiles() { m_deferDeleted = true; }
  // Gives the deleted files among `nodes` their runs and marks; without an
  // allocation bitmap, what the live files and folders among them hold (and
  // the root folder's chain) is taken for what is allocated. A deleted file
  // whose clusters cross another one's first cluster is marked
  // clusters-unknown (MarkCrossedClusters).
  void ResolveDeletedFiles(const std::vector<CFileNode*>& nodes);
  void MarkClustersUsed(uint64_t firstHeapIndex, uint64_t count);
  // One bit per heap index, all clear, when the root cluster is known.
  void SizeClusterMap();
  bool IsClusterUsed(uint64_t heapIndex) const {
    return heapIndex < m_inUse.size() && m_inUse[static_cast<size_t>(heapIndex)];
  }
  // Bit i: heap index i (cluster i + 2) is in use.
  const std::vector<bool>& ClusterMap() const { return m_inUse; }
  // A node with its properties and runs, or null.
  CFileNode* CreateFileNode(const ExFatEntrySetRecord& record);
  // A node with the record's properties but no runs, or null (a node
  // without properties when they could not be made).
  static CFileNode* CreateNodeWithoutRuns(const ExFatEntrySetRecord& record);
  // Copies the geometry into the base record.
  void SyncBaseFields();

  CExFatFATCache& FatCache() { return m_fat; }
  uint32_t GetSectorSize() const { return m_sectorSize; }
  void SetSectorSize(uint32_t v) { m_sectorSize = v; }
  uint32_t GetClusterSectors() const { return m_sectorsPerCluster; }
  void SetClusterSectors(uint32_t v) { m_sectorsPerCluster = v; }
  uint32_t GetClusterCount() const { return m_clusterCount; }
  void SetClusterCount(uint32_t v) { m_clusterCount = v; }
  uint32_t GetRootCluster() const { return m_rootCluster; }
  void SetRootCluster(uint32_t v) { m_rootCluster = v; }
  uint32_t GetClusterSize() const { return m_clusterSize; }
  uint64_t GetHeapStart() const { return m_heapStart; }
  void SetHeapStart(uint64_t v) { m_heapStart = v; }
  uint64_t GetVolumeStart() const { return m_volumeStart; }
  void SetVolumeStart(uint64_t v) { m_volumeStart = v; }
  uint64_t GetVolumeLength() const { return m_volumeLength; }
  void SetVolumeLength(uint64_t v) { m_volumeLength = v; }
  void UpdateClusterSize() { m_clusterSize = m_sectorSize * m_sectorsPerCluster; }

 private:
  // Whether `cluster` is allocated now: 1 yes, 0 no, -1 unknown.
  int IsAllocated(uint64_t cluster) const;
  // Whether one of `count` clusters from `first` is allocated now (false
  // when nothing is known).
  bool AnyAllocated(uint64_t first, uint64_t count) const;
  // The first cluster from `cluster` on, before `end`, known to be free;
  // `end` when there is none.
  uint64_t NextFree(uint64_t cluster, uint64_t end) const;
  // How many clusters in a row, at most `most`, are free from the free
  // `cluster` on, before `end` (at least 1).
  uint64_t FreeStretch(uint64_t cluster, uint64_t end, uint64_t most) const;
  // Adds the clusters of a live node (a file's runs, a folder's chain) to
  // the live ranges.
  void MarkLive(const CFileNode* node);

  CExFatFATCache m_fat;
  // The allocation bitmap (bit i: cluster i + 2), or, when m_liveKnown, the
  // cluster numbers live nodes hold.
  std::vector<uint8_t> m_bitmap;
  ClusterRanges m_live;
  bool m_liveKnown = false;
  bool m_deferDeleted = false;
  uint32_t m_sectorSize = 512;
  uint32_t m_sectorsPerCluster = 1;
  uint32_t m_clusterCount = 0;
  uint32_t m_rootCluster = 0xFFFFFFFF;
  uint32_t m_clusterSize = 512;
  uint64_t m_heapStart = 0;
  uint64_t m_volumeStart = 0;
  uint64_t m_volumeLength = 0;
  std::vector<bool> m_inUse;
};
