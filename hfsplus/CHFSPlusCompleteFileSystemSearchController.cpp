#include "hfsplus/CHFSPlusCompleteFileSystemSearchController.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "hfsplus/CHFSPlusBTNode.h"
#include "hfsplus/CHFSPlusCompressedContent.h"
#include "hfsplus/CHFSPlusFileNode.h"
#include "hfsplus/CHFSPlusQuickFileSystemSearchController.h"
#include "hfsplus/CHFSPlusVolume.h"
#include "hfsplus/HFSPlusEngineRow.h"
#include "hfsplus/HFSPlusProgressReporter.h"
#include "include/ByteOrder.h"
#include "include/ZeroBytes.h"
#include "libs/runlog/RunLog.h"
#include "scan/CClusterUseBitMap.h"
#include "scan/CFileSystemNode.h"
#include "scan/CFoundFileStore.h"
#include "scan/CNodeTree.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "scan/ScanEngineRegistry.h"
#include "storage/IStorageDevice.h"
#include "storage/SafeAlloc.h"

namespace {

constexpr uint64_t kUnset = CompleteSearchPatition::kUnset;
// Key lengths that tell a tree's header node apart.
constexpr uint16_t kCatalogMaxKeyLength = 516;
constexpr uint16_t kExtentsMaxKeyLength = 10;
constexpr uint32_t kIdsReusedMask = 0xC;
constexpr const char* kEvidenceCap = "HFS+ placement evidence";
constexpr const char* kCandidateCap = "HFS+ volume candidates";

// The tree whose header node `node` is, by its key length: kHFSCatalogTree,
// kHFSExtentsTree, 0 for none (not a header node, another tree, or a
// header record that gives another node size).
int TreeOfHeaderNode(CHFSPlusBTNode& node) {
  const BTNodeDescriptor* d = node.GetDescriptor();
  if (!d || d->kind != kBTHeaderNode) return 0;
  uint32_t length = 0;
  const uint8_t* record = node.GetRecord(0, &length);
  if (!record || length < 106) return 0;
  BTHeaderRec head;
  flipBTHeaderRec(&head, record);
  if (head.nodeSize != node.GetNodeSize()) return 0;
  return head.maxKeyLength == kCatalogMaxKeyLength   ? kHFSCatalogTree
         : head.maxKeyLength == kExtentsMaxKeyLength ? kHFSExtentsTree
                                                     : 0;
}

bool IsSignature(const uint8_t* p) {
  return p[0] == 0x48 && (p[1] == 0x2B || p[1] == 0x58);
}

// Where a node of a rebuilt tree goes: below `parent`, among the lost
// files (no parent), or nowhere (hidden).
struct Placement {
  CFileNode* parent = nullptr;
  bool hidden = false;
};

// The placement of every node of `nodes` (same order) in the tree of
// `root`, where `folders` names the folder each id stands for (the root's
// id among them). A node goes below the folder its parent id names. A node
// whose folder is not there, or whose folder would close a loop of
// folders, goes among the lost files when deleted, or when live and
// `livePlaced` says it keeps a place (a record of the live catalog whose
// folder's record could not be read); any other live one lies in a folder
// the filter dropped (a hidden one) and is hidden, and so is whatever lies
// below a hidden folder. The root folder's own record is hidden too: the
// root stands for it. Folders are resolved once each, without recursion,
// however deep their chains.
std::vector<Placement> PlaceNodes(const std::vector<CFileNode*>& nodes, const std::map<int64_t, CFileNode*>& folders,
                                  CFileNode* root, const std::function<bool(const CFileNode*)>& livePlaced) {
  auto folderOf = [&folders](const CFileNode* n) -> CFileNode* {
    auto at = folders.find(n->GetParentId());
    return at == folders.end() ? nullptr : at->second;
  };
  auto orphan = [&livePlaced](const CFileNode* n) {
    return Placement{nullptr, !static_cast<const CHFSPlusFileNode*>(n)->IsDeleted() && !livePlaced(n)};
  };
  std::unordered_map<const CFileNode*, Placement> known;
  auto below = [&](CFileNode* folder) {
    const Placement& p = known.at(folder);
    return p.hidden ? Placement{nullptr, true} : Placement{folder, false};
  };
  auto placeFolder = [&](CFileNode* folder) {
    // The folders above it not placed yet, from it upwards.
    std::vector<CFileNode*> chain;
    std::unordered_set<const CFileNode*> onChain;
    for (CFileNode* at = folder; !known.count(at);) {
      chain.push_back(at);
      onChain.insert(at);
      CFileNode* up = folderOf(at);
      if (!up || up == root || known.count(up) || onChain.count(up)) break;
      at = up;
    }
    // From the top down: the top one's folder is the root, missing, placed
    // already or one of the chain (a loop, cut there).
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      CFileNode* up = folderOf(*it);
      Placement p;
      if (up == root)
        p = Placement{root, false};
      else if (!up || !known.count(up))
        p = orphan(*it);
      else
        p = below(up);
      known[*it] = p;
    }
    return known.at(folder);
  };
  std::vector<Placement> out;
  out.reserve(nodes.size());
  for (CFileNode* n : nodes) {
    if (n->GetId() == kHFSRootFolderID) {
      out.push_back(Placement{nullptr, true});
      continue;
    }
    auto chosen = folders.find(n->GetId());
    if (chosen != folders.end() && chosen->second == n) {
      out.push_back(placeFolder(n));
      continue;
    }
    CFileNode* up = folderOf(n);
    if (!up)
      out.push_back(orphan(n));
    else if (up == root)
      out.push_back(Placement{root, false});
    else {
      placeFolder(up);
      out.push_back(below(up));
    }
  }
  return out;
}

void MarkRun(std::vector<bool>& bits, uint64_t start, uint64_t length) {
  const uint64_t n = bits.size();
  if (start >= n) return;
  const uint64_t end = length > n - start ? n : start + length;
  for (uint64_t b = start; b < end; ++b) bits[b] = true;
}

void MarkFork(std::vector<bool>& bits, const HFSPlusForkData& fork) {
  for (const HFSPlusExtentDescriptor& e : fork.extents) MarkRun(bits, e.startBlock, e.blockCount);
}

