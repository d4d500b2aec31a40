#include "ntfs/CNTFSNodeFactory.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "include/ByteOrder.h"
#include "ntfs/CCommonFileRecordInfo.h"
#include "ntfs/CNTFSRunList.h"
#include "ntfs/CNTFSExtendedFileRecord.h"
#include "ntfs/CNTFSFileProperties.h"
#include "ntfs/CNTFSFileRecord.h"
#include "ntfs/CNTFSMFTRecordInfo.h"
#include "ntfs/CSearchedNTFSPartitionInfo.h"
#include "ntfs/NTFSFileRecordProperties.h"
#include "ntfs/NTFSIndexRecord.h"
#include "ntfs/NTFSRecordNumber.h"
#include "ntfs/NTFSSystemFiles.h"
#include "scan/CFileSystemNode.h"
#include "scan/CPackedDataRuns.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "storage/IStorageDevice.h"

namespace {

constexpr uint16_t kDirectoryAttribute = 0x10;

struct PropertiesRelease {
  void operator()(IFileProperties* p) const {
    if (p) p->Release();
  }
};

}  // namespace

uint32_t CNTFSNodeFactory::SectorSize() const {
  const int size = m_device ? m_device->GetSectorSize() : 0;
  return size > 0 ? static_cast<uint32_t>(size) : 512;
}

CFileSystemNode* CreateNTFSRootNode(const char* displayName, const char* label, uint64_t start,
                                    uint32_t sectorsPerCluster) {
  CFileSystemNode* node = CreateFileSystemNode();
  CNTFSFileProperties* properties = CreateNTFSFileProperties();
  NTFSFileFields fields;
  fields.common.name = displayName ? displayName : "";
  fields.common.attributes = kDirectoryAttribute;
  properties->SetFromRecordInfo(fields);
  node->SetProperties(properties);
  node->SetPartitionGeometry(start, static_cast<int>(sectorsPerCluster));
  node->SetFileSystemType(EFileSystemType::NTFS);
  const size_t length = label ? std::strlen(label) : 0;
  if (length >= 1 && length <= 64) node->SetName(label);
  node->SetId(CNTFSNodeFactory::kRootFolderId);
  return node;
}

int CNTFSNodeFactory::CreateVolumeNode(const char* name, uint64_t start, uint32_t sectorsPerCluster) {
  const char* text = name && *name ? name : "NTFS";
  CFileSystemNode* node = CreateNTFSRootNode(text, name, start, sectorsPerCluster);
  if (!m_builder) {
    DeleteFileNode(node);
    return 0;
  }
  return m_builder->AddFileSystemNode(node);
}

CFileNode* CNTFSNodeFactory::CreateFileNodeFromRecord(const uint8_t* record, int length, uint64_t sector,
                                                      const CSearchedPartitionInfo* partition,
                                                      const CNTFSMFTRecordInfo* mft, uint32_t sectorsPerCluster) const {
  RecordNode read;
  if (!ReadRecordNode(record, length, sector, partition, mft, sectorsPerCluster, read)) return nullptr;
  return MakeNode(read);
}

bool CNTFSNodeFactory::ReadRecordNode(const uint8_t* record, int length, uint64_t sector,
                                      const CSearchedPartitionInfo* partition, const CNTFSMFTRecordInfo* mft,
                                      uint32_t sectorsPerCluster, RecordNode& out) const {
  if (!record || length < kNTFSMinRecordLength) return false;
  const CNTFSFileRecord view(record, length, false);
  return ReadRecordNode(view, record, length, sector, partition, mft, sectorsPerCluster, out);
}

