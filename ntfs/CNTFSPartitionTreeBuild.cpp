// Tree building for the partitions the NTFS complete search found: the FILE
// records found in the partition are read again, turned into nodes and
// linked into folders by their parent record numbers from the root folder
// (record 5); folders then adopt what is still unlinked and the rest goes to
// "Other lost files". Afterwards the carved files are placed in the clusters
// that no file of the tree uses.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "include/Utf16.h"
#include "libs/runlog/RunLog.h"
#include "ntfs/CNTFSFileProperties.h"
#include "ntfs/CNTFSFileRecord.h"
#include "ntfs/CNTFSFileRecordAttribute.h"
#include "ntfs/CNTFSLogFileAnalyzer.h"
#include "ntfs/CNTFSNodeFactory.h"
#include "ntfs/CNTFSSearchController.h"
#include "ntfs/CNTFSVolumeNameReader.h"
#include "ntfs/NTFSIndexRecord.h"
#include "ntfs/NTFSOverwrittenFiles.h"
#include "ntfs/NTFSRecordNumber.h"
#include "ntfs/NTFSRecordRuns.h"
#include "ntfs/NTFSSystemFiles.h"
#include "platform/WorkerPool.h"
#include "scan/CClusterUseBitMap.h"
#include "scan/CFileNode.h"
#include "scan/CFileSystemNode.h"
#include "scan/CFoundFileStore.h"
#include "scan/CNodeTree.h"
#include "scan/FlatSet.h"
#include "scan/IDataRunList.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "scan/INodeFilter.h"
#include "scan/RecycleBinNames.h"
#include "scan/ScanEngineRegistry.h"
#include "storage/CPartitionVirtualVolumeDevice.h"
#include "storage/CScanOptions.h"
#include "storage/IStorageDevice.h"

namespace {

constexpr uint64_t kChunkSectors = 128;
// Record ranges are served from reads of up to this many sectors: the runs
// go forward through the $MFT, so the next ranges lie in the same read.
constexpr uint64_t kAheadSectors = 2048;
constexpr uint16_t kDirectoryAttribute = 0x10;
constexpr int64_t kLastSystemRecord = 24;

bool IsFolderNode(const CFileNode* node) {
  const IFileProperties* p = node->GetProperties();
  return p && (p->GetAttributes() & kDirectoryAttribute) != 0;
}

bool IsAncestorOf(const CFileNode* candidate, const CFileNode* node) {
  for (const CFileNode* n = node; n; n = n->GetParent())
    if (n == candidate) return true;
  return false;
}

// The $MFT's runs, in clusters of `k` sectors from the partition's start,
// end inside its `sectors` sectors (their last cluster begins in it).
bool RunsEndInside(const CNTFSMFTRecordInfo& mft, uint32_t k, uint64_t sectors) {
  uint64_t highest = 0;
  for (const NTFSRun& run : mft.GetRunList()) {
    if (run.firstLCN == kNTFSSparseLCN || run.length == 0) continue;
    uint64_t last = 0;
    if (__builtin_add_overflow(run.firstLCN, run.length - 1, &last) || __builtin_mul_overflow(last, uint64_t(k), &last))
      return false;
    highest = std::max(highest, last);
  }
  return highest < sectors;
}

// The $MFT belongs to the partition: it sits on its cluster grid at the LCN
// of its own VCN 0 and its runs end inside it.
bool MFTBelongsTo(const CNTFSMFTRecordInfo& mft, uint64_t start, uint32_t k, uint64_t sectors) {
  if (mft.GetSector() < 0 || k == 0) return false;
  const int64_t first = mft.GetFirstLCN();
  if (first < 0 || !IsClusterAligned(static_cast<uint64_t>(mft.GetSector()), static_cast<uint64_t>(first), start, k))
    return false;
  return RunsEndInside(mft, k, sectors);
}

// The sectors (from the partition's start) the $MFT's runs cover, with
// `k` sectors a cluster: how two copies of one $MFT are told from two $MFTs.
std::vector<std::pair<uint64_t, uint64_t>> MFTSectors(const CNTFSMFTRecordInfo& mft, uint32_t k) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const NTFSRun& run : mft.GetRunList())
    if (run.firstLCN != kNTFSSparseLCN && run.length != 0) out.emplace_back(run.firstLCN * k, run.length * k);
  return out;
}

// Calls visit(value, characters, parent) for each of the record's first 16
// names that may be a hard link's (no DOS name, none empty, each inside its
// attribute) until visit answers false.
template <class Visit>
void ForEachLinkName(const CNTFSFileRecord& view, Visit visit) {
  constexpr uint8_t kDosNamespace = 2;
  for (int ordinal = 0; ordinal < 16; ++ordinal) {
    const uint8_t* header = view.FindAttribute(CNTFSFileRecordAttribute::kFileName, ordinal);
    if (!header) return;
    const uint8_t* value = CNTFSFileRecordAttribute::GetValue(header);
    const uint32_t valueLength = CNTFSFileRecordAttribute::GetValueLength(header);
    if (!value || valueLength < 66) continue;
    const uint8_t characters = value[64];
    if (value[65] == kDosNamespace || valueLength < 66u + 2u * characters || characters == 0) continue;
    int64_t parent = 0;
    for (int i = 0; i < 6; ++i) parent |= int64_t(value[i]) << (8 * i);
    if (!visit(value, characters, parent)) return;
  }
}

}  // namespace