// Marks the deleted files below `root` whose blocks a live file of the tree
// (`used`) or the volume's allocation file (`volume`, may be null) holds now.
void MarkOverwrittenFiles(CFileNode* root, const std::vector<bool>& used, CHFSPlusVolume* volume) {
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
    auto* f = dynamic_cast<CHFSPlusFileNode*>(n);
    IFileProperties* p = f ? f->GetProperties() : nullptr;
    if (!p || !f->IsDeleted() || f->IsFolder() || !f->GetRunList() ||
        (p->GetRecoveryMarks() & kRecoveryMarkOverwritten))
      continue;
    bool held = volume && volume->HoldsAllocatedBlock(*f->GetRunList(), f->IsCompressed() ? UINT64_MAX : f->GetSize());
    for (const DataRun& r : f->GetRunList()->Runs())
      for (uint64_t b = r.start; !held && !r.IsSparse() && b < r.start + r.length && b < used.size(); ++b)
        held = used[static_cast<size_t>(b)];
    if (held) p->AddRecoveryMarks(kRecoveryMarkOverwritten);
  }
}

// Passes a volume's listing on to the search's filter and notes the ids
// of the live records in it.
class LiveRecordNotes : public DetourDirectoryTree {
 public:
  explicit LiveRecordNotes(DetourDirectoryTree* next) { SetTarget(next); }
  int AddNode(CFileNode* node, ETreeKind kind, int& error) override {
    const auto* n = dynamic_cast<const CHFSPlusFileNode*>(node);
    if (n && !n->IsDeleted()) live.push_back(n->GetId());
    return GetTarget()->AddNode(node, kind, error);
  }
  // The ids noted, sorted once the listing is over.
  std::vector<int64_t> live;
};

// The heap a volume's listing takes: its readers' windows (the catalog's
// two, the journal's) and the nodes of the records its header counts. A
// header's counts may be anything: the hint stops at a bound.
constexpr size_t kListingWindowBytes = 3u << 20;
constexpr size_t kListedRecordBytes = 512;
constexpr size_t kMaxListingHint = 16u << 20;

size_t ListingHeapBytes(const HFSPlusVolumeHeader& h) {
  const uint64_t records = uint64_t(h.fileCount) + h.folderCount;
  const uint64_t bytes = kListingWindowBytes + records * kListedRecordBytes;
  return static_cast<size_t>(std::min<uint64_t>(bytes, kMaxListingHint));
}

}  // namespace

HFSPlusSearchCandidate::HFSPlusSearchCandidate(int bytesPerSector) : CompleteSearchPatition(bytesPerSector) {}

HFSPlusSearchCandidate::~HFSPlusSearchCandidate() = default;

// The tree builder hands back the nodes this search keeps only when it knows
// the engine's row: a search never runs without it.
CHFSPlusCompleteFileSystemSearchController::CHFSPlusCompleteFileSystemSearchController() {
  RegisterHFSPlusEngineRow();
}

CHFSPlusCompleteFileSystemSearchController::~CHFSPlusCompleteFileSystemSearchController() {
  Clear();
}

CHFSPlusCompleteFileSystemSearchController* CHFSPlusCompleteFileSystemSearchController::Create() {
  return new CHFSPlusCompleteFileSystemSearchController();
}

void CHFSPlusCompleteFileSystemSearchController::SetTreeBuilder(IDirecotryTreeBuilder* builder) {
  m_builder = builder;
  m_detour.SetTarget(builder);
}

void CHFSPlusCompleteFileSystemSearchController::SetDevice(IStorageDevice* device) {
  m_device = device;
  if (!device) return;
  const int size = device->GetSectorSize();
  m_sectorSize = size >= 512 && size % 512 == 0 ? size : 512;
  m_totalSectors = device->GetSectorCount();
}

void CHFSPlusCompleteFileSystemSearchController::Clear() {
  // The filter forgets before anything it remembers can go.
  m_detour.ForgetPassed();
  m_detour.ForgetHiddenFolders();
  for (auto& group : m_pending)
    for (CFileNode* n : group.second) DestroyFileNode(n);
  m_pending.clear();
  m_nodesTaken = false;
  m_searchRoot = nullptr;
  m_candidates.clear();
  m_infoBlocks.clear();
  m_treeHeads.clear();
  m_threads.clear();
  m_dropped.clear();
  m_carry.clear();
  m_carrySectors = 0;
  m_carryFirst = 0;
  m_nextSector = 0;
  m_skipUntil = 0;
}

void CHFSPlusCompleteFileSystemSearchController::Note(const char* name, uint64_t dropped) {
  m_dropped[name] += dropped;
}

HFSPlusSearchCandidate* CHFSPlusCompleteFileSystemSearchController::AddCandidate(uint64_t start, uint64_t size) {
  if (m_candidates.size() >= kMaxCandidates) {
    Note(kCandidateCap, 1);
    return nullptr;
  }
  auto c = std::make_unique<HFSPlusSearchCandidate>(m_sectorSize);
  c->start = start;
  c->size = start < m_totalSectors ? std::min(size, m_totalSectors - start) : 0;
  c->index = static_cast<uint32_t>(m_candidates.size());
  c->SetType(EFileSystemType::HFSPlus);
  c->SetOwner(this);
  m_candidates.push_back(std::move(c));
  return m_candidates.back().get();
}

void CHFSPlusCompleteFileSystemSearchController::StartSearch() {
  Clear();
  m_status = 0;
  if (m_builder) {
    CFileSystemNode* root = CreateHFSPlusRootNode(kHFSRootFolderID, 0, m_option);
    if (!root) return;
    if (m_builder->AddFileSystemNode(root))
      m_searchRoot = root;
    else
      DestroyFileNode(root);
  }
  if (!m_device) return;
  // A protective MBR: the first partition of a GPT disk starts after the
  // table (sector 40 of 512 bytes, 6 of 4096).
  std::vector<uint8_t> sector0(static_cast<size_t>(m_sectorSize));
  if (!m_device->ReadSectors(sector0.data(), 0, 1)) return;
  uint64_t start = 0;
  if (sector0[510] == 0x55 && sector0[511] == 0xAA && sector0[450] == 0xEE)
    start = ((2 * uint64_t(m_sectorSize) + 0x4FFF) / 4096 * 4096) / uint64_t(m_sectorSize);
  AddCandidate(start, m_totalSectors > start ? m_totalSectors - start : 0);
}

