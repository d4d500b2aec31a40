#include "fat/CExFatPartition.h"

#include <algorithm>
#include <unordered_set>

#include "fat/CExFatDataRunList.h"
#include "fat/CExFatFileProperties.h"
#include "scan/CFileNode.h"
#include "fat/ExFatDirEntry.h"
#include "fat/FatCrossedClusters.h"
#include "storage/IStorageDevice.h"

CExFatPartition::CExFatPartition(int bytesPerSector) : CSearchedPartitionInfo(bytesPerSector) {
  SetType(EFileSystemType::exFAT);
}

uint32_t CExFatPartition::GetNextCluster(uint32_t cluster, bool contiguous) {
  // A contiguous chain has no FAT entries of its own: whatever the FAT
  // holds there is not its chain.
  const uint32_t next = contiguous ? cluster + 1 : m_fat.GetEntry(cluster);
  return next < m_clusterCount ? next : kEndOfChain;
}

std::unique_ptr<CExFatDataRunList> CExFatPartition::BuildDataRunList(const ExFatEntrySetRecord& record,
                                                                     uint32_t* marks) {
  if (marks) *marks = 0;
  auto list = std::make_unique<CExFatDataRunList>();
  if (record.attributes & kFileAttributeDirectory) return list;
  UpdateClusterSize();
  const uint64_t clusterSize = m_clusterSize ? m_clusterSize : 512;
  if (record.size == 0 || !IsClusterNumber(record.firstCluster)) return list;
  if (!record.inUse) {
    uint32_t earned = 0;
    list = BuildDeletedRunList(record.firstCluster, record.size, record.noFatChain != 0, earned);
    if (marks) *marks = earned;
    // Runs built on what is known to be allocated are final.
    if (!m_deferDeleted && (!m_bitmap.empty() || m_liveKnown))
      for (const DataRun& r : list->Runs()) MarkClustersUsed(r.start, r.length);
    return list;
  }
  const bool mark = record.noFatChain || m_fat.IsOpen() || record.size <= clusterSize;
  if (record.noFatChain) {
    const uint64_t count = (record.size + clusterSize - 1) / clusterSize;
    list->AddRun({record.firstCluster - kFirstCluster, count});
    if (mark) MarkClustersUsed(record.firstCluster - kFirstCluster, count);
    return list;
  }
  // A damaged FAT may chain back into the chain: the walk ends where it
  // meets a cluster it passed (checked against one cluster at a time, taken
  // anew at each power of two of steps), not after size / cluster size.
  uint64_t left = record.size;
  uint32_t seen = record.firstCluster;
  uint64_t steps = 0, lap = 1;
  for (uint32_t c = record.firstCluster; IsClusterNumber(c) && left > 0;) {
    list->AddRun({c - kFirstCluster, 1});
    if (mark) MarkClustersUsed(c - kFirstCluster, 1);
    left = left > clusterSize ? left - clusterSize : 0;
    const uint32_t at = c;
    c = GetNextCluster(c, false);
    if (left > 0 && !IsClusterNumber(c) && m_fat.EntryUnread(at)) {
      // The entry that goes on did not read: the rest is the file's, at no
      // known place.
      list->AddRun({DataRun::kSparseStart, (left + clusterSize - 1) / clusterSize});
      list->unplacedBytes = left;
      break;
    }
    if (c == seen) break;
    if (++steps == lap) {
      seen = c;
      lap *= 2;
      steps = 0;
    }
  }
  return list;
}

int CExFatPartition::IsAllocated(uint64_t cluster) const {
  if (cluster < kFirstCluster || cluster > kLastCluster) return 1;
  const uint64_t index = cluster - kFirstCluster;
  if (!m_bitmap.empty())
    return index / 8 < m_bitmap.size() ? (m_bitmap[static_cast<size_t>(index / 8)] >> (index % 8)) & 1 : 1;
  if (!m_liveKnown) return -1;
  return m_live.Contains(cluster) ? 1 : 0;
}

bool CExFatPartition::AnyAllocated(uint64_t first, uint64_t count) const {
  if (count == 0) return false;
  if (!m_bitmap.empty()) {
    // Clusters past the bitmap count as allocated.
    const uint64_t covered = uint64_t(m_bitmap.size()) * 8 + kFirstCluster;
    if (first < kFirstCluster || count > covered - std::min(first, covered)) return true;
    for (uint64_t c = first; c < first + count; ++c) {
      const uint64_t index = c - kFirstCluster;
      if (index % 8 == 0 && first + count - c >= 8 && m_bitmap[static_cast<size_t>(index / 8)] == 0) {
        c += 7;  // a byte of free clusters
        continue;
      }
      if (IsAllocated(c) == 1) return true;
    }
    return false;
  }
  return m_liveKnown && m_live.Meets(first, first + count);
}