// The label of the volume whose $MFT starts at `mftSector`: the $Volume
// record (record 3) read at the record size `recordSize`.
bool ReadVolumeLabelAtMFT(int64_t mftSector, IStorageDevice* device, char* out, int recordSize) {
  if (mftSector < 0 || !device || recordSize < kNTFSMinRecordLength || recordSize > kNTFSMaxRecordLength) return false;
  const int sectorSize = device->GetSectorSize();
  if (sectorSize <= 0) return false;
  const uint32_t perRecord = SectorsPerRecord(static_cast<uint32_t>(recordSize), static_cast<uint32_t>(sectorSize));
  const uint64_t sector = static_cast<uint64_t>(mftSector) + 3ull * perRecord;
  if (sector + perRecord > device->GetSectorCount()) return false;
  std::vector<uint8_t> buffer(size_t(perRecord) * sectorSize, 0);
  if (!device->ReadSectors(buffer.data(), sector, perRecord)) return false;
  if (!IsVolumeRecord(buffer.data(), recordSize)) return false;
  GetVolumeNameFromRecord(buffer.data(), out, recordSize);
  return true;
}

namespace {

// One build of one partition's tree.
class CNTFSPartitionTreeBuild {
 public:
  CNTFSPartitionTreeBuild(IStorageDevice* device, IDirecotryTreeBuilder* builder, CNTFSNodeFactory* factory)
      : m_device(device), m_builder(builder), m_factory(factory) {}
  ~CNTFSPartitionTreeBuild() {
    WaitNextWindow();
    for (Group& g : m_groups)
      for (CFileNode* n : g.nodes) CNodeTree::DestroySubtree(n);
    for (CFileNode* n : m_loose.nodes) CNodeTree::DestroySubtree(n);
    for (CFileNode* n : m_pruned) DeleteFileNode(n);
  }

  CFileNode* Run(NTFSSystemRecordLists& lists, const std::list<NTFSRecordRun>& runs, CSearchedNTFSPartitionInfo& p,
                 int index);

  // The records of one $MFT found in the partition: linked among
  // themselves only, so that the records of an older file system on the
  // same sectors never share the folders of the partition's own.
  struct Group {
    const CNTFSMFTRecordInfo* mft = nullptr;  // null: the records of no $MFT
    uint32_t k = 0;                           // sectors a cluster of its file system
    bool own = false;                         // the partition's own $MFT
    std::vector<CFileNode*> nodes;            // made, not yet linked (owned)
  };

 private:
  void OpenLogFiles(NTFSSystemRecordLists& lists);
  // The other $MFTs whose sectors the partition holds (an older file
  // system's, found at its place or through its $MFTMirr copy): a group
  // each, with the cluster size their records tell.
  void AddOtherGroups(const NTFSSystemRecordLists& lists);
  // A copy of a group's $MFT (its $MFTMirr record, say): the same sectors
  // with `k` sectors a cluster.
  bool IsGroupCopy(const CNTFSMFTRecordInfo& mft, uint32_t k) const;
  // The group whose $MFT runs hold `record` at `sector`; the loose group
  // when none does.
  Group& GroupOf(const CNTFSFileRecord& record, uint64_t sector);
  void ScanRecordRuns(const std::list<NTFSRecordRun>& runs);
  void ScanRecordRange(uint64_t first, uint64_t count);
  // The bytes of `count` sectors at `first` from the read-ahead (read anew
  // when they lie outside it); null when that read fails.
  const uint8_t* ReadAhead(uint64_t first, uint64_t count);
  // The window after the read-ahead is read on a thread of its own while
  // the records of the one before are made.
  void ReadNextWindow(uint64_t first);
  void WaitNextWindow();
  // A FILE record header found by a range: the record is checked and its
  // node made with those of the ranges around it (on the worker pool), and
  // taken in the order found.
  struct Offer {
    const uint8_t* bytes = nullptr;  // in the read-ahead or chunk buffer
    int length = 0;
    uint64_t sector = 0;
    Group* group = nullptr;  // null: the record makes no node
    const CNTFSMFTRecordInfo* mft = nullptr;
    bool read = false;  // `node` holds what the record gives its node
    CNTFSNodeFactory::RecordNode node;
    bool later = false;  // its node reads the device: made in order
    bool valid = false;  // a valid FILE record: its sector is offered
    bool links = false;  // a name of the record lies in another folder
  };
  void OfferRecord(const uint8_t* bytes, int length, uint64_t sector);
  // Places the offer in its group and makes its node unless that reads the
  // device; touches nothing but the offer.
  void PrepareOffer(Offer& offer);
  // The rest of a record's offer, in order: the filter, the $LogFile's
  // word on an empty file, the group and the nodes of its other names.
  void TakeNode(const Offer& offer, Group& group, CFileNode* node);
  // Makes the nodes of the offers and takes them in order; done before the
  // buffers they lie in are read again.
  void TakeOffers();
  // Nodes for the record's other names in other folders (hard links).
  void AddLinkNodes(const uint8_t* bytes, int length, uint64_t sector, const CNTFSMFTRecordInfo* mft, Group& group,
                    const CFileNode* node);
  CFileSystemNode* CreateRoot(int index, const char* label) const;
  CFileSystemNode* CreateGroupRoot(const Group& group) const;
  // Links the group's nodes from `root` (standing for record 5) by their
  // parent record numbers; what stays unlinked stays in the group.
  void Link(CFileNode* root, Group& group);
  // Folders of the group adopt what is still unlinked; the rest goes to the
  // lost-files folder `lost` below `root` (made when first needed).
  void AdoptAndCollectLost(CFileNode* root, Group& group, CFileNode*& lost);
  void PairRecycled(CFileNode* node);