// ---- the scan ----

void CHFSPlusCompleteFileSystemSearchController::AnalyzeBlock(uint64_t firstSector, uint64_t sectorCount) {
  if (!m_device) {
    m_status = kHFSMissing;
    LogError("HFS+ complete search: no device");
    return;
  }
  if (sectorCount == 0) return;
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  if (sectorCount > (uint64_t(1) << 40) / ss) return;
  // A block that does not follow the last one: what was carried ends here.
  if (firstSector != m_nextSector) FlushCarry();
  m_nextSector = firstSector + sectorCount;
  const size_t bytes = static_cast<size_t>(sectorCount * ss);
  const uint8_t* block = m_device->PeekSectors(firstSector, sectorCount);
  if (!block) {
    m_block.resize(bytes);
    uint8_t* into = m_block.data();
    if (!m_device->ReadSectors(into, firstSector, sectorCount)) {
      // Sector by sector; what cannot be read is zeros, never bytes a
      // failed read left behind.
      for (uint64_t i = 0; i < sectorCount; ++i)
        if (!m_device->ReadSectors(into + i * ss, firstSector + i, 1)) std::memset(into + i * ss, 0, ss);
    }
    block = into;
  }
  const uint64_t look = std::max<uint64_t>(1, kLookAheadBytes / ss);
  if (m_carrySectors == 0) m_carryFirst = firstSector;
  if (sectorCount < 2 * look) {
    // A small block joins the carried sectors whole.
    m_carry.resize(static_cast<size_t>(m_carrySectors * ss));
    m_carry.insert(m_carry.end(), block, block + bytes);
    const uint64_t have = m_carrySectors + sectorCount;
    const uint64_t ready = have >= look ? have - look + 1 : 0;
    LookAtBytes(m_carryFirst, m_carry.data(), ready, have);
    m_carry.erase(m_carry.begin(), m_carry.begin() + static_cast<std::ptrdiff_t>(ready * ss));
    m_carryFirst += ready;
    m_carrySectors = have - ready;
  } else {
    if (m_carrySectors) {
      m_carry.resize(static_cast<size_t>(m_carrySectors * ss));
      m_carry.insert(m_carry.end(), block, block + look * ss);
      LookAtBytes(m_carryFirst, m_carry.data(), m_carrySectors, m_carrySectors + look);
    }
    const uint64_t ready = sectorCount - look + 1;
    LookAtBytes(firstSector, block, ready, sectorCount);
    m_carry.assign(block + ready * ss, block + bytes);
    m_carryFirst = firstSector + ready;
    m_carrySectors = sectorCount - ready;
  }
  if (m_nextSector >= m_totalSectors) FlushCarry();
}

void CHFSPlusCompleteFileSystemSearchController::FlushCarry() {
  if (m_carrySectors == 0) return;
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  const uint64_t look = std::max<uint64_t>(1, kLookAheadBytes / ss);
  // Past the carried sectors there is nothing: zeros.
  m_carry.resize(static_cast<size_t>((m_carrySectors + look) * ss), 0);
  LookAtBytes(m_carryFirst, m_carry.data(), m_carrySectors, m_carrySectors + look);
  m_carry.clear();
  m_carrySectors = 0;
}

void CHFSPlusCompleteFileSystemSearchController::LookAtBytes(uint64_t firstSector, const uint8_t* bytes,
                                                             uint64_t sectors, uint64_t) {
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  for (uint64_t i = 0; i < sectors; ++i) {
    const uint64_t sector = firstSector + i;
    if (sector < m_skipUntil) continue;
    const uint64_t left = sector < m_totalSectors ? m_totalSectors - sector : 1;
    const uint64_t n = AnalyzeSector(sector, bytes + i * ss, left);
    if (n) m_skipUntil = sector + n;
  }
}

uint64_t CHFSPlusCompleteFileSystemSearchController::AnalyzeSector(uint64_t sector, const uint8_t* bytes,
                                                                   uint64_t left) {
  if (DetectVolumeHeader(sector, bytes)) return 1;
  if (DetectJournalInfoBlock(sector, bytes)) return 1;
  if (DetectJournalHeader(bytes)) return 1;
  return DetectBTreeNode(sector, bytes, left);
}

int CHFSPlusCompleteFileSystemSearchController::DetectVolumeHeader(uint64_t sector, const uint8_t* bytes) {
  const size_t pieces = static_cast<size_t>(m_sectorSize) / 512;
  bool signature = false;
  for (size_t p = 0; p < pieces && !signature; ++p) signature = IsSignature(bytes + p * 512);
  if (!signature) return 0;
  // Every piece is a header or zeros; exactly one header is taken.
  int found = 0;
  size_t at = 0;
  for (size_t p = 0; p < pieces; ++p) {
    const uint8_t* piece = bytes + p * 512;
    if (AllZeroBytes(piece, 512)) continue;
    if (!IsHFSPlusVolumeHeader(piece, 512)) return found ? 1 : 0;
    if (found++ == 0) at = p;
  }
  if (found != 1) return found ? 1 : 0;
  HFSPlusVolumeHeader header;
  flipVolumeHeader(&header, bytes + at * 512);
  if (header.blockSize < 512) return 1;
  RecordVolumeHeader(sector * uint64_t(m_sectorSize) + at * 512, header);
  return 1;
}

