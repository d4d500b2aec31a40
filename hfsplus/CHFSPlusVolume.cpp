#include "hfsplus/CHFSPlusVolume.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_set>
#include <vector>

#include "hfsplus/CHFSPlusFileNode.h"
#include "hfsplus/HFSPlusForkExtents.h"
#include "hfsplus/HFSPlusOutput.h"
#include "hfsplus/HFSPlusProgressReporter.h"
#include "hfsplus/HFSPlusUnicode.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "storage/IStorageDevice.h"
#include "hfsplus/ReturnError.h"

CHFSPlusVolume::CHFSPlusVolume(IStorageDevice* device, uint64_t firstSector, const HFSPlusVolumeHeader* header)
    : m_device(device), m_firstSector(firstSector) {
  if (!device) {
    m_state = HFS_RETURN_ERROR(kHFSBadArgument);
    return;
  }
  m_sectorSize = device->GetSectorSize();
  if (m_sectorSize <= 0) {
    m_state = HFS_RETURN_ERROR(kHFSBadStructure);
    return;
  }
  // Each step records its outcome; later steps still run (a volume without
  // journal is usable), and the catalog's header record decides at the end.
  try {
    if (header) {
      m_header = *header;
      m_hasHeader = true;
      m_state = kHFSOk;
    } else {
      m_state = ReadVolumeHeader();
    }
    m_journal = std::make_unique<CHFSPlusJournal>(this);
    m_state = m_journal->GetStatus();
    m_extentsReader = std::make_unique<CHFSPlusRawfile>(this, kHFSExtentsFileID, m_header.extentsFile);
    m_state = m_extentsReader->GetStatus();
    m_extents = std::make_unique<CHFSPlusExtents>(this, m_extentsReader.get());
    m_state = m_extents->GetStatus();
    m_attributesReader = std::make_unique<CHFSPlusRawfile>(this, kHFSAttributesFileID, m_header.attributesFile);
    m_state = m_attributesReader->GetStatus();
    m_attributes = std::make_unique<CHFSPlusAttribute>(this, m_attributesReader.get());
    m_state = m_attributes->GetStatus();
    m_catalogReader = std::make_unique<CHFSPlusFileCache>(this, kHFSCatalogFileID, m_header.catalogFile);
    m_state = m_catalogReader->GetStatus();
    m_catalog = std::make_unique<CHFSPlusCatalog>(this, m_catalogReader.get());
    m_state = m_catalog->GetStatus();
  } catch (const std::bad_alloc&) {
    m_state = HFS_RETURN_ERROR(kHFSNoMemory);
    return;
  }
  if (const BTHeaderRec* h = m_catalog->GetHeaderRecord()) {
    m_keyCompareType = h->keyCompareType;
    m_state = kHFSOk;
  } else {
    m_state = HFS_RETURN_ERROR(kHFSBadStructure);
  }
}

CHFSPlusVolume::~CHFSPlusVolume() = default;

int CHFSPlusVolume::ReadVolumeHeader() {
  uint8_t raw[512] = {};
  m_hasHeader = false;
  m_header = HFSPlusVolumeHeader();
  if (Read(1024, raw, sizeof raw) < sizeof raw) return m_state = HFS_RETURN_ERROR(kHFSShortRead);
  flipVolumeHeader(&m_header, raw);
  m_hasHeader = true;
  return m_state = kHFSOk;
}

uint64_t CHFSPlusVolume::Read(uint64_t offset, void* buffer, uint64_t size) {
  if (!m_device || !buffer || m_sectorSize <= 0) {
    m_state = HFS_RETURN_ERROR(kHFSDeviceError);
    return 0;
  }
  const uint64_t S = static_cast<uint64_t>(m_sectorSize);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  std::vector<uint8_t> scratch;
  auto fail = [&]() {
    m_state = HFS_RETURN_ERROR(kHFSDeviceError);
    HFSPlusError(hfs_error::kReadFailed, "CHFSPlusVolume::Read", "Location%" PRIu64 "Size:%" PRIu64, offset,
                 size - done);
    return done;
  };
  // Head: a partial first sector.
  if (offset % S != 0 && size > 0) {
    scratch.resize(S);
    if (!m_device->ReadSectors(scratch.data(), m_firstSector + offset / S, 1)) return fail();
    uint64_t within = offset % S;
    uint64_t n = S - within < size ? S - within : size;
    std::memcpy(out, scratch.data() + within, n);
    done += n;
  }
  // Body: whole sectors straight into the buffer.
  uint64_t whole = (size - done) / S;
  if (whole > 0) {
    if (!m_device->ReadSectors(out + done, m_firstSector + (offset + done) / S, whole)) return fail();
    done += whole * S;
  }
  // Tail: a partial last sector.
  if (done < size) {
    scratch.resize(S);
    if (!m_device->ReadSectors(scratch.data(), m_firstSector + (offset + done) / S, 1)) return fail();
    std::memcpy(out + done, scratch.data(), size - done);
    done = size;
  }
  return done;
}