bool CNTFSNodeFactory::ReadRecordNode(const CNTFSFileRecord& view, const uint8_t* record, int length, uint64_t sector,
                                      const CSearchedPartitionInfo* partition, const CNTFSMFTRecordInfo* mft,
                                      uint32_t sectorsPerCluster, RecordNode& out) const {
  if (!record || length < kNTFSMinRecordLength) return false;
  CCommonFileRecordInfo info;
  // System files are told at the size the record states; where that is
  // the length given, the view serves.
  const bool stated = RecordSizeOf(record, length, kNTFSMinRecordLength) >= static_cast<uint32_t>(length);
  if (stated ? IsSystemFileRecord(view) : IsSystemFileRecordBuffer(record, length)) return false;
  if (!view.IsValid() || view.IsExtensionRecord()) return false;
  if (!info.SetFromRecord(view, sector)) return false;
  const uint32_t sectorSize = SectorSize();
  const uint32_t recordSize = RecordSizeOf(record, length, static_cast<uint32_t>(length));
  const uint32_t k = !partition ? 0 : sectorsPerCluster ? sectorsPerCluster : partition->GetSectorsPerCluster();
  const uint64_t start = partition ? partition->GetStartSector() : 0;
  std::unique_ptr<NTFSSegmentRefList> segments;
  if (partition && mft) {
    const int64_t number = RecordNumberFromSector(sector, *mft, start, k, recordSize, sectorSize);
    if (number != -1) info.SetRecordNumber(number);
    if (k >= 1 && k <= 255) {
      bool listUnread = false;
      segments = BuildSegmentRefList(
          record, length, sector, static_cast<uint8_t>(k), start, m_device, mft->GetRunList(),
          static_cast<uint8_t>(std::min<uint32_t>(255, SectorsPerRecord(recordSize, sectorSize))), &listUnread);
      // The records an attribute list that did not read named are found by
      // the base record they name.
      if (listUnread && number != -1)
        segments = FindExtensionRecords(record, static_cast<uint64_t>(number), *mft, start, k, recordSize);
    }
  }
  // The view found the record valid at this length.
  CNTFSExtendedFileRecord extended(record, length, sector, m_device, segments.get(), true);
  int64_t parent = -1;
  if (!ReadNTFSFileFields(sector, extended, partition ? uint64_t(sectorSize) * k : 0, &parent, out.fields))
    return false;
  out.runClusterSectors = partition && k >= 1 && k <= 255 ? static_cast<uint8_t>(k) : 0;
  // The parent goes with the name the properties took: a hard link's other
  // $FILE_NAME names another folder.
  if (parent != -1) info.SetParentRecordNumber(parent);
  out.segments = std::move(segments);
  out.sector = sector;
  // Reparse points (links, junctions, cloud placeholders, files Windows
  // compressed) keep their record number like any file: it reaches them
  // and, for a folder, links its children.
  out.id = info.GetRecordNumber();
  out.parentId = info.GetParentRecordNumber();
  return true;
}