  IStorageDevice* m_device;
  IDirecotryTreeBuilder* m_builder;
  CNTFSNodeFactory* m_factory;
  CSearchedNTFSPartitionInfo* m_partition = nullptr;
  uint64_t m_start = 0;
  uint32_t m_k = 0;
  uint64_t m_sectors = 0;
  std::vector<Group> m_groups;  // the partition's own first, when found
  Group m_loose;                // records of no $MFT of the partition
  std::vector<CNTFSLogFileAnalyzer*> m_analyzers;
  std::unique_ptr<CPartitionVirtualVolumeDevice> m_window;
  std::vector<CFileNode*> m_pruned;
  CRecyclePendingList m_recycle;
  FlatSet<uint64_t> m_offered;   // record sectors already read
  std::vector<uint8_t> m_chunk;  // the range ScanRecordRange reads
  std::vector<Offer> m_offers;   // records whose nodes are not made yet
  std::vector<uint8_t> m_ahead;  // the read-ahead's bytes
  uint64_t m_aheadFirst = 0;
  uint64_t m_aheadCount = 0;
  uint64_t m_aheadFailedEnd = 0;  // no read-ahead before this sector (one failed)
  struct NextWindow {
    std::vector<uint8_t> bytes;
    uint64_t first = 0;
    uint64_t count = 0;  // 0: none asked for
    bool read = false;   // the whole window read
    std::thread thread;
  } m_next;
};

void CNTFSPartitionTreeBuild::OpenLogFiles(NTFSSystemRecordLists& lists) {
  // The $LogFile is read through a window at the partition's start: its
  // runs count clusters from there.
  m_window = std::make_unique<CPartitionVirtualVolumeDevice>(m_device, m_start, m_sectors);
  m_window->Open();
  std::vector<CNTFSMFTRecordInfo*> belong;
  for (const auto& mft : lists.mfts)
    DebugTrace("NTFS tree: $MFT record at %lld, LCN %lld, k %u\n", static_cast<long long>(mft->GetSector()),
               static_cast<long long>(mft->GetFirstLCN()), mft->GetSectorsPerCluster());
  for (const auto& mft : lists.mfts)
    if (MFTBelongsTo(*mft, m_start, m_k, m_sectors)) belong.push_back(mft.get());
  if (belong.empty()) {
    // The $MFT's own first record is gone: the copy $MFTMirr keeps of it
    // names the same runs.
    for (const auto& mft : lists.mfts) {
      const uint64_t sector = static_cast<uint64_t>(mft->GetSector());
      if (mft->GetSector() < 0 || sector < m_start || sector - m_start >= m_sectors) continue;
      const int64_t first = mft->GetFirstLCN();
      if (first >= 0 && mft->GetSectorsPerCluster() == m_k && (sector - m_start) % m_k == 0) {
        // Its runs must still end inside the partition.
        uint64_t highest = 0;
        bool inside = true;
        for (const NTFSRun& run : mft->GetRunList()) {
          if (run.firstLCN == kNTFSSparseLCN || run.length == 0) continue;
          if (run.firstLCN + run.length > m_sectors / m_k) inside = false;
          highest = std::max(highest, run.firstLCN + run.length);
        }
        if (inside && highest > 0) belong.push_back(mft.get());
      }
    }
  }
  // The $MFT the partition was placed with leads: its records are the
  // partition's own tree. Others that fit the partition's grid too (an
  // older file system's, its $MFT elsewhere) are groups of their own.
  const uint64_t placedMFT = m_partition->GetMFTSector();
  std::stable_partition(belong.begin(), belong.end(), [placedMFT](const CNTFSMFTRecordInfo* mft) {
    return mft->GetSector() >= 0 && static_cast<uint64_t>(mft->GetSector()) == placedMFT;
  });
  for (CNTFSMFTRecordInfo* mftRecord : belong) {
    auto* mft = mftRecord;
    if (!IsGroupCopy(*mft, m_k)) {
      Group g;
      g.mft = mft;
      g.k = m_k;
      g.own = m_groups.empty();
      m_groups.push_back(std::move(g));
    }
    CNTFSLogFileAnalyzer* analyzer = nullptr;
    for (auto& [info, a] : lists.analyzers)
      if (info == mft) analyzer = a.get();
    if (!analyzer) {
      lists.analyzers.emplace_back(mft, std::make_unique<CNTFSLogFileAnalyzer>());
      analyzer = lists.analyzers.back().second.get();
    }
    if (!analyzer->IsAnalyzed() && m_k <= 255 &&
        analyzer->Open(m_window.get(), mft->GetRunList(), static_cast<uint8_t>(m_k)))
      analyzer->Analyze();
    if (analyzer->IsAnalyzed()) m_analyzers.push_back(analyzer);
  }
  AddOtherGroups(lists);
}

bool CNTFSPartitionTreeBuild::IsGroupCopy(const CNTFSMFTRecordInfo& mft, uint32_t k) const {
  const auto sectors = MFTSectors(mft, k);
  return std::any_of(m_groups.begin(), m_groups.end(),
                     [&](const Group& g) { return MFTSectors(*g.mft, g.k) == sectors; });
}

void CNTFSPartitionTreeBuild::AddOtherGroups(const NTFSSystemRecordLists& lists) {
  for (const auto& owned : lists.mfts) {
    const CNTFSMFTRecordInfo* mft = owned.get();
    const uint32_t k = mft->GetSectorsPerCluster();
    const int64_t first = mft->GetFirstLCN();
    if (k == 0 || first < 0 || mft->GetSector() < 0) continue;
    // Its record (or the copy of it) lies in the partition on its own
    // cluster grid, and its runs end inside the partition.
    const uint64_t sector = static_cast<uint64_t>(mft->GetSector());
    if (sector < m_start || sector - m_start >= m_sectors || (sector - m_start) % k != 0 ||
        !RunsEndInside(*mft, k, m_sectors) || IsGroupCopy(*mft, k))
      continue;
    Group g;
    g.mft = mft;
    g.k = k;
    m_groups.push_back(std::move(g));
  }
}

CNTFSPartitionTreeBuild::Group& CNTFSPartitionTreeBuild::GroupOf(const CNTFSFileRecord& record, uint64_t sector) {
  const uint64_t sectorSize = static_cast<uint64_t>(m_device->GetSectorSize());
  const uint64_t recordSize = RecordSizeOf(record.GetRecord(), record.GetLength(), kNTFSMinRecordLength);
  // The partition's own $MFT first: where an older one lies under it, the
  // records there are its. Past the $MFT's data (clusters it holds for
  // records it has not used yet) lie another's, and so does a record that
  // names itself by another number than its place in the $MFT gives.
  for (Group& g : m_groups) {
    const uint64_t into = sector - m_start;
    const int64_t vcn = g.mft->GetRunList().LCNToVCN(into / g.k);
    if (vcn < 0) continue;
    const uint64_t dataSize = g.mft->GetDataSize();
    const uint64_t byte = (static_cast<uint64_t>(vcn) * g.k + into % g.k) * sectorSize;
    if (dataSize != 0 && byte >= dataSize) continue;
    if (record.HasRecordNumber() && byte / recordSize != record.GetRecordNumber()) continue;
    return g;
  }
  return m_loose;
}

void CNTFSPartitionTreeBuild::ScanRecordRuns(const std::list<NTFSRecordRun>& runs) {
  const uint64_t end = m_start + m_sectors;
  const uint64_t deviceSectors = m_device->GetSectorCount();
  // Records on the partition's cluster grid, in chunks of at most 128
  // sectors.
  uint64_t chunkStart = 0, chunkEnd = 0, scanned = m_start;
  bool open = false;
  auto flush = [&] {
    if (!open) return;
    const uint64_t last = std::min({chunkEnd, end, deviceSectors});
    if (last > chunkStart) ScanRecordRange(chunkStart, last - chunkStart);
    scanned = std::max(scanned, last);
    open = false;
  };
  for (const NTFSRecordRun& run : runs) {
    if (run.count == 0 || run.spacing == 0) continue;
    // Only the part of the run inside the partition.
    uint64_t firstK = 0;
    if (run.firstSector < m_start) firstK = (m_start - run.firstSector + run.spacing - 1) / run.spacing;
    for (uint64_t k = firstK; k < run.count; ++k) {
      const uint64_t sector = run.SectorOf(k);
      if (sector >= end) break;
      if ((sector - m_start) % m_k != 0 && run.spacing >= m_k) continue;
      const uint64_t recordEnd = sector + run.spacing;
      // Sectors a chunk has read already are not read again.
      if (sector < scanned) continue;
      if (open && sector >= chunkStart && recordEnd <= chunkStart + kChunkSectors) {
        chunkEnd = std::max(chunkEnd, recordEnd);
        continue;
      }
      flush();
      chunkStart = sector;
      chunkEnd = recordEnd;
      open = true;
    }
  }
  flush();
  TakeOffers();
  WaitNextWindow();
  m_next.count = 0;
}

void CNTFSPartitionTreeBuild::ScanRecordRange(uint64_t first, uint64_t count) {
  const int s = m_device->GetSectorSize();
  const uint8_t* bytes = ReadAhead(first, count);
  if (!bytes) {
    // The range on its own (one chunk buffer serves every range: count is
    // at most a chunk).
    std::vector<uint8_t>& buffer = m_chunk;
    TakeOffers();
    if (buffer.size() < size_t(kChunkSectors) * s) buffer.assign(size_t(kChunkSectors) * s, 0);
    if (!m_device->ReadSectors(buffer.data(), first, count)) {
      // Sector by sector; what fails stays zero and holds no record.
      for (uint64_t i = 0; i < count; ++i)
        if (!m_device->ReadSectors(buffer.data() + i * s, first + i, 1)) std::memset(buffer.data() + i * s, 0, s);
    }
    bytes = buffer.data();
  }
  const uint32_t fallback = std::max<uint32_t>(kNTFSMinRecordLength, static_cast<uint32_t>(s));
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes + i * s;
    if (!IsFileRecordHeader(p)) continue;
    const int available = static_cast<int>((count - i) * s);
    const int length = std::min(available, static_cast<int>(RecordSizeOf(p, available, fallback)));
    if (length < kNTFSMinRecordLength) continue;
    OfferRecord(p, length, first + i);
  }
}