void CHFSPlusCompleteFileSystemSearchController::RecordVolumeHeader(uint64_t byte, const HFSPlusVolumeHeader& header) {
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  const uint64_t volumeSectors = uint64_t(header.totalBlocks) * header.blockSize / ss;
  // Read as a primary header, 1024 bytes into its volume.
  const uint64_t start = byte >= 1024 ? (byte - 1024) / ss : kUnset;
  int begins = -1;  // whether a volume begins 1024 bytes before it: not read yet
  auto take = [&](HFSPlusSearchCandidate& c) {
    c.header = header;
    c.headerByte = byte;
    c.start = start;
    c.size = start < m_totalSectors ? std::min(volumeSectors, m_totalSectors - start) : 0;
    // Read as the primary header where its catalog lies behind it; else the
    // evidence seen before it may place it as the alternate header at the
    // end of a volume (its primary one gone), whose copies are then told
    // from other volumes by where that volume lies.
    if (byte >= 1024 && (byte - 1024) % ss == 0) {
      if (begins < 0) begins = BeginsVolume(byte - 1024, header) ? 1 : 0;
      if (begins) return;
    }
    const uint64_t at = StartByEvidence(c);
    if (at == kUnset || at / ss >= m_totalSectors) return;
    c.start = at / ss;
    c.size = std::min(volumeSectors, m_totalSectors - c.start);
  };
  if (m_candidates.empty()) {
    LogError("Error:391");
    if (HFSPlusSearchCandidate* c = AddCandidate(0, m_totalSectors)) take(*c);
    return;
  }
  HFSPlusSearchCandidate& last = *m_candidates.back();
  if (!last.HasHeader()) {
    take(last);
    return;
  }
  // Another copy of a volume's header (its alternate, a journal's copy): one
  // candidate. A volume copied whole elsewhere on the disk keeps the
  // createDate too, and volumes made in the same second share it: where
  // the header lies tells (IsCopyOf).
  for (auto& c : m_candidates) {
    if (!c->HasHeader() || c->header.createDate != header.createDate || !IsCopyOf(*c, byte, header, begins))
      continue;
    if (header.totalBlocks > c->header.totalBlocks) c->header.totalBlocks = header.totalBlocks;
    if (c->secondHeaderByte == kUnset) c->secondHeaderByte = byte;
    return;
  }
  if (volumeSectors >= m_totalSectors) return;
  if (HFSPlusSearchCandidate* c = AddCandidate(start == kUnset ? 0 : start, volumeSectors)) take(*c);
}

bool CHFSPlusCompleteFileSystemSearchController::IsCopyOf(const HFSPlusSearchCandidate& c, uint64_t byte,
                                                          const HFSPlusVolumeHeader& header, int& begins) const {
  if (c.start == kUnset) return true;
  const uint64_t from = c.start * uint64_t(m_sectorSize);
  const uint64_t bs = c.header.blockSize;
  if (byte < from || header.blockSize != bs || bs == 0) return false;
  // Where c's volume ends were this header its alternate.
  const uint64_t end = byte - from + 1024;
  const auto endsAfter = [&](uint64_t blocks) { return end >= blocks * bs && end - blocks * bs < bs; };
  // Read as a primary header, it begins a volume 1024 bytes before it. Past
  // c's blocks that volume may be one of its own (one made in the same
  // second, a copy made beside c, larger or not). The header is c's only
  // where its own size puts it at c's end, 1024 bytes before it (c's
  // alternate with room after its last block, or one a resize left), and
  // no volume lies behind it read as a primary header.
  if (end >= c.VolumeBytes() + 2048) {
    if (!endsAfter(header.totalBlocks)) return false;
    if (begins < 0) begins = BeginsVolume(byte - 1024, header) ? 1 : 0;
    return begins == 0;
  }
  // The same size: inside c's blocks (a journal's copy) or at its end.
  if (header.totalBlocks == c.header.totalBlocks) return end <= c.VolumeBytes() + bs;
  // Another size: the alternate left at the end of the volume before it
  // was resized, or the alternate of the volume c's header is an older
  // and smaller copy of.
  return endsAfter(header.totalBlocks) ||
         (header.totalBlocks > c.header.totalBlocks && endsAfter(c.header.totalBlocks));
}

bool CHFSPlusCompleteFileSystemSearchController::BeginsVolume(uint64_t startByte,
                                                              const HFSPlusVolumeHeader& header) const {
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  const HFSPlusExtentDescriptor& first = header.catalogFile.extents[0];
  if (!m_device || startByte % ss != 0 || first.blockCount == 0 || first.startBlock >= header.totalBlocks)
    return false;
  // The catalog's header node, the first of its file: its first 512 bytes
  // tell its kind and size. Blocks smaller than a sector may put it inside
  // one.
  const uint64_t nodeByte = startByte + uint64_t(first.startBlock) * header.blockSize;
  const uint64_t sector = nodeByte / ss;
  const size_t within = static_cast<size_t>(nodeByte % ss);
  if (sector >= m_totalSectors) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(ss));
  if (!m_device->ReadSectors(bytes.data(), sector, 1)) return false;
  const uint8_t* node = bytes.data() + within;
  const uint32_t nodeSize = ReadBE16(node + 14 + 18);
  if (static_cast<int8_t>(node[8]) != kBTHeaderNode || nodeSize < 512 || nodeSize > kLookAheadBytes ||
      uint64_t(nodeSize) > uint64_t(first.blockCount) * header.blockSize)
    return false;
  const uint64_t sectors = (within + nodeSize + ss - 1) / ss;
  if (sectors > m_totalSectors - sector) return false;
  if (sectors > 1) {
    bytes.resize(static_cast<size_t>(sectors * ss));
    if (!m_device->ReadSectors(bytes.data(), sector, sectors)) return false;
    node = bytes.data() + within;
  }
  if (!IsBTreeNode(node, nodeSize)) return false;
  CHFSPlusBTNode tree(node, nodeSize);
  return TreeOfHeaderNode(tree) == kHFSCatalogTree;
}

int CHFSPlusCompleteFileSystemSearchController::DetectJournalInfoBlock(uint64_t sector, const uint8_t* bytes) {
  const size_t ss = static_cast<size_t>(m_sectorSize);
  if (bytes[ss - 1] != 0xDB || bytes[180] != 0xDB) return 0;
  for (size_t i = 180; i < ss; ++i)
    if (bytes[i] != 0xDB) return 0;
  if (!AllZeroBytes(bytes + 52, 128)) return 0;
  JournalInfoBlock block;
  flipJournalInfoBlock(&block, bytes);
  if (block.size % 512 != 0 || block.offset % 512 != 0) return 0;
  if (m_infoBlocks.size() >= kMaxEvidence) {
    Note(kEvidenceCap, 1);
  } else {
    m_infoBlocks.push_back({sector * uint64_t(m_sectorSize), block.flags, block.offset, block.size});
  }
  return 1;
}

int CHFSPlusCompleteFileSystemSearchController::DetectJournalHeader(const uint8_t* bytes) const {
  return ReadLE32(bytes) == kJournalMagic && ReadLE32(bytes + 4) == kJournalEndian ? 1 : 0;
}