const CNTFSNodeFactory::ExtensionIndex& CNTFSNodeFactory::ExtensionsOf(const CNTFSMFTRecordInfo& mft, uint64_t start,
                                                                        uint32_t sectorsPerCluster,
                                                                        uint32_t recordSize) const {
  const auto made = m_extensions.find(&mft);
  if (made != m_extensions.end()) return made->second;
  ExtensionIndex& index = m_extensions[&mft];
  const uint64_t sectorSize = SectorSize();
  const uint64_t perRecord = recordSize / sectorSize;
  const uint64_t clusterBytes = sectorSize * sectorsPerCluster;
  if (!m_device || perRecord == 0 || recordSize % sectorSize != 0 || clusterBytes == 0) {
    index.whole = false;
    return index;
  }
  // Whole records a read; a record that runs on into the next run (clusters
  // smaller than a record) is not read.
  constexpr uint64_t kReadBytes = 1 << 20;
  const uint64_t batch = std::max<uint64_t>(1, kReadBytes / recordSize);
  std::vector<uint8_t> bytes(static_cast<size_t>(batch * recordSize));
  const uint64_t deviceSectors = m_device->GetSectorCount();
  // Runs that claim more than the device holds (damaged ones, or runs that
  // overlap) are read no further than one device's worth.
  uint64_t budget = deviceSectors;
  uint64_t before = 0;  // the $MFT's bytes before the run
  for (const NTFSRun& run : mft.GetRunList()) {
    uint64_t runBytes = 0, first = 0;
    if (run.firstLCN == kNTFSSparseLCN || __builtin_mul_overflow(run.length, clusterBytes, &runBytes) ||
        __builtin_mul_overflow(run.firstLCN, uint64_t(sectorsPerCluster), &first) ||
        __builtin_add_overflow(first, start, &first)) {
      index.whole = false;
      break;
    }
    // The records that start in the run: from the first whole one on.
    const uint64_t skip = (recordSize - before % recordSize) % recordSize;
    if (skip != 0) index.whole = false;
    const uint64_t records = runBytes > skip ? (runBytes - skip) / recordSize : 0;
    if (records * recordSize + skip < runBytes) index.whole = false;
    before += runBytes;
    for (uint64_t r = 0; r < records; r += batch) {
      const uint64_t n = std::min(batch, records - r);
      const uint64_t sector = first + (skip + r * recordSize) / sectorSize;
      if (n * perRecord > budget) {
        index.whole = false;
        return index;
      }
      budget -= n * perRecord;
      if (sector >= deviceSectors || n * perRecord > deviceSectors - sector) {
        index.whole = false;
        break;
      }
      if (!m_device->ReadSectors(bytes.data(), sector, n * perRecord)) {
        index.whole = false;
        continue;
      }
      // Sectors that did not read hold zeros: no record of theirs is found.
      if (m_device->UnreadSectors(sector, n * perRecord) != 0) index.whole = false;
      for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* rec = bytes.data() + i * recordSize;
        if (!IsValidFileRecord(rec, static_cast<int>(recordSize)) || !IsFileRecordInUse(rec)) continue;
        const uint64_t base = ReadLE64(rec + 32);
        if (base == 0) continue;
        index.byBase.emplace(base, ExtensionIndex::Extension{static_cast<int64_t>(sector + i * perRecord),
                                                            uint64_t(ReadLE32(rec + 44))});
      }
    }
  }
  return index;
}

std::unique_ptr<NTFSSegmentRefList> CNTFSNodeFactory::FindExtensionRecords(const uint8_t* record, uint64_t number,
                                                                            const CNTFSMFTRecordInfo& mft,
                                                                            uint64_t start, uint32_t sectorsPerCluster,
                                                                            uint32_t recordSize) const {
  auto list = std::make_unique<NTFSSegmentRefList>();
  // The reference the extensions hold: the record number and the record's
  // sequence number.
  const uint64_t reference = (number & 0x0000FFFFFFFFFFFFull) | uint64_t(ReadLE16(record + 16)) << 48;
  std::lock_guard<std::mutex> hold(m_extensionsLock);
  const ExtensionIndex& index = ExtensionsOf(mft, start, sectorsPerCluster, recordSize);
  std::vector<ExtensionIndex::Extension> found;
  const auto range = index.byBase.equal_range(reference);
  for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
  // In record order, as a list names them.
  std::sort(found.begin(), found.end(), [](const ExtensionIndex::Extension& a, const ExtensionIndex::Extension& b) {
    return a.sector < b.sector;
  });
  for (const ExtensionIndex::Extension& e : found) list->Add(e.recordNumber, e.sector);
  if (!index.whole) list->SetIncomplete();
  return list;
}

CFileNode* CNTFSNodeFactory::MakeNode(RecordNode& read) const {
  NTFSFileFields& fields = read.fields;
  // The name and the runs are copied: what the node keeps is this thread's.
  fields.common.name = std::string(fields.common.name.data(), fields.common.name.size());
  if (fields.packedRuns) fields.packedRuns = std::make_unique<CPackedDataRuns>(*fields.packedRuns);
  std::unique_ptr<CNTFSFileProperties, PropertiesRelease> properties(CreateNTFSFileProperties());
  properties->SetFromRecordInfo(fields);
  if (read.runClusterSectors) FixSizeFromRunList(properties.get(), read.runClusterSectors);
  properties->SetRecordList(std::move(read.segments));
  CFileNode* node = CreateFileNode();
  node->SetPosition(read.sector);
  node->SetProperties(properties.release());
  node->SetId(read.id);
  node->SetParentId(read.parentId);
  return node;
}