const uint8_t* CNTFSPartitionTreeBuild::ReadAhead(uint64_t first, uint64_t count) {
  const uint64_t s = static_cast<uint64_t>(m_device->GetSectorSize());
  if (m_aheadCount > 0 && first >= m_aheadFirst && first - m_aheadFirst <= m_aheadCount &&
      count <= m_aheadCount - (first - m_aheadFirst))
    return m_ahead.data() + (first - m_aheadFirst) * s;
  // The offers in the read-ahead are taken before it is read again.
  TakeOffers();
  m_aheadCount = 0;
  WaitNextWindow();
  // After a failed read-ahead (a bad sector somewhere in it) its ranges are
  // read on their own, sector by sector where they fail.
  if (first < m_aheadFailedEnd) return nullptr;
  const uint64_t end = std::min(m_start + m_sectors, m_device->GetSectorCount());
  if (first >= end || end - first < count) return nullptr;
  // The next window, read meanwhile, when it holds the range (a window that
  // did not read whole is read again below, as any other).
  if (m_next.read && first >= m_next.first && first - m_next.first < m_next.count &&
      count <= m_next.count - (first - m_next.first)) {
    std::swap(m_ahead, m_next.bytes);
    m_aheadFirst = m_next.first;
    m_aheadCount = m_next.count;
    m_next.count = 0;
    ReadNextWindow(m_aheadFirst + m_aheadCount);
    return m_ahead.data() + (first - m_aheadFirst) * s;
  }
  m_next.count = 0;
  const uint64_t n = std::min(kAheadSectors, end - first);
  if (m_ahead.size() < n * s) m_ahead.resize(kAheadSectors * s);
  if (!m_device->ReadSectors(m_ahead.data(), first, n)) {
    m_aheadFailedEnd = first + n;
    return nullptr;
  }
  m_aheadFirst = first;
  m_aheadCount = n;
  ReadNextWindow(first + n);
  return m_ahead.data();
}