uint64_t CExFatPartition::NextFree(uint64_t cluster, uint64_t end) const {
  if (!m_bitmap.empty()) {
    end = std::min<uint64_t>(end, uint64_t(m_bitmap.size()) * 8 + kFirstCluster);
    for (; cluster < end; ++cluster) {
      const uint64_t index = cluster - kFirstCluster;
      if (index % 8 == 0 && m_bitmap[static_cast<size_t>(index / 8)] == 0xFF) {
        cluster += 7;  // a byte of allocated clusters
        continue;
      }
      if (IsAllocated(cluster) == 0) return cluster;
    }
    return end;
  }
  // Past the live range that holds it, if one does (the ranges are merged).
  return std::min(m_live.PastRange(cluster), end);
}

uint64_t CExFatPartition::FreeStretch(uint64_t cluster, uint64_t end, uint64_t most) const {
  if (!m_bitmap.empty()) {
    end = std::min<uint64_t>(end, uint64_t(m_bitmap.size()) * 8 + kFirstCluster);
    uint64_t n = 0;
    for (uint64_t c = cluster; c < end && n < most;) {
      const uint64_t index = c - kFirstCluster;
      if (index % 8 == 0 && most - n >= 8 && end - c >= 8 && m_bitmap[static_cast<size_t>(index / 8)] == 0) {
        c += 8;  // a byte of free clusters
        n += 8;
      } else if (IsAllocated(c) == 0) {
        ++c;
        ++n;
      } else {
        break;
      }
    }
    return std::max<uint64_t>(n, 1);
  }
  // Up to the next live range.
  const uint64_t stop = std::min(m_live.NextStart(cluster), end);
  return std::max<uint64_t>(1, std::min(stop > cluster ? stop - cluster : 0, most));
}

std::unique_ptr<CExFatDataRunList> CExFatPartition::BuildDeletedRunList(uint32_t firstCluster, uint64_t size,
                                                                        bool contiguous, uint32_t& marks) {
  marks = 0;
  auto list = std::make_unique<CExFatDataRunList>();
  UpdateClusterSize();
  const uint64_t clusterSize = m_clusterSize ? m_clusterSize : 512;
  if (size == 0 || !IsClusterNumber(firstCluster) || firstCluster >= m_clusterCount) return list;
  const uint64_t needed = size / clusterSize + (size % clusterSize != 0 ? 1 : 0);
  const uint64_t end = m_clusterCount;  // one past the last cluster
  // The clusters from the first one on, as far as the heap reaches.
  auto fromFirst = [&] {
    const uint64_t length = std::min<uint64_t>(needed, end - firstCluster);
    list->AddRun({firstCluster - kFirstCluster, length});
    if (length < needed) marks |= kRecoveryMarkClustersUnknown;
    return length;
  };
  const int first = IsAllocated(firstCluster);
  if (contiguous) {
    if (AnyAllocated(firstCluster, fromFirst())) marks |= kRecoveryMarkOverwritten;
    return list;
  }
  if (first == 1) {
    marks |= kRecoveryMarkOverwritten;
    fromFirst();
    return list;
  }
  if (needed == 1) {
    fromFirst();
    return list;
  }
  const uint32_t entry = m_fat.IsOpen() ? m_fat.GetEntry(firstCluster) : CExFatFATCache::kNoEntry;
  // Nothing tells what is allocated, or whether the chain survived: whatever
  // is read is a guess.
  if (first == -1 || m_fat.EntryUnread(firstCluster)) marks |= kRecoveryMarkClustersUnknown;
  if (entry != 0 && entry != CExFatFATCache::kNoEntry) {
    // The chain survived the delete: followed while it stays on clusters
    // not known to be allocated that it has not passed.
    std::unordered_set<uint32_t> seen{firstCluster};
    uint64_t taken = 0;
    for (uint32_t c = firstCluster;;) {
      list->AddRun({c - kFirstCluster, 1});
      if (++taken == needed) break;
      const uint32_t next = m_fat.GetEntry(c);
      if (!IsClusterNumber(next) || next >= end || IsAllocated(next) == 1 || !seen.insert(next).second) {
        marks |= kRecoveryMarkClustersUnknown;
        break;
      }
      c = next;
    }
    return list;
  }
  if (first == -1) {
    // The clusters from the first one on.
    fromFirst();
    return list;
  }
  // The chain is gone (or the FAT does not read): the free clusters from
  // the first one on.
  if (entry != 0) marks |= kRecoveryMarkClustersUnknown;
  uint64_t taken = 0;
  for (uint64_t c = NextFree(firstCluster, end); c < end && taken < needed; c = NextFree(c, end)) {
    const uint64_t length = FreeStretch(c, end, needed - taken);
    list->AddRun({c - kFirstCluster, length});
    taken += length;
    c += length;
  }
  if (taken < needed) marks |= kRecoveryMarkClustersUnknown;
  return list;
}