void CNTFSNodeFactory::SelectPartitionMFTs(const CSearchedPartitionInfo* partition) {
  if (m_selectedFor == partition) return;
  m_selectedFor = partition;
  m_partitionMFTs.clear();
  if (!m_mftList || !partition) return;
  const uint32_t k = partition->GetSectorsPerCluster();
  const uint64_t start = partition->GetStartSector();
  for (const CNTFSMFTRecordInfo* mft : *m_mftList) {
    if (!mft || mft->GetSector() < 0) continue;
    const int64_t first = mft->GetFirstLCN();
    if (first < 0 || !IsClusterAligned(static_cast<uint64_t>(mft->GetSector()), static_cast<uint64_t>(first), start, k))
      continue;
    uint64_t highestEnd = 0;
    bool inside = true;
    for (const NTFSRun& run : mft->GetRunList()) {
      if (run.firstLCN == kNTFSSparseLCN || run.length == 0) continue;
      uint64_t last = 0;
      if (__builtin_add_overflow(run.firstLCN, run.length - 1, &last) ||
          __builtin_mul_overflow(last, uint64_t(k), &last)) {
        inside = false;
        break;
      }
      highestEnd = std::max(highestEnd, last);
    }
    if (inside && highestEnd < partition->GetSectorCount()) m_partitionMFTs.push_back(mft);
  }
}

const CNTFSMFTRecordInfo* CNTFSNodeFactory::FindMFTOfSector(uint64_t sector,
                                                            const CSearchedPartitionInfo* partition) const {
  const uint32_t k = partition->GetSectorsPerCluster();
  if (k == 0 || sector < partition->GetStartSector()) return nullptr;
  const uint64_t cluster = (sector - partition->GetStartSector()) / k;
  for (const CNTFSMFTRecordInfo* mft : m_partitionMFTs)
    if (mft->GetRunList().ContainsLCN(cluster)) return mft;
  return nullptr;
}

int CNTFSNodeFactory::LoadNodeDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) {
  if (!node || !partition || partition->GetType() != EFileSystemType::NTFS) return 0;
  IFileProperties* current = node->GetProperties();
  const bool reload = current && (current->GetStatusFlag() != 0 || current->GetFileSize() < 0);
  SelectPartitionMFTs(partition);
  if (!reload) {
    if (node->GetParentId() == kRootFolderId && !FindMFTOfSector(node->GetPosition(), partition)) node->SetParentId(-1);
    return 1;
  }
  if (!m_device) return 0;
  const uint32_t sectorSize = SectorSize();
  const uint64_t deviceSectors = m_device->GetSectorCount();
  const uint64_t position = node->GetPosition();
  if (position >= deviceSectors) return 0;
  // Never past the device's end: a record in its last sectors is read short.
  const uint64_t count = std::min<uint64_t>(kReloadSectors, deviceSectors - position);
  std::vector<uint8_t> buffer(size_t(kReloadSectors) * sectorSize, 0);
  if (!m_device->ReadSectors(buffer.data(), position, count)) return 0;
  const int length = static_cast<int>(std::min<uint64_t>(count * sectorSize, kNTFSMaxRecordLength));
  if (length < kNTFSMinRecordLength || !IsValidFileRecord(buffer.data(), length)) return 0;
  {
    CNTFSFileRecord view(buffer.data(), length, false);
    if (view.IsExtensionRecord()) return 0;
  }
  const CNTFSMFTRecordInfo* mft = FindMFTOfSector(position, partition);
  const auto* ntfs = dynamic_cast<const CSearchedNTFSPartitionInfo*>(partition);
  const bool useMFT = ntfs && ntfs->GetMFTGroupSwitch() != 0;
  CFileNode* fresh = CreateFileNodeFromRecord(buffer.data(), length, position, partition, useMFT ? mft : nullptr);
  if (fresh) {
    node->SetId(fresh->GetId());
    node->SetParentId(fresh->GetParentId());
    IFileProperties* properties = fresh->GetProperties();
    properties->AddRef();
    node->SetProperties(properties);
    DeleteFileNode(fresh);
  }
  return 1;
}