void CNTFSPartitionTreeBuild::ReadNextWindow(uint64_t first) {
  const uint64_t s = static_cast<uint64_t>(m_device->GetSectorSize());
  const uint64_t end = std::min(m_start + m_sectors, m_device->GetSectorCount());
  m_next.count = 0;
  m_next.read = false;
  if (first >= end || platform::WorkerPool::Shared().Threads() == 0) return;
  const uint64_t n = std::min(kAheadSectors, end - first);
  if (m_next.bytes.size() < n * s) m_next.bytes.resize(kAheadSectors * s);
  m_next.first = first;
  m_next.count = n;
  m_next.thread = std::thread([this, first, n] { m_next.read = m_device->ReadSectors(m_next.bytes.data(), first, n); });
}

void CNTFSPartitionTreeBuild::WaitNextWindow() {
  if (m_next.thread.joinable()) m_next.thread.join();
}

void CNTFSPartitionTreeBuild::OfferRecord(const uint8_t* bytes, int length, uint64_t sector) {
  Offer offer;
  offer.bytes = bytes;
  offer.length = length;
  offer.sector = sector;
  m_offers.push_back(std::move(offer));
}

void CNTFSPartitionTreeBuild::PrepareOffer(Offer& offer) {
  const CNTFSFileRecord view(offer.bytes, offer.length, false);
  offer.valid = view.IsValid();
  if (!offer.valid || view.IsExtensionRecord()) return;
  Group& group = GroupOf(view, offer.sector);
  if (m_partition->GetGroupOnlySwitch() && !group.mft) return;
  // The switches hold the options once the candidate's $MFT was placed;
  // without a placed $MFT (its first record lost) the options still say
  // whether records take their numbers and attribute lists from it.
  const bool placed = m_partition->GetMFTSector() != CSearchedNTFSPartitionInfo::kUnknown;
  const uint32_t mftGroup =
      placed ? m_partition->GetMFTGroupSwitch() : static_cast<uint32_t>(GetScanOptions()->ntfsOptions[1]);
  offer.group = &group;
  offer.mft = mftGroup ? group.mft : nullptr;
  // Through its $MFT a record's attribute list is read from the device
  // (its extension records too): that node is made in order, on the
  // calling thread.
  if (offer.mft && view.FindAttribute(CNTFSFileRecordAttribute::kAttributeList, 0)) {
    offer.later = true;
    return;
  }
  // A record of another file system is read with its own cluster size.
  const uint32_t k = group.mft ? group.k : 0;
  offer.read =
      m_factory->ReadRecordNode(view, offer.bytes, offer.length, offer.sector, m_partition, offer.mft, k, offer.node);
  // Only a name in another folder than the node's may make a link node.
  if (offer.read) {
    const int64_t parent = offer.node.parentId;
    ForEachLinkName(view, [&](const uint8_t*, uint8_t, int64_t other) {
      offer.links = other != parent;
      return !offer.links;
    });
  }
}

void CNTFSPartitionTreeBuild::TakeOffers() {
  if (m_offers.empty()) return;
  Offer* offers = m_offers.data();
  platform::WorkerPool::Shared().ForEach(m_offers.size(), [this, offers](size_t i) { PrepareOffer(offers[i]); });
  for (Offer& offer : m_offers) {
    // A record read again (by another range) makes no second node.
    if (!offer.valid || !m_offered.Insert(offer.sector) || !offer.group) continue;
    Group& group = *offer.group;
    CFileNode* node = offer.read ? m_factory->MakeNode(offer.node) : nullptr;
    if (offer.later) {
      node = m_factory->CreateFileNodeFromRecord(offer.bytes, offer.length, offer.sector, m_partition, offer.mft,
                                                 group.mft ? group.k : 0);
      offer.links = true;
    }
    if (node) TakeNode(offer, group, node);
  }
  m_offers.clear();
}