uint64_t CHFSPlusCompleteFileSystemSearchController::DetectBTreeNode(uint64_t sector, const uint8_t* bytes,
                                                                     uint64_t left) {
  const int8_t kind = static_cast<int8_t>(bytes[8]);
  const uint8_t height = bytes[9];
  if (bytes[12] != 0 || bytes[13] != 0) return 0;
  if (!((kind == kBTLeafNode && height == 1) || (kind == kBTHeaderNode && height == 0))) return 0;
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  for (uint64_t size = ss; size <= kLookAheadBytes; size *= 2) {
    if (!IsBTreeNode(bytes, static_cast<uint32_t>(size))) continue;
    AnalyzeNode(sector, bytes, static_cast<uint32_t>(size));
    return std::min(size / ss, left);
  }
  return 0;
}

int CHFSPlusCompleteFileSystemSearchController::AnalyzeNode(uint64_t sector, const uint8_t* bytes, uint32_t nodeSize) {
  CHFSPlusBTNode node(bytes, nodeSize);
  m_status = node.GetStatus();
  if (!node.GetDescriptor()) return 0;
  // Sectors that could not be read are zeros: no record lying there is taken.
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  std::vector<BadSectorRange> unread;
  if (m_device && m_device->UnreadSectors(sector, (nodeSize + ss - 1) / ss, &unread)) {
    std::vector<std::pair<uint32_t, uint32_t>> within;
    for (const BadSectorRange& r : unread) {
      const uint64_t from = std::max(r.startSector, sector) - sector, to = r.endSector + 1 - sector;
      within.emplace_back(static_cast<uint32_t>(from * ss), static_cast<uint32_t>(std::min<uint64_t>(to * ss, nodeSize)));
    }
    if (!node.SetUnread(within)) return 0;
  }
  const BTNodeDescriptor* d = node.GetDescriptor();
  if (d->kind == kBTHeaderNode) {
    const int tree = TreeOfHeaderNode(node);
    if (!tree) return 0;
    if (m_treeHeads.size() >= kMaxEvidence)
      Note(kEvidenceCap, 1);
    else
      m_treeHeads.push_back({sector * uint64_t(m_sectorSize), tree});
    return 0;
  }
  if (d->kind != kBTLeafNode || node.TestNodeBelongToFile() != kHFSCatalogTree) return 0;
  int answer = 0;
  AnalyzeCatalogLeaf(sector, node, answer);
  return answer;
}

void CHFSPlusCompleteFileSystemSearchController::AnalyzeCatalogLeaf(uint64_t sector, CHFSPlusBTNode& node,
                                                                    int& answer) {
  const uint16_t count = node.GetRecordCount();
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    const uint8_t* record = node.GetRecord(i, &length);
    if (!record || length < 2) continue;
    HFSPlusCatalogKey key;
    if (!filpCatalogKey(&key, record, length)) continue;
    const uint32_t dataOffset = CHFSPlusBTNode::GetRecordDataOffset(record);
    if (dataOffset >= length) continue;
    HFSPlusCatalogRecord r;
    if (!ReadCatalogRecord(&r, record + dataOffset, length - dataOffset)) continue;
    if (r.recordType == kHFSPlusFolderThreadRecord || r.recordType == kHFSPlusFileThreadRecord) {
      // Whose thread it is (its key names the file's own id), for a volume
      // that does not open; one that did gave its own.
      if (std::any_of(m_candidates.begin(), m_candidates.end(), [sector](const auto& c) {
            return c->opened && c->start != kUnset && sector >= c->start && sector - c->start < c->size;
          }))
        continue;
      if (m_threads.size() >= kMaxEvidence)
        Note(kEvidenceCap, 1);
      else
        m_threads.push_back({sector, key.parentID});
      continue;
    }
    if (r.recordType != kHFSPlusFolderRecord && r.recordType != kHFSPlusFileRecord) continue;
    if (r.id == 0 && r.createDate == 0) continue;
    HFSPlusSearchCandidate* c = OpenFoundVolume(r, sector);
    auto* n =
        new CHFSPlusFileNode(c && c->opened ? c->opened.get() : nullptr, sector, c ? c->index : kUnplaced, &key, &r);
    if (n->GetId() == -1) {
      DestroyFileNode(n);
      continue;
    }
    if (c && c->opened) {
      // The volume's live catalog and journal were listed when it opened:
      // a record they did not give is one the volume no longer holds.
      if (m_detour.IsPassedOn(n)) {
        DestroyFileNode(n);
        continue;
      }
      n->SetDeleted();
    }
    HandOver(n, c);
    answer = 1;
  }
}

void CHFSPlusCompleteFileSystemSearchController::JudgeUnopenedVolume(const HFSPlusSearchCandidate& c) {
  // The ids whose thread records lie in the catalog's own blocks: files and
  // folders the volume holds now.
  std::vector<uint32_t> threads;
  for (const auto& t : m_threads)
    if (t.first >= c.start && t.first - c.start < c.size && !OutsideLiveCatalog(c, t.first))
      threads.push_back(t.second);
  std::sort(threads.begin(), threads.end());
  std::vector<CHFSPlusFileNode*> outside;
  std::vector<int64_t> inside;  // ids of records found in the catalog's blocks
  for (const auto& entry : m_detour.GetPassed()) {
    auto* n = dynamic_cast<CHFSPlusFileNode*>(entry.second);
    if (!n || n->GetPosition() == 0 || n->GetPartitionIndex() != c.index || n->IsDeleted()) continue;
    if (OutsideLiveCatalog(c, n->GetPosition()))
      outside.push_back(n);
    else
      inside.push_back(n->GetId());
  }
  std::sort(inside.begin(), inside.end());
  // A record found outside the catalog's blocks (an older copy in the
  // journal, a freed node) is deleted, unless the catalog holds the file's
  // thread: then it is the file's older copy, its own record unread; where
  // the catalog gave the record itself, the copy is an older one of it.
  for (CHFSPlusFileNode* n : outside) {
    const int64_t id = n->GetId();
    const bool threaded = id >= 0 && std::binary_search(threads.begin(), threads.end(), static_cast<uint32_t>(id));
    if (threaded && !std::binary_search(inside.begin(), inside.end(), id)) {
      if (!n->IsFolder() && n->GetProperties()) n->GetProperties()->AddRecoveryMarks(kRecoveryMarkOlderRecord);
    } else {
      n->SetDeleted();
    }
  }
}