bool CHFSPlusVolume::UnreadBytes(uint64_t offset, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>& out) {
  if (!m_device || m_sectorSize <= 0 || size == 0 || offset > UINT64_MAX - size) return false;
  const uint64_t S = static_cast<uint64_t>(m_sectorSize);
  const uint64_t first = offset / S, last = (offset + size - 1) / S;
  std::vector<BadSectorRange> ranges;
  if (!m_device->UnreadSectors(m_firstSector + first, last - first + 1, &ranges)) return false;
  bool any = false;
  for (const BadSectorRange& r : ranges) {
    if (r.endSector < m_firstSector) continue;
    const uint64_t from = std::max((std::max(r.startSector, m_firstSector) - m_firstSector) * S, offset);
    const uint64_t to = std::min((r.endSector - m_firstSector + 1) * S, offset + size);
    if (from >= to) continue;
    out.emplace_back(from, to);
    any = true;
  }
  return any;
}

int CHFSPlusVolume::Search(int treeType, const HFSPlusKey& key, HFSPlusSearchResult* result,
                           std::unique_ptr<HFSPlusRecord>* dataOut) {
  if (!m_hasHeader) return HFS_RETURN_ERROR(kHFSBadArgument);
  CHFSPlusBTreeOptionBase* options = nullptr;
  switch (treeType) {
    case kHFSExtentsTree:
      options = m_extents.get();
      break;
    case kHFSCatalogTree:
      options = m_catalog.get();
      break;
    case kHFSAttributesTree:
      options = m_attributes.get();
      break;
    default:
      return m_state = HFS_RETURN_ERROR(kHFSUnsupported);
  }
  if (!options) return m_state = HFS_RETURN_ERROR(kHFSMissing);
  return m_state = options->Search(key, result, dataOut);
}

int CHFSPlusVolume::Traverse(int treeType, IHFSPlusRecordVisitor* visitor) {
  if (treeType != kHFSCatalogTree) return m_state = HFS_RETURN_ERROR(kHFSUnsupported);
  if (!m_catalog) return m_state = HFS_RETURN_ERROR(kHFSMissing);
  return m_state = m_catalog->Traverse(visitor);
}

int CHFSPlusVolume::GetVolumeName(char* out, size_t outSize) {
  static const char kSuffix[] = " (HFS+)";
  if (!out || outSize < sizeof kSuffix) return -5;
  if (!m_catalog) return -1;
  uint32_t root = m_catalog->GetRoot();
  std::unique_ptr<CHFSPlusBTNode> node = root ? m_catalog->CreateNode(root) : nullptr;
  if (!node || !node->GetDescriptor()) return -2;
  // The first key of the catalog is the root folder's own: parent 1, the volume name.
  std::unique_ptr<HFSPlusKey> key = m_catalog->ReadKey(*node, 0);
  auto* k = dynamic_cast<HFSPlusCatalogKey*>(key.get());
  if (!k) return -3;
  if (k->parentID != kHFSRootParentID) return -4;
  size_t n = HFSPlusNameToNarrow(k->name, k->nameLength, out, outSize - sizeof kSuffix);
  std::memcpy(out + n, kSuffix, sizeof kSuffix);
  return 0;
}

namespace {

// What the live catalog walk met: the ids of its folder and file records,
// those of its folders, and the folders its records lie in. Sorted once the
// walk is over; the folders given afterwards are added apart.
struct LiveCatalogIds {
  std::vector<uint32_t> records, folders, parents;
  std::unordered_set<uint32_t> added;
  // With `noteBlocks`, the blocks its files' forks hold (their extents in
  // the records), as ranges [first, second) made disjoint by Sort.
  bool noteBlocks = false;
  std::vector<std::pair<uint64_t, uint64_t>> blocks;