void CNTFSPartitionTreeBuild::TakeNode(const Offer& offer, Group& group, CFileNode* node) {
  INodeFilter* filter = m_builder ? m_builder->GetNodeFilter() : nullptr;
  if (filter && !filter->Accept(node)) {
    DeleteFileNode(node);
    return;
  }
  IFileProperties* properties = node->GetProperties();
  if (properties && !IsFolderNode(node) && properties->GetFileSize() == 0) {
    auto* ntfs = dynamic_cast<CNTFSFileProperties*>(properties);
    for (CNTFSLogFileAnalyzer* a : m_analyzers)
      if (a->MatchFileRecords(offer.bytes, properties, node->GetParentId(), ntfs ? ntfs->GetRecordList() : nullptr))
        break;
  }
  group.nodes.push_back(node);
  if (offer.links) AddLinkNodes(offer.bytes, offer.length, offer.sector, offer.mft, group, node);
}

void CNTFSPartitionTreeBuild::AddLinkNodes(const uint8_t* bytes, int length, uint64_t sector,
                                           const CNTFSMFTRecordInfo* mft, Group& group, const CFileNode* node) {
  CNTFSFileRecord view(bytes, length, true);
  if (!view.IsValid() || !node->GetProperties()) return;
  // A name is known when a name seen before (the node's own first) lies in
  // the same folder or is spelt the same. The folder is asked first: most
  // names, the node's own among them, are known by it, and their text is
  // never put together.
  const char* own = node->GetProperties()->GetName();
  std::vector<std::pair<int64_t, std::string>> seen;
  ForEachLinkName(view, [&](const uint8_t* value, uint8_t characters, int64_t parent) {
    bool known = parent == node->GetParentId();
    for (const auto& entry : seen) known = known || entry.first == parent;
    if (known) return true;
    std::u16string name;
    name.reserve(characters);
    for (int i = 0; i < characters; ++i)
      name.push_back(static_cast<char16_t>(value[66 + 2 * i] | (value[67 + 2 * i] << 8)));
    const std::string utf8 = Utf16ToUtf8(name);
    known = utf8 == (own ? own : "");
    for (const auto& entry : seen) known = known || entry.second == utf8;
    if (known) return true;
    seen.emplace_back(parent, utf8);
    CFileNode* link =
        m_factory->CreateFileNodeFromRecord(bytes, length, sector, m_partition, mft, group.mft ? group.k : 0);
    if (!link) return false;
    link->GetProperties()->SetName(utf8.c_str());
    link->SetParentId(parent);
    group.nodes.push_back(link);
    return true;
  });
}

CFileSystemNode* CNTFSPartitionTreeBuild::CreateRoot(int index, const char* label) const {
  std::string name = FormatPartitionDisplayName(GetScanOptions()->searchedVolume, "NTFS", index + 1);
  if (name.size() > 98) name.resize(98);
  return CreateNTFSRootNode(name.c_str(), label, m_start, m_k);
}

CFileSystemNode* CNTFSPartitionTreeBuild::CreateGroupRoot(const Group& group) const {
  // Named after where its $MFT record (or the copy of it) lies, with the
  // label its $Volume record gives (its $MFTMirr holds records 0 to 3 too).
  char label[kNTFSVolumeNameBytes] = {};
  const int recordSize = std::max(kNTFSMinRecordLength, m_device->GetSectorSize());
  const bool hasLabel = ReadVolumeLabelAtMFT(group.mft->GetSector(), m_device, label, recordSize) && label[0];
  std::string name = "MFT at sector " + std::to_string(group.mft->GetSector());
  if (hasLabel) name += std::string(" (") + label + ")";
  if (name.size() > 98) name.resize(98);
  return CreateNTFSRootNode(name.c_str(), hasLabel ? label : nullptr, m_start, group.k);
}

void CNTFSPartitionTreeBuild::PairRecycled(CFileNode* node) {
  CFileNode* partner = MatchRecyclePair(m_recycle, node);
  if (!partner) return;
  CFileNode* info = IsRecycleInfoFile(partner) ? partner : node;
  CFileNode* data = info == partner ? node : partner;
  RestoreRecycledName(m_device, data, info, m_start, m_k);
}

void CNTFSPartitionTreeBuild::Link(CFileNode* root, Group& group) {
  std::vector<CFileNode*>& nodes = group.nodes;
  // The nodes by parent record number, each parent's in the order they
  // were made; a parent's children are taken by the first folder of its
  // number the walk meets.
  using Entry = std::pair<int64_t, CFileNode*>;
  std::vector<Entry> byParent;
  byParent.reserve(nodes.size());
  for (CFileNode* n : nodes) byParent.emplace_back(n->GetParentId(), n);
  std::stable_sort(byParent.begin(), byParent.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  std::vector<char> taken(byParent.size(), 0);  // by the index of a parent's first entry
  NodeSet linked(nodes.size());
  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* folder = queue.front();
    queue.pop_front();
    const int64_t r = folder->GetId();
    if (r < 0) continue;
    const bool recycle = folder != root && IsInRecycleBin(folder);
    auto it = std::lower_bound(byParent.begin(), byParent.end(), r,
                               [](const Entry& e, int64_t key) { return e.first < key; });
    if (it == byParent.end() || it->first != r || taken[it - byParent.begin()]) continue;
    taken[it - byParent.begin()] = 1;
    for (; it != byParent.end() && it->first == r; ++it) {
      CFileNode* child = it->second;
      if (child == folder || linked.Contains(child) || IsAncestorOf(child, folder)) continue;
      folder->AddChild(child);
      linked.Insert(child);
      if (IsFolderNode(child)) queue.push_back(child);
      if (recycle) PairRecycled(child);
    }
  }
  std::vector<CFileNode*> rest;
  for (CFileNode* n : nodes)
    if (!linked.Contains(n)) rest.push_back(n);
  nodes.swap(rest);
}