bool CHFSPlusCompleteFileSystemSearchController::OutsideLiveCatalog(const HFSPlusSearchCandidate& c,
                                                                    uint64_t sector) const {
  const HFSPlusForkData& fork = c.header.catalogFile;
  const uint64_t bs = c.header.blockSize;
  if (!c.HasHeader() || c.start == kUnset || bs < 512 || bs % 512 != 0) return false;
  // Where the header does not give every extent, the rest lie elsewhere.
  uint64_t described = 0;
  for (const HFSPlusExtentDescriptor& e : fork.extents) described += e.blockCount;
  if (described < fork.totalBlocks) return false;
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  if (sector < c.start) return false;
  const uint64_t block = (sector - c.start) * ss / bs;
  for (const HFSPlusExtentDescriptor& e : fork.extents)
    if (block >= e.startBlock && block - e.startBlock < e.blockCount) return false;
  return true;
}

void CHFSPlusCompleteFileSystemSearchController::HandOver(CFileNode* node, HFSPlusSearchCandidate* c) {
  if (!m_builder) {
    DestroyFileNode(node);
    return;
  }
  const bool folder = static_cast<CHFSPlusFileNode*>(node)->IsFolder();
  const size_t before = m_detour.GetPassed().size();
  int error = 0;
  m_detour.AddNode(node, ETreeKind::HFSPlus, error);
  if (!c || m_detour.GetPassed().size() == before) return;
  ++(folder ? c->folders : c->files);
}

HFSPlusSearchCandidate* CHFSPlusCompleteFileSystemSearchController::OpenFoundVolume(const HFSPlusCatalogRecord& record,
                                                                                    uint64_t sector) {
  const uint32_t id = record.id;
  const uint32_t created = record.createDate;
  HFSPlusSearchCandidate* fallback = nullptr;
  for (auto& owned : m_candidates) {
    HFSPlusSearchCandidate& c = *owned;
    if (!c.HasHeader() || c.start == kUnset) continue;
    if ((c.header.attributes & kIdsReusedMask) == 0 && c.header.nextCatalogID < id) continue;
    if (c.index != 0 && c.header.modifyDate < created) continue;
    if (sector < c.start || sector - c.start >= c.size) continue;
    if (!c.volumeTried) OpenVolume(c);
    if (c.opened) return &c;
    if (!fallback) fallback = &c;
  }
  return fallback;
}

void CHFSPlusCompleteFileSystemSearchController::OpenVolume(HFSPlusSearchCandidate& c) {
  c.volumeTried = true;
  ExpectSmallBlocks(ListingHeapBytes(c.header));
  auto volume = std::make_unique<CHFSPlusVolume>(m_device, c.start);
  if (volume->GetState() != kHFSOk) return;
  volume->SetPartitionIndex(c.index);
  c.opened = std::move(volume);
  ListVolume(c);
}

std::vector<int64_t> CHFSPlusCompleteFileSystemSearchController::ListVolume(HFSPlusSearchCandidate& c) {
  LiveRecordNotes notes(&m_detour);
  if (!m_builder) return {};
  // The whole volume at once: the records its journal still holds
  // (deleted), then its live catalog.
  HFSPlusProgressReporter reporter(m_sink, true);
  uint64_t count = 0;
  c.opened->QuickSearchFiles(&notes, &reporter, &count);
  c.files += c.header.fileCount;
  c.folders += c.header.folderCount;
  std::sort(notes.live.begin(), notes.live.end());
  return std::move(notes.live);
}

void CHFSPlusCompleteFileSystemSearchController::OpenPlacedVolume(HFSPlusSearchCandidate& c) {
  c.volumeTried = true;
  ExpectSmallBlocks(ListingHeapBytes(c.header));
  // The header on the device, else the copy found (the alternate one).
  auto volume = std::make_unique<CHFSPlusVolume>(m_device, c.start);
  if (volume->GetState() != kHFSOk) volume = std::make_unique<CHFSPlusVolume>(m_device, c.start, &c.header);
  if (volume->GetState() != kHFSOk) return;
  volume->SetPartitionIndex(c.index);
  c.opened = std::move(volume);
  const std::vector<int64_t> live = ListVolume(c);
  // The records found on the disk before the volume was known: those its
  // live catalog does not hold are deleted.
  for (const auto& entry : m_detour.GetPassed()) {
    auto* n = dynamic_cast<CHFSPlusFileNode*>(entry.second);
    if (n && n->GetPosition() != 0 && n->GetPartitionIndex() == c.index && !n->IsDeleted() &&
        !std::binary_search(live.begin(), live.end(), n->GetId()))
      n->SetDeleted();
  }
}

// ---- after the scan ----

CHFSPlusCompleteFileSystemSearchController::HeaderFit CHFSPlusCompleteFileSystemSearchController::FitOf(
    const HFSPlusSearchCandidate& c, uint64_t startByte) const {
  HeaderFit fit;
  if (startByte % uint64_t(m_sectorSize) != 0) return fit;
  const uint64_t volume = c.VolumeBytes();
  for (uint64_t byte : {c.headerByte, c.secondHeaderByte}) {
    if (byte == kUnset || byte < startByte) continue;
    if (byte - startByte == 1024) {
      ++fit.headers;
      fit.primary = true;
      continue;
    }
    // The alternate header lies 1024 bytes before the volume's end, which
    // is at most a block past its last block.
    const uint64_t end = byte + 1024 - startByte;
    if (end < volume || end - volume >= c.header.blockSize) continue;
    ++fit.headers;
    fit.room = std::min(fit.room, end - volume);
  }
  return fit;
}

bool CHFSPlusCompleteFileSystemSearchController::HeaderFit::CloserThan(const HeaderFit& other) const {
  if (headers != other.headers) return headers > other.headers;
  if (primary != other.primary) return primary;
  return !primary && room < other.room;
}