  void Note(const HFSPlusCatalogKey& key, const HFSPlusCatalogRecord& record) {
    if (record.recordType != kHFSPlusFolderRecord && record.recordType != kHFSPlusFileRecord) return;
    records.push_back(record.id);
    if (record.recordType == kHFSPlusFolderRecord) folders.push_back(record.id);
    // A folder's records lie side by side in key order.
    if (parents.empty() || parents.back() != key.parentID) parents.push_back(key.parentID);
    if (noteBlocks && record.recordType == kHFSPlusFileRecord)
      for (const HFSPlusForkData* fork : {&record.dataFork, &record.resourceFork})
        for (const HFSPlusExtentDescriptor& e : fork->extents)
          if (e.blockCount != 0) blocks.emplace_back(e.startBlock, uint64_t(e.startBlock) + e.blockCount);
  }
  void Sort() {
    for (std::vector<uint32_t>* ids : {&records, &folders, &parents}) {
      std::sort(ids->begin(), ids->end());
      ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    }
    std::sort(blocks.begin(), blocks.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& b : blocks) {
      if (!merged.empty() && b.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, b.second);
      else
        merged.push_back(b);
    }
    blocks.swap(merged);
  }
  // Whether a file the walk met holds a block of [first, end).
  bool HoldsBlock(uint64_t first, uint64_t end) const {
    auto it = std::lower_bound(blocks.begin(), blocks.end(), std::make_pair(end, uint64_t{0}));
    return it != blocks.begin() && std::prev(it)->second > first;
  }
  bool Holds(uint32_t id) const { return std::binary_search(records.begin(), records.end(), id) || added.count(id); }
  bool HoldsFolder(uint32_t id) const {
    return std::binary_search(folders.begin(), folders.end(), id) || added.count(id);
  }
};

// Turns the catalog's folder and file records into live nodes for a builder,
// noting their ids (when asked).
class CatalogNodeVisitor : public IHFSPlusRecordVisitor {
 public:
  CatalogNodeVisitor(CHFSPlusVolume* volume, IDirecotryTreeBuilder* builder, HFSPlusProgressReporter* reporter,
                     LiveCatalogIds* ids = nullptr)
      : m_volume(volume), m_builder(builder), m_reporter(reporter), m_ids(ids) {}
  bool ShouldContinue() override { return !m_reporter || m_reporter->ShouldContinue(); }
  void OnRecord(const HFSPlusKey& key, const HFSPlusRecord& record) override {
    auto* k = dynamic_cast<const HFSPlusCatalogKey*>(&key);
    auto* r = dynamic_cast<const HFSPlusCatalogRecord*>(&record);
    if (m_ids && k && r) m_ids->Note(*k, *r);
    OfferNode(m_volume, m_builder, m_reporter, k, r, false);
  }

  // Makes the node and hands it over; a node without an id (thread records,
  // the root's parent) and a refused node are destroyed.
  static void OfferNode(CHFSPlusVolume* volume, IDirecotryTreeBuilder* builder, HFSPlusProgressReporter* reporter,
                        const HFSPlusCatalogKey* key, const HFSPlusCatalogRecord* record, bool deleted,
                        uint32_t marks = 0) {
    if (!key || !record) return;
    auto* node = new CHFSPlusFileNode(volume, key, record, deleted);
    if (node->GetId() == CFileNode::kNoId) {
      DestroyFileNode(node);
      return;
    }
    node->CheckCompression();
    if (marks && node->GetProperties()) node->GetProperties()->AddRecoveryMarks(marks);
    // A deleted file whose blocks are in use now: a live file holds them.
    if (deleted && node->GetRunList() && node->GetProperties() &&
        volume->HoldsAllocatedBlock(*node->GetRunList(), node->IsCompressed() ? UINT64_MAX : node->GetSize()))
      node->GetProperties()->AddRecoveryMarks(kRecoveryMarkOverwritten);
    int error = 0;
    if (!builder || !builder->AddNode(node, ETreeKind::HFSPlus, error)) {
      DestroyFileNode(node);
      return;
    }
    if (reporter) reporter->Step();
  }