void CNTFSPartitionTreeBuild::AdoptAndCollectLost(CFileNode* root, Group& group, CFileNode*& lost) {
  std::vector<CFileNode*>& nodes = group.nodes;
  // Folders that the walk from the root did not meet adopt their children.
  std::multimap<int64_t, CFileNode*> byParent;
  for (CFileNode* n : nodes) byParent.emplace(n->GetParentId(), n);
  for (CFileNode* folder : nodes) {
    if (!IsFolderNode(folder) || folder->GetId() <= kLastSystemRecord) continue;
    auto range = byParent.equal_range(folder->GetId());
    for (auto it = range.first; it != range.second; ++it) {
      CFileNode* child = it->second;
      if (child == folder || child->GetParent() || IsAncestorOf(child, folder)) continue;
      folder->AddChild(child);
    }
  }
  std::vector<CFileNode*> left;
  // Metadata folders ($Extend's children and what they hold) are no lost
  // files: destroyed with everything they adopted, once the walk over the
  // nodes is done (what they adopted comes later in the list too).
  std::vector<CFileNode*> metadata;
  for (CFileNode* n : nodes) {
    if (n->GetParent()) continue;
    const IFileProperties* p = n->GetProperties();
    const char* name = p ? p->GetName() : nullptr;
    if (name && name[0] == '$') {
      metadata.push_back(n);
      continue;
    }
    if (!lost) {
      lost = CreateLostFilesFolder(EFileSystemType::NTFS);
      if (!lost) {
        left.push_back(n);
        continue;
      }
      if (IFileProperties* lp = lost->GetProperties()) lp->SetDeleted(8);
      root->AddChild(lost);
    }
    lost->AddChild(n);
  }
  nodes.swap(left);
  for (CFileNode* n : metadata) CNodeTree::DestroySubtree(n);
  if (lost) PruneEmptyResults(lost, m_pruned);
}

CFileNode* CNTFSPartitionTreeBuild::Run(NTFSSystemRecordLists& lists, const std::list<NTFSRecordRun>& runs,
                                        CSearchedNTFSPartitionInfo& p, int index) {
  m_partition = &p;
  m_start = p.GetStartSector();
  m_k = p.GetSectorsPerCluster();
  m_sectors = p.GetSectorCount();
  if (m_k == 0 || !m_device) return nullptr;
  OpenLogFiles(lists);
  ScanRecordRuns(runs);
  const int sectorSize = m_device->GetSectorSize();
  char label[kNTFSVolumeNameBytes] = {};
  const int recordSize = std::max(kNTFSMinRecordLength, sectorSize);
  const bool hasLabel = ReadVolumeLabelAtMFT(static_cast<int64_t>(p.GetMFTSector()), m_device, label, recordSize);
  CFileSystemNode* root = CreateRoot(index, hasLabel ? label : nullptr);
  CFileNode* lost = nullptr;
  // Without a $MFT of its own, nothing tells the partition's records from
  // others: those of no $MFT make its tree. With one, they only join the
  // folders among them and the lost files.
  const bool own = !m_groups.empty() && m_groups.front().own;
  if (!own) Link(root, m_loose);
  // Another $MFT's tree joins the partition's only once each tree's deleted
  // files were judged against its own live files, in its own clusters.
  std::vector<std::pair<CFileNode*, uint32_t>> others;
  for (Group& g : m_groups) {
    // Another $MFT's records go below a folder of their own, a file
    // system's node with their cluster size.
    CFileSystemNode* place = g.own ? root : CreateGroupRoot(g);
    CFileNode* groupLost = nullptr;
    Link(place, g);
    AdoptAndCollectLost(place, g, g.own ? lost : groupLost);
    if (place == root) continue;
    if (place->GetFirstChild())
      others.emplace_back(place, g.k);
    else
      CNodeTree::DestroySubtree(place);
  }
  AdoptAndCollectLost(root, m_loose, lost);
  for (auto& [info, a] : lists.analyzers) a->Reset();
  MarkOverwrittenDeletedFiles(root, uint64_t(m_k) * uint64_t(sectorSize));
  for (auto& [place, k] : others) {
    MarkOverwrittenDeletedFiles(place, uint64_t(k) * uint64_t(sectorSize));
    root->AddChild(place);
  }
  return root;
}

// Marks the clusters the tree's files use.
class ClusterUseMarker {
 public:
  ClusterUseMarker(std::vector<bool>& bits, uint64_t start, uint32_t k, uint32_t sectorSize, uint32_t recordSize)
      : m_bits(bits), m_start(start), m_k(k), m_sectorSize(sectorSize), m_recordSize(recordSize) {}