uint64_t CHFSPlusCompleteFileSystemSearchController::StartByEvidence(const HFSPlusSearchCandidate& c) const {
  const HFSPlusVolumeHeader& h = c.header;
  if (h.blockSize < 512 || h.blockSize % 512 != 0) return kUnset;
  const uint64_t bs = h.blockSize;
  uint64_t startByte = kUnset;
  HeaderFit best;
  auto tryAt = [&](uint64_t byte, uint64_t block) {
    const uint64_t offset = block * bs;
    if (byte < offset) return;
    const HeaderFit fit = FitOf(c, byte - offset);
    if (!fit.headers || !fit.CloserThan(best)) return;
    best = fit;
    startByte = byte - offset;
  };
  if (h.journalInfoBlock != 0)
    for (const InfoBlockSeen& b : m_infoBlocks) tryAt(b.byte, h.journalInfoBlock);
  for (int tree : {kHFSCatalogTree, kHFSExtentsTree}) {
    const uint32_t first =
        tree == kHFSCatalogTree ? h.catalogFile.extents[0].startBlock : h.extentsFile.extents[0].startBlock;
    for (const TreeHeadSeen& t : m_treeHeads)
      if (t.tree == tree) tryAt(t.byte, first);
  }
  return startByte;
}

void CHFSPlusCompleteFileSystemSearchController::Place(HFSPlusSearchCandidate& c) {
  const HFSPlusVolumeHeader& h = c.header;
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  if (h.blockSize < 512 || h.blockSize % 512 != 0) return;
  uint64_t startByte = StartByEvidence(c);
  // The first header read as the primary one.
  if (startByte == kUnset && c.headerByte >= 1024 && (c.headerByte - 1024) % ss == 0) startByte = c.headerByte - 1024;
  if (startByte == kUnset) {
    LogError("ErrorLine:%d Can't Find Volume Start Sector!", 251);
    return;
  }
  const uint64_t start = startByte / ss;
  if (start >= m_totalSectors) return;
  c.start = start;
  c.size = std::min(c.VolumeBytes() / ss, m_totalSectors - start);
  c.placed = c.size > 0;
}

void CHFSPlusCompleteFileSystemSearchController::EndSearch() {
  FlushCarry();
  for (auto& c : m_candidates) {
    if (c->HasHeader())
      Place(*c);
    else if (c->files || c->folders)
      LogError("ErrorLine:%d Can't Find Volume Head!", 256);
  }
  // Nodes found before their volume's header was (an alternate header at
  // the volume's end) or given to a candidate without a volume go to the
  // placed volume whose sectors hold them.
  for (const auto& entry : m_detour.GetPassed()) {
    auto* n = dynamic_cast<CHFSPlusFileNode*>(entry.second);
    if (!n || n->GetPosition() == 0) continue;
    const uint32_t index = n->GetPartitionIndex();
    if (index < m_candidates.size() && m_candidates[index]->opened) continue;
    HFSPlusSearchCandidate* holder = nullptr;
    for (auto& c : m_candidates)
      if (c->placed && n->GetPosition() >= c->start && n->GetPosition() - c->start < c->size) {
        holder = c.get();
        break;
      }
    if (!holder || holder->index == index) continue;
    if (index < m_candidates.size()) --(n->IsFolder() ? m_candidates[index]->folders : m_candidates[index]->files);
    n->SetPartitionIndex(holder->index);
    ++(n->IsFolder() ? holder->folders : holder->files);
  }
  for (auto& c : m_candidates)
    if (c->placed && !c->opened) OpenPlacedVolume(*c);
  for (auto& c : m_candidates)
    if (c->placed && !c->opened) JudgeUnopenedVolume(*c);
  for (const auto& d : m_dropped)
    if (m_builder) m_builder->NoteCap(d.first, d.second);
  m_dropped.clear();
}

void CHFSPlusCompleteFileSystemSearchController::GetPartitions(std::vector<CSearchedPartitionInfo*>& partitions) {
  const uint64_t n = m_candidates.size();
  for (uint64_t i = 0; i < n; ++i) {
    HFSPlusSearchCandidate& c = *m_candidates[i];
    if (!c.HasHeader() || !c.placed) continue;
    uint64_t files = c.files, folders = c.folders;
    uint64_t weight = (n - i) * 10;
    if (c.start == 0) {
      // The volume at the device's start: its own counts.
      weight += 80;
      files = std::max<uint64_t>(files, c.header.fileCount);
      folders = std::max<uint64_t>(folders, c.header.folderCount);
    }
    uint32_t perCluster = c.header.blockSize / static_cast<uint32_t>(m_sectorSize);
    if (perCluster == 0 || c.header.blockSize % static_cast<uint32_t>(m_sectorSize) != 0) {
      // Blocks read at block x sectors per block would be read elsewhere:
      // nothing is read through that geometry (the recovery reads such a
      // disk through its 512-byte view).
      LogError("Warn:SectorsperCluster calc Error!");
      perCluster = 0;
      c.SetUnreadableReason("its allocation blocks of " + std::to_string(c.header.blockSize) +
                            " bytes are no whole number of the device's " + std::to_string(m_sectorSize) +
                            "-byte sectors");
    }
    c.SetType(EFileSystemType::HFSPlus);
    c.SetStartSector(c.start);
    c.SetClusterStartSector(c.start);
    c.SetSectorCount(c.size);
    c.SetPoints(weight);
    c.SetSectorsPerCluster(perCluster);
    c.SetRawMatchCount(files);
    c.SetRecordMatchCount(folders);
    c.SetOwner(this);
    if (files || folders) partitions.push_back(&c);
  }
}

HFSPlusSearchCandidate* CHFSPlusCompleteFileSystemSearchController::Mine(CSearchedPartitionInfo* partition) const {
  if (!partition || partition->GetType() != EFileSystemType::HFSPlus) return nullptr;
  for (const auto& c : m_candidates)
    if (c.get() == partition) return c.get();
  return nullptr;
}

void CHFSPlusCompleteFileSystemSearchController::TakeNodes() {
  m_nodesTaken = true;
  // Nothing the filter remembers is followed from here on.
  m_detour.ForgetPassed();
  CFileNode* root = m_searchRoot;
  m_searchRoot = nullptr;
  // A builder still holding the tree keeps it.
  if (!root || !m_builder || m_builder->FindTreeByType(EFileSystemType::HFSPlus) == root) return;
  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* n = queue.front();
    queue.pop_front();
    while (CFileNode* child = n->GetFirstChild()) {
      n->RemoveChild(child);
      queue.push_back(child);
    }
    auto* hfs = dynamic_cast<CHFSPlusFileNode*>(n);
    if (hfs)
      m_pending[hfs->GetPartitionIndex()].push_back(n);
    else
      DestroyFileNode(n);  // the search root, the builder's own folders
  }
}