 private:
  CHFSPlusVolume* m_volume;
  IDirecotryTreeBuilder* m_builder;
  HFSPlusProgressReporter* m_reporter;
  LiveCatalogIds* m_ids;
};

// The folders the walk's records lie in whose own records it did not meet
// (they could not be read): each live folder is given from its thread
// record, which the catalog keeps under the folder's id and which names its
// parent and its name, so that what lies in it keeps its place. The
// journal's copy of its record, where one has that parent and name, gives
// its dates; else it has its id, parent and name alone. The root folder
// needs none: the tree's root stands for it.
void OfferUnreadFolders(CHFSPlusVolume* volume, IDirecotryTreeBuilder* builder, HFSPlusProgressReporter* reporter,
                        LiveCatalogIds& live) {
  std::vector<uint32_t> queue;
  std::set_difference(live.parents.begin(), live.parents.end(), live.folders.begin(), live.folders.end(),
                      std::back_inserter(queue));
  std::vector<HFSPlusFoundCatalogRecord>& copies = volume->GetFoundRecords().catalog;
  std::unordered_set<uint32_t> tried;
  while (!queue.empty()) {
    if (reporter && !reporter->ShouldContinue()) return;
    const uint32_t id = queue.back();
    queue.pop_back();
    if (id <= kHFSRootFolderID || live.HoldsFolder(id) || !tried.insert(id).second) continue;
    HFSPlusCatalogKey threadKey;
    threadKey.keyLength = 6;
    threadKey.parentID = id;
    HFSPlusSearchResult result;
    std::unique_ptr<HFSPlusRecord> data;
    if (volume->Search(kHFSCatalogTree, threadKey, &result, &data) != kHFSOk || !result.found) continue;
    const auto* thread = dynamic_cast<const HFSPlusCatalogRecord*>(data.get());
    if (!thread || thread->recordType != kHFSPlusFolderThreadRecord) continue;
    HFSPlusCatalogKey key;
    key.parentID = thread->threadParentID;
    key.nameLength = static_cast<uint16_t>(std::min<size_t>(thread->threadNameLength, kHFSMaxNameLength));
    std::copy(thread->threadName, thread->threadName + key.nameLength, key.name);
    key.keyLength = static_cast<uint16_t>(6 + 2 * key.nameLength);
    HFSPlusCatalogRecord record;
    record.recordType = kHFSPlusFolderRecord;
    record.id = id;
    for (HFSPlusFoundCatalogRecord& copy : copies) {
      if (copy.record->recordType != kHFSPlusFolderRecord || copy.record->id != id ||
          CompareCatalogKeys(*copy.key, key, volume->GetKeyCompareType()) != 0)
        continue;
      record = *copy.record;
      // The live folder's own record, older: none of the deleted ones.
      copy.unsure = true;
      break;
    }
    live.added.insert(id);
    CatalogNodeVisitor::OfferNode(volume, builder, reporter, &key, &record, false);
    queue.push_back(key.parentID);
  }
}

// Whether `copy`, a journal's record the live catalog could not be searched
// for (the leaf where its key belongs did not read) and that the walk did
// not meet, is the live file's own record, older: its thread record, where
// the catalog keeps one and it reads, names it where the copy does; every
// block of its forks is in use now and no file the walk met holds one; a
// file without blocks needs its thread to say so, a folder its thread or
// records the walk met in it. A file deleted since has no thread, or
// blocks that are free or another's.
bool IsLiveOlderCopy(CHFSPlusVolume* volume, const HFSPlusFoundCatalogRecord& copy, const LiveCatalogIds& live) {
  const HFSPlusCatalogRecord& record = *copy.record;
  const HFSPlusCatalogKey& key = *copy.key;
  const bool folder = record.recordType == kHFSPlusFolderRecord;
  HFSPlusCatalogKey threadKey;
  threadKey.keyLength = 6;
  threadKey.parentID = record.id;
  HFSPlusSearchResult result;
  std::unique_ptr<HFSPlusRecord> data;
  bool threadNamesIt = false;
  if (volume->Search(kHFSCatalogTree, threadKey, &result, &data) == kHFSOk) {
    const auto* thread = dynamic_cast<const HFSPlusCatalogRecord*>(data.get());
    const uint16_t kind = folder ? kHFSPlusFolderThreadRecord : kHFSPlusFileThreadRecord;
    if (result.found && thread && thread->recordType == kind) {
      HFSPlusCatalogKey named;
      named.parentID = thread->threadParentID;
      named.nameLength = static_cast<uint16_t>(std::min<size_t>(thread->threadNameLength, kHFSMaxNameLength));
      std::copy(thread->threadName, thread->threadName + named.nameLength, named.name);
      named.keyLength = static_cast<uint16_t>(6 + 2 * named.nameLength);
      // Named elsewhere: it was moved or renamed since, not kept here.
      if (CompareCatalogKeys(named, key, volume->GetKeyCompareType()) != 0) return false;
      threadNamesIt = true;
    } else if (!result.found && (folder || (record.flags & kHFSThreadExistsMask))) {
      return false;  // the live catalog holds no thread where one was kept
    }
  }
  if (folder) return threadNamesIt || std::binary_search(live.parents.begin(), live.parents.end(), record.id);
  const HFSPlusVolumeHeader* header = volume->GetVolumeHeader();
  if (!header) return false;
  uint64_t blocks = 0;
  for (const HFSPlusForkData* fork : {&record.dataFork, &record.resourceFork}) {
    uint64_t inRecord = 0;
    for (const HFSPlusExtentDescriptor& e : fork->extents) {
      if (e.blockCount == 0) continue;
      const uint64_t end = uint64_t(e.startBlock) + e.blockCount;
      if (end > header->totalBlocks || live.HoldsBlock(e.startBlock, end)) return false;
      bool used = true;
      volume->VisitBlockUse(e.startBlock, end, [&used](int state, uint64_t) { return used = state == 1; });
      if (!used) return false;
      inRecord += e.blockCount;
    }
    blocks += inRecord;
  }
  return blocks != 0 || threadNamesIt;
}

}  // namespace