bool CExFatPartition::LoadAllocationBitmap(IStorageDevice* device, uint32_t firstCluster, uint64_t length) {
  m_bitmap.clear();
  UpdateClusterSize();
  // One bit per cluster of a heap of at most 2^32 clusters.
  constexpr uint64_t kMaxBitmapBytes = (1ull << 32) / 8;
  if (!device || !IsClusterNumber(firstCluster) || length == 0 || length > kMaxBitmapBytes || m_clusterSize == 0 ||
      m_sectorsPerCluster == 0)
    return false;
  const uint64_t clusters = (length + m_clusterSize - 1) / m_clusterSize;
  std::vector<uint8_t> bytes(static_cast<size_t>(clusters * m_clusterSize));
  const uint64_t deviceSectors = device->GetSectorCount();
  uint32_t c = firstCluster;
  for (uint64_t i = 0; i < clusters; ++i) {
    if (!IsClusterNumber(c)) return false;
    const uint64_t sector = ClusterToOffset(c);
    if (sector >= deviceSectors || m_sectorsPerCluster > deviceSectors - sector ||
        !device->ReadSectors(bytes.data() + i * m_clusterSize, sector, m_sectorsPerCluster))
      return false;
    // Its chain in the FAT, else the next cluster (the bitmap is made
    // contiguous).
    const uint32_t next = m_fat.IsOpen() ? m_fat.GetEntry(c) : 0;
    c = IsClusterNumber(next) && next != c ? next : c + 1;
  }
  bytes.resize(static_cast<size_t>(length));
  m_bitmap = std::move(bytes);
  return true;
}

void CExFatPartition::MarkLive(const CFileNode* node) {
  const auto* p = dynamic_cast<const CExFatFileProperties*>(node->GetProperties());
  if (!p) return;
  if (!(p->GetAttributes() & kFileAttributeDirectory)) {
    std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
    if (!runs) return;
    for (const DataRun& r : runs->Runs())
      if (!r.IsSparse() && r.start < kLastCluster)
        m_live.Add(r.start + kFirstCluster, r.start + kFirstCluster + std::min<uint64_t>(r.length, kLastCluster));
    return;
  }
  // A folder: its chain (or its clusters in a row) for its size, which a
  // folder keeps below 256 MiB.
  constexpr uint64_t kLargestFolder = 256ull << 20;
  const uint64_t clusterSize = m_clusterSize ? m_clusterSize : 512;
  const uint64_t size = p->GetFileSize() > 0 ? std::min<uint64_t>(p->GetFileSize(), kLargestFolder) : 0;
  if (p->IsContiguous()) {
    if (IsClusterNumber(p->GetFirstCluster()))
      m_live.Add(p->GetFirstCluster(), p->GetFirstCluster() + (size + clusterSize - 1) / clusterSize);
    return;
  }
  std::unordered_set<uint32_t> seen;
  uint32_t c = p->GetFirstCluster();
  for (uint64_t i = 0; i < (size + clusterSize - 1) / clusterSize && IsClusterNumber(c) && seen.insert(c).second; ++i) {
    m_live.Add(c, uint64_t(c) + 1);
    c = GetNextCluster(c, false);
  }
}