  void MarkCluster(uint64_t c) {
    if (c < m_bits.size()) m_bits[c] = true;
  }
  // The clusters a FILE record at `sector` covers.
  void MarkRecord(uint64_t sector) {
    if (sector < m_start) return;
    const uint64_t sectors = SectorsPerRecord(m_recordSize, m_sectorSize);
    for (uint64_t c = (sector - m_start) / m_k; c <= (sector + sectors - 1 - m_start) / m_k; ++c) MarkCluster(c);
  }
  // Run by run, cluster by cluster, while the file's bytes last. The runs
  // count clusters of `runK` sectors (another file system's on the same
  // sectors may have its own size): each marks the partition's clusters
  // it overlaps.
  void MarkRuns(IDataRunList* list, int64_t size, uint64_t recordSector, uint32_t runK) {
    if (!list) return;
    if (list->IsResident()) {
      MarkRecord(recordSector);
      return;
    }
    if (runK != m_k && runK != 0) {
      MarkForeignRuns(*list, size, runK);
      return;
    }
    const uint64_t clusterBytes = uint64_t(m_k) * m_sectorSize;
    uint64_t counted = 0;
    const uint64_t total = size > 0 ? static_cast<uint64_t>(size) : 0;
    for (const DataRun& run : list->Runs()) {
      if (run.IsSparse()) {
        counted += run.length * clusterBytes;
        continue;
      }
      for (uint64_t i = 0; i < run.length && counted < total; ++i, counted += clusterBytes) {
        if (run.start + i >= m_bits.size()) break;
        MarkCluster(run.start + i);
      }
      if (counted >= total) break;
    }
  }

 private:
  void MarkForeignRuns(const IDataRunList& list, int64_t size, uint32_t runK) {
    uint64_t left = size > 0 ? (static_cast<uint64_t>(size) + m_sectorSize - 1) / m_sectorSize : 0;  // sectors
    for (const DataRun& run : list.Runs()) {
      if (left == 0) break;
      uint64_t first = 0, count = 0;
      if (__builtin_mul_overflow(run.length, uint64_t(runK), &count)) count = UINT64_MAX;
      count = std::min(count, left);
      left -= count;
      uint64_t last = 0;
      if (count == 0 || run.IsSparse() || __builtin_mul_overflow(run.start, uint64_t(runK), &first) ||
          __builtin_add_overflow(first, count - 1, &last))
        continue;
      for (uint64_t c = first / m_k; c < m_bits.size() && c <= last / m_k; ++c) MarkCluster(c);
    }
  }

  std::vector<bool>& m_bits;
  uint64_t m_start;
  uint32_t m_k;
  uint32_t m_sectorSize;
  uint32_t m_recordSize;
};

}  // namespace

void CNTFSSearchController::BuildPartitionTrees(std::vector<CSearchedPartitionInfo*>& partitions) {
  if (partitions.empty() || !m_device) return;
  auto* p = dynamic_cast<CSearchedNTFSPartitionInfo*>(partitions[0]);
  if (!p) return;
  SetNTFSEngineSectorSize(m_sectorSize);
  if (!m_factory) m_factory = std::make_unique<CNTFSNodeFactory>(m_device, m_builder);
  const int index = m_buildCount++;
  CNTFSPartitionTreeBuild build(m_device, m_builder, m_factory.get());
  CFileNode* root = build.Run(m_lists, m_runs, *p, index);
  if (!root) return;
  if (!m_builder || !m_builder->SetPartitionRoot(root, p)) CNodeTree::DestroySubtree(root);
}

void CNTFSSearchController::BuildLostFiles(std::vector<CSearchedPartitionInfo*>& partitions) {
  if (!m_builder || !m_device) return;
  for (CSearchedPartitionInfo* p : partitions) {
    CFileNode* root = m_builder->GetPartitionRoot(p);
    if (!root || !m_store || m_store->GetFileCount() == 0) continue;
    uint64_t start = 0;
    int k = 0;
    if (!root->GetPartitionGeometry(start, k) || k <= 0) continue;
    const uint64_t clusters = p->GetSectorCount() / static_cast<uint64_t>(k);
    std::vector<bool> bits(clusters, false);
    const uint32_t s = static_cast<uint32_t>(m_sectorSize);
    ClusterUseMarker marker(bits, start, static_cast<uint32_t>(k), s, std::max<uint32_t>(kNTFSMinRecordLength, s));
    // Each node with the cluster size of the file system it lies in (the
    // folder of another $MFT's tree has its own).
    std::deque<std::pair<CFileNode*, uint32_t>> queue{{root, static_cast<uint32_t>(k)}};
    while (!queue.empty()) {
      auto [n, nodeK] = queue.front();
      queue.pop_front();
      for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
        uint64_t childStart = 0;
        int childK = 0;
        const bool own = c->IsFileSystemNode() && c->GetPartitionGeometry(childStart, childK) && childK > 0;
        queue.emplace_back(c, own ? static_cast<uint32_t>(childK) : nodeK);
      }
      IFileProperties* props = n->GetProperties();
      if (!props || n == root || n->IsFileSystemNode()) continue;
      // A deleted file's clusters are free: that is where carved files of
      // it are looked for.
      if (!props->IsDeleted()) {
        std::unique_ptr<IDataRunList> runs(props->GetDataRunList());
        marker.MarkRuns(runs.get(), props->GetFileSize(), n->GetPosition(), nodeK);
      }
      if (dynamic_cast<CNTFSFileProperties*>(props)) marker.MarkRecord(n->GetPosition());
    }
    ClusterUseBitMapInfo info;
    info.bits = &bits;
    info.firstSector = start;
    info.sectorsPerCluster = static_cast<uint32_t>(k);
    info.clusterCount = clusters;
    CClusterUseBitMap map(info);
    PlaceRawFiles(m_device, m_store, m_builder, p, &map);
  }
}

int CNTFSSearchController::LoadNodeDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) {
  if (!m_factory) {
    if (!m_device) return 0;
    m_factory = std::make_unique<CNTFSNodeFactory>(m_device, m_builder);
  }
  m_mftView.clear();
  for (const auto& m : m_lists.mfts) m_mftView.push_back(m.get());
  m_factory->SetMFTList(&m_mftView);
  return m_factory->LoadNodeDataRuns(node, partition);
}