int CHFSPlusVolume::Traverse(int treeType, IDirecotryTreeBuilder* builder, HFSPlusProgressReporter* reporter) {
  CatalogNodeVisitor visitor(this, builder, reporter);
  return Traverse(treeType, &visitor);
}

int CHFSPlusVolume::QuickSearchFiles(IDirecotryTreeBuilder* builder, HFSPlusProgressReporter* reporter,
                                     uint64_t* count) {
  if (!m_journal) return m_state = HFS_RETURN_ERROR(kHFSMissing);
  m_journal->GetDeleteRecord(reporter, m_found);
  if (reporter && m_hasHeader)
    reporter->SetTotal(uint64_t(m_header.fileCount) + m_header.folderCount + m_found.catalog.size() + 1);
  // The live catalog first: a record it holds is listed live, and none of
  // the journal's copies of it as deleted, whatever could not be read.
  LiveCatalogIds live;
  live.noteBlocks = std::any_of(m_found.catalog.begin(), m_found.catalog.end(),
                                [](const HFSPlusFoundCatalogRecord& copy) { return copy.unsure; });
  CatalogNodeVisitor visitor(this, builder, reporter, &live);
  const int walk = Traverse(kHFSCatalogTree, &visitor);
  if (walk != kHFSStopped) {
    live.Sort();
    OfferUnreadFolders(this, builder, reporter, live);
  }
  // The journal's records the live catalog could not be searched for are
  // deleted only when its walk did not meet them either.
  std::vector<HFSPlusFoundCatalogRecord>& copies = m_found.catalog;
  copies.erase(std::remove_if(copies.begin(), copies.end(),
                              [&](const HFSPlusFoundCatalogRecord& copy) {
                                return copy.unsure && live.Holds(copy.record->id);
                              }),
               copies.end());
  // Those that are a live file's own record, older, are listed live with
  // that mark: never as deleted files that their own blocks overwrote.
  if (walk != kHFSStopped)
    copies.erase(std::remove_if(copies.begin(), copies.end(),
                                [&](const HFSPlusFoundCatalogRecord& copy) {
                                  if (!copy.unsure || (reporter && !reporter->ShouldContinue()) ||
                                      !IsLiveOlderCopy(this, copy, live))
                                    return false;
                                  live.added.insert(copy.record->id);
                                  // A folder's record gives no place to read.
                                  const bool file = copy.record->recordType == kHFSPlusFileRecord;
                                  CatalogNodeVisitor::OfferNode(this, builder, reporter, copy.key.get(),
                                                                copy.record.get(), false,
                                                                file ? uint32_t{kRecoveryMarkOlderRecord} : 0u);
                                  return true;
                                }),
                 copies.end());
  if (count) *count += copies.size();
  for (HFSPlusFoundCatalogRecord& pair : copies) {
    if (walk == kHFSStopped || (reporter && !reporter->ShouldContinue())) break;
    CatalogNodeVisitor::OfferNode(this, builder, reporter, pair.key.get(), pair.record.get(), true);
  }
  // The extent and attribute records stay for the nodes' look-ups.
  copies.clear();
  if (walk == kHFSStopped || (reporter && !reporter->ShouldContinue())) return kHFSStopped;
  return m_state = walk;
}