void CExFatPartition::ResolveDeletedFiles(const std::vector<CFileNode*>& nodes) {
  UpdateClusterSize();
  const bool ownMap = m_bitmap.empty();
  if (ownMap) {
    m_live.Clear();
    for (const CFileNode* n : nodes) {
      const auto* p = n ? dynamic_cast<const CExFatFileProperties*>(n->GetProperties()) : nullptr;
      if (p && !p->IsDeletedBit()) MarkLive(n);
    }
    // The root folder's chain, as far as a folder reaches.
    std::unordered_set<uint32_t> seen;
    for (uint32_t c = m_rootCluster;
         IsClusterNumber(c) && seen.size() < (256u << 20) / std::max(1u, m_clusterSize) && seen.insert(c).second;) {
      m_live.Add(c, uint64_t(c) + 1);
      c = GetNextCluster(c, false);
    }
    m_live.Finish();
    m_liveKnown = true;
  }
  for (CFileNode* n : nodes) {
    auto* p = n ? dynamic_cast<CExFatFileProperties*>(n->GetProperties()) : nullptr;
    if (!p || !p->IsDeletedBit() || (p->GetAttributes() & kFileAttributeDirectory) || p->GetFileSize() <= 0) continue;
    uint32_t marks = 0;
    std::unique_ptr<CExFatDataRunList> runs =
        BuildDeletedRunList(p->GetFirstCluster(), static_cast<uint64_t>(p->GetFileSize()), p->IsContiguous(), marks);
    if (runs->GetRunCount() == 0) continue;
    for (const DataRun& r : runs->Runs()) MarkClustersUsed(r.start, r.length);
    p->SetDataRunList(runs.release());
    p->AddRecoveryMarks(marks);
  }
  std::vector<FatClusterStart> starts;
  for (CFileNode* n : nodes) {
    auto* p = n ? dynamic_cast<CExFatFileProperties*>(n->GetProperties()) : nullptr;
    if (p && IsClusterNumber(p->GetFirstCluster())) starts.push_back(MakeFatClusterStart(p->GetFirstCluster(), p));
  }
  if (IsClusterNumber(m_rootCluster)) {
    FatClusterStart root;
    root.cluster = m_rootCluster;
    root.folder = true;
    starts.push_back(root);
  }
  MarkCrossedClusters(std::move(starts));
  if (ownMap) {
    m_live = ClusterRanges();
    m_liveKnown = false;
  }
  m_deferDeleted = false;
}

void CExFatPartition::MarkClustersUsed(uint64_t first, uint64_t count) {
  for (uint64_t i = first; i < m_inUse.size() && i - first < count; ++i) m_inUse[static_cast<size_t>(i)] = true;
}

void CExFatPartition::SizeClusterMap() {
  if (!IsClusterNumber(m_rootCluster)) return;
  m_inUse.assign(static_cast<size_t>(m_clusterCount) + 3, false);
}

CFileNode* CExFatPartition::CreateNodeWithoutRuns(const ExFatEntrySetRecord& record) {
  CFileNode* node = AllocFileNode();
  if (!node) return nullptr;
  CExFatFileProperties* p = CreateExFatFileProperties();
  if (!p) return node;
  p->SetFirstCluster(record.firstCluster);
  p->SetAttributes(record.attributes);
  p->SetCreationTime(ExFatDosTimeToFileTime(record.creation));
  p->SetModificationTime(ExFatDosTimeToFileTime(record.modification));
  p->SetAccessTime(ExFatDosTimeToFileTime(record.access));
  p->SetName(record.name.c_str());
  p->SetFileSize(static_cast<int64_t>(record.size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : record.size));
  p->SetContiguous(record.noFatChain != 0);
  node->SetPosition(record.position);
  if (!record.inUse) p->SetDeleted(1);
  node->SetProperties(p);
  return node;
}

CFileNode* CExFatPartition::CreateFileNode(const ExFatEntrySetRecord& record) {
  CFileNode* node = CreateNodeWithoutRuns(record);
  auto* p = node ? static_cast<CExFatFileProperties*>(node->GetProperties()) : nullptr;
  if (!p) return node;
  uint32_t marks = 0;
  std::unique_ptr<CExFatDataRunList> runs = BuildDataRunList(record, &marks);
  p->SetUnplacedBytes(runs->unplacedBytes);
  if (runs->GetRunCount() != 0) p->SetDataRunList(runs.release());
  if (!m_deferDeleted) p->AddRecoveryMarks(marks);
  return node;
}

void CExFatPartition::SyncBaseFields() {
  SetSectorsPerCluster(m_sectorsPerCluster);
  SetClusterStartSector(m_heapStart);
  SetStartSector(m_volumeStart);
  SetSectorCount(m_volumeLength);
}