void CHFSPlusCompleteFileSystemSearchController::BuildPartitionTrees(std::vector<CSearchedPartitionInfo*>& partitions) {
  if (!m_nodesTaken) TakeNodes();
  for (CSearchedPartitionInfo* p : partitions) {
    HFSPlusSearchCandidate* c = Mine(p);
    if (!c) continue;
    std::vector<CFileNode*> nodes;
    auto it = m_pending.find(c->index);
    if (it != m_pending.end()) {
      nodes.swap(it->second);
      m_pending.erase(it);
    }
    BuildTree(*c, nodes);
  }
}

void CHFSPlusCompleteFileSystemSearchController::BuildTree(HFSPlusSearchCandidate& c, std::vector<CFileNode*>& nodes) {
  auto destroyAll = [&nodes] {
    for (CFileNode* n : nodes) DestroyFileNode(n);
    nodes.clear();
  };
  CFileSystemNode* root =
      m_builder ? CreateHFSPlusRootNode(kHFSRootFolderID, c.start, static_cast<int>(c.GetSectorsPerCluster()))
                : nullptr;
  if (!root) {
    destroyAll();
    return;
  }
  if (!m_builder->SetPartitionRoot(root, &c)) {
    DestroyFileNode(root);
    destroyAll();
    return;
  }
  // Every folder first, so that a file meets its folder whatever their
  // order; of folders with one id the later contentModDate is the parent.
  std::map<int64_t, CFileNode*> folders{{int64_t(kHFSRootFolderID), root}};
  for (CFileNode* n : nodes) {
    auto* f = static_cast<CHFSPlusFileNode*>(n);
    if (!f->IsFolder() || f->GetId() == kHFSRootFolderID) continue;
    auto at = folders.find(f->GetId());
    if (at == folders.end()) {
      folders.emplace(f->GetId(), n);
    } else if (static_cast<CHFSPlusFileNode*>(at->second)->GetContentModDate() <= f->GetContentModDate()) {
      at->second = n;
    }
  }
  // The volume's live catalog was listed: a live node is one of its
  // records, and only one in a folder dropped for its name is hidden (the
  // folder its record names: one the builder found no folder for has the
  // builder's lost-files folder's id).
  const bool listed = c.opened != nullptr;
  const std::vector<Placement> placements = PlaceNodes(nodes, folders, root, [&](const CFileNode* n) {
    return listed &&
           !m_detour.IsHiddenFolder(c.index, static_cast<const CHFSPlusFileNode*>(n)->GetRecordParentId());
  });
  CFileNode* lost = nullptr;
  // One bit a block of the volume's part on the device: a header may claim
  // four billion blocks of a small disk.
  const uint64_t blockSize = c.header.blockSize ? c.header.blockSize : 1;
  const uint64_t onDevice = (c.size * uint64_t(m_sectorSize) + blockSize - 1) / blockSize;
  c.usedBlocks.assign(std::min<uint64_t>(c.header.totalBlocks, onDevice), false);
  for (const HFSPlusForkData* fork : {&c.header.allocationFile, &c.header.extentsFile, &c.header.catalogFile,
                                      &c.header.attributesFile, &c.header.startupFile})
    MarkFork(c.usedBlocks, *fork);
  // Nothing is destroyed before every node was placed: a hidden folder may
  // still be the parent another node names.
  std::vector<CFileNode*> hidden;
  for (size_t i = 0; i < nodes.size(); ++i) {
    CFileNode* n = nodes[i];
    auto* f = static_cast<CHFSPlusFileNode*>(n);
    CFileNode* parent = placements[i].parent;
    if (placements[i].hidden) {
      hidden.push_back(n);
      continue;
    }
    if (!parent) {
      if (!lost) {
        lost = CreateLostFilesFolder(EFileSystemType::HFSPlus);
        if (lost) root->AddChild(lost);
      }
      // Without a lost-files folder the root keeps them.
      parent = lost ? lost : root;
    }
    const int64_t parentId = n->GetParentId();
    parent->AddChild(n);
    if (parent == lost) n->SetParentId(parentId);
    if (!f->IsDeleted() && f->GetRunList())
      for (const DataRun& r : f->GetRunList()->Runs()) MarkRun(c.usedBlocks, r.start, r.length);
  }
  // A node left out is not in the tree, and no node of the tree lies below
  // one (their folders are left out with them): each goes alone.
  for (CFileNode* n : hidden) DestroyFileNode(n);
  nodes.clear();
  MarkOverwrittenFiles(root, c.usedBlocks, c.opened.get());
}

void CHFSPlusCompleteFileSystemSearchController::BuildLostFiles(std::vector<CSearchedPartitionInfo*>& partitions) {
  if (!m_store || m_store->GetFileCount() == 0 || !m_device) return;
  for (CSearchedPartitionInfo* p : partitions) {
    HFSPlusSearchCandidate* c = Mine(p);
    if (!c || c->GetSectorsPerCluster() == 0 || c->usedBlocks.empty()) continue;
    ClusterUseBitMapInfo info;
    info.bits = &c->usedBlocks;
    info.firstSector = c->start;
    info.sectorsPerCluster = c->GetSectorsPerCluster();
    info.clusterCount = c->usedBlocks.size();
    CClusterUseBitMap map(info);
    PlaceRawFiles(m_device, m_store, m_builder, c, &map);
  }
}

int CHFSPlusCompleteFileSystemSearchController::IsNodeInPartition(CFileNode* node, CSearchedPartitionInfo* partition) {
  const HFSPlusSearchCandidate* c = Mine(partition);
  const auto* n = dynamic_cast<const CHFSPlusFileNode*>(node);
  return c && n && n->GetPartitionIndex() == c->index ? 1 : 0;
}

int CHFSPlusCompleteFileSystemSearchController::LoadNodeDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) {
  auto* n = dynamic_cast<CHFSPlusFileNode*>(node);
  if (!n || !Mine(partition)) return 0;
  n->CheckCompression();
  return 1;
}

ICompleteFileSystemSearchController* CreateHFSPlusCompleteSearch() {
  return CHFSPlusCompleteFileSystemSearchController::Create();
}