size_t CHFSPlusVolume::ReadAttribute(uint32_t fileId, const char* name, std::vector<uint8_t>& out) {
  out.clear();
  if (!m_hasHeader || !m_attributes || !name) return 0;
  HFSPlusAttrKey key;
  key.fileID = fileId;
  key.startBlock = 0;
  size_t n = 0;
  for (; name[n] && n < kHFSMaxNameLength; ++n) key.name[n] = static_cast<unsigned char>(name[n]);
  key.nameLength = static_cast<uint16_t>(n);
  key.keyLength = static_cast<uint16_t>(12 + 2 * n);
  HFSPlusSearchResult result;
  std::unique_ptr<HFSPlusRecord> data;
  // Volumes without an attributes file have no tree to search.
  if (m_attributes->GetRoot() != 0) Search(kHFSAttributesTree, key, &result, &data);
  if (!result.found || !data) FindFoundAttributeRecord(key, &result, &data);
  auto* record = dynamic_cast<HFSPlusAttrRecord*>(data.get());
  if (!result.found || !record) return 0;
  if (record->recordType != kHFSPlusAttrInlineData) {
    HFSPlusError(hfs_error::kUnsupportedAttribute, __func__, "unsupported attribute node format");
    return 0;
  }
  out = record->inlineData;
  return out.size();
}

namespace {
constexpr uint64_t kAllocationPieceBytes = 4096;
constexpr uint64_t kAllocationPieceBlocks = kAllocationPieceBytes * 8;
}  // namespace

const std::vector<uint8_t>& CHFSPlusVolume::AllocationPiece(uint64_t piece) {
  if (!m_allocationReader)
    m_allocationReader = std::make_unique<CHFSPlusRawfile>(this, kHFSAllocationFileID, m_header.allocationFile);
  auto it = m_allocationPieces.find(piece);
  if (it == m_allocationPieces.end()) {
    std::vector<uint8_t> bytes(kAllocationPieceBytes);
    const uint64_t got = m_allocationReader->Read(piece * kAllocationPieceBytes, bytes.data(), bytes.size());
    bytes.resize(static_cast<size_t>(got));
    it = m_allocationPieces.emplace(piece, std::move(bytes)).first;
  }
  return it->second;
}

int CHFSPlusVolume::IsBlockAllocated(uint64_t block) {
  if (!m_hasHeader || block >= m_header.totalBlocks) return -1;
  const std::vector<uint8_t>& piece = AllocationPiece(block / kAllocationPieceBlocks);
  const uint64_t at = block % kAllocationPieceBlocks / 8;
  if (at >= piece.size()) return -1;
  // The first block of a byte is its highest bit.
  return (piece[static_cast<size_t>(at)] >> (7 - block % 8)) & 1;
}

void CHFSPlusVolume::VisitBlockUse(uint64_t first, uint64_t end,
                                   const std::function<bool(int state, uint64_t count)>& visit) {
  const uint64_t known = m_hasHeader ? std::min(end, uint64_t(m_header.totalBlocks)) : first;
  uint64_t b = first;
  while (b < known) {
    const uint64_t pieceFirst = b / kAllocationPieceBlocks * kAllocationPieceBlocks;
    const std::vector<uint8_t>& piece = AllocationPiece(b / kAllocationPieceBlocks);
    // A short piece ends the allocation file: nothing past it is known.
    const uint64_t told = std::min(known, pieceFirst + piece.size() * 8);
    if (b >= told) break;
    while (b < told) {
      const uint64_t at = b - pieceFirst;
      const int state = (piece[static_cast<size_t>(at / 8)] >> (7 - at % 8)) & 1;
      uint64_t next = b + 1;
      while (next < told) {
        const uint64_t bit = next - pieceFirst;
        // Whole bytes of the same state at once.
        if (bit % 8 == 0 && next + 8 <= told && piece[static_cast<size_t>(bit / 8)] == (state ? 0xFF : 0x00)) {
          next += 8;
          continue;
        }
        if (((piece[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1) != state) break;
        ++next;
      }
      if (!visit(state, next - b)) return;
      b = next;
    }
    if (piece.size() < kAllocationPieceBytes) break;
  }
  if (b < end) visit(-1, end - b);
}

bool CHFSPlusVolume::HoldsAllocatedBlock(const IDataRunList& runs, uint64_t size) {
  const uint64_t blockSize = m_hasHeader ? m_header.blockSize : 0;
  if (blockSize == 0) return false;
  uint64_t left = size / blockSize + (size % blockSize != 0 ? 1 : 0);
  bool held = false;
  for (const DataRun& r : runs.Runs()) {
    if (left == 0 || held) break;
    const uint64_t n = std::min<uint64_t>(r.length, left);
    left -= n;
    if (r.IsSparse() || n == 0) continue;
    VisitBlockUse(r.start, r.start + n, [&held](int state, uint64_t) { return !(held = state == 1); });
  }
  return held;
}

bool CHFSPlusVolume::IsBelongToFile(uint32_t fileId, const HFSPlusForkData& fork, uint64_t address) {
  if (!m_hasHeader) return false;
  const uint64_t B = m_header.blockSize;
  bool hit = false;
  ForkExtentWalk how;
  how.fileId = fileId;
  how.volume = fileId == kHFSExtentsFileID ? nullptr : this;
  const EForkWalkEnd end = WalkForkExtents(how, fork, [&](const HFSPlusExtentDescriptor& e) {
    const uint64_t first = e.startBlock * B;
    if (address >= first && address < first + e.blockCount * B) hit = true;
    return !hit;
  });
  if (hit) return true;
  if (end != EForkWalkEnd::Complete) m_state = HFS_RETURN_ERROR(kHFSBadStructure);
  return false;
}

uint32_t CHFSPlusVolume::GetNodeBelongToFile(uint64_t address) {
  if (!m_hasHeader) {
    m_state = kHFSMissing;
    return 0;
  }
  const struct {
    uint32_t id;
    const HFSPlusForkData* fork;
  } files[] = {{kHFSCatalogFileID, &m_header.catalogFile},
               {kHFSExtentsFileID, &m_header.extentsFile},
               {kHFSAttributesFileID, &m_header.attributesFile},
               {kHFSAllocationFileID, &m_header.allocationFile},
               {kHFSStartupFileID, &m_header.startupFile}};
  for (const auto& f : files)
    if (IsBelongToFile(f.id, *f.fork, address)) return f.id;
  return 0;
}

void CHFSPlusVolume::FindFoundExtentRecord(const HFSPlusExtentKey& key, HFSPlusSearchResult* result,
                                           std::unique_ptr<HFSPlusRecord>* dataOut) {
  if (result) result->found = 0;
  for (const HFSPlusFoundExtentRecord& pair : m_found.extents) {
    if (CompareExtentKeys(*pair.key, key) != 0) continue;
    if (dataOut) *dataOut = CopyExtentRecord(pair.record.get());
    if (result) result->found = 1;
    return;
  }
}

void CHFSPlusVolume::FindFoundAttributeRecord(const HFSPlusAttrKey& key, HFSPlusSearchResult* result,
                                              std::unique_ptr<HFSPlusRecord>* dataOut) {
  if (result) result->found = 0;
  for (const HFSPlusFoundAttributeRecord& pair : m_found.attributes) {
    if (CompareAttributeKeys(*pair.key, key) != 0) continue;
    if (dataOut) *dataOut = CopyAttributeRecord(pair.record.get());
    if (result) result->found = 1;
    return;
  }
}
