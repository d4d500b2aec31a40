#include "ext2/CExt2QuickSearch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>

#include "ext2/CExt2BlockIterator.h"
#include "ext2/CExt2DataRunList.h"
#include "ext2/CExt2DirEntryIterator.h"
#include "ext2/CExt2FileProperties.h"
#include "ext2/CExt2FileSystem.h"
#include "ext2/CExt2Inode.h"
#include "ext2/CExt2InodeIterator.h"
#include "ext2/Ext2BlockBitmap.h"
#include "ext2/Ext2EngineRow.h"
#include "ext2/Ext2Exceptions.h"
#include "libs/runlog/RunLog.h"
#include "scan/CFileSystemNode.h"
#include "scan/CNodeTree.h"
#include "scan/EngineErrorRecord.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "scan/IScanProgressSink.h"
#include "scan/ScanEngineRegistry.h"
#include "storage/CScanOptions.h"
#include "storage/IStorageDevice.h"

namespace {
constexpr uint32_t kRootInode = 2;
// The sink is asked whether to go on once per this many steps.
constexpr uint64_t kPollInterval = 256;
// A chain of parents longer than this is taken for a loop.
constexpr int kMaxDepth = 4096;

CExt2FileProperties* Ext2Properties(CFileNode* node) {
  return node ? dynamic_cast<CExt2FileProperties*>(node->GetProperties()) : nullptr;
}
}  // namespace

CExt2QuickSearch::CExt2QuickSearch() : m_partition(std::make_unique<CSearchedPartitionInfo>(512)) {}

std::string CExt2QuickSearch::GetLastError() const {
  return m_lastCode ? CurrentEngineErrors().TextOf(m_lastCode) : std::string();
}

CExt2QuickSearch::~CExt2QuickSearch() {
  ClearState();
}

CExt2QuickSearch* CExt2QuickSearch::Create() {
  return new CExt2QuickSearch();
}

void CExt2QuickSearch::GetPartitions(std::vector<CSearchedPartitionInfo*>& partitions) {
  partitions.push_back(m_partition.get());
}

const char* CExt2QuickSearch::TypeText(const CExt2SuperBlock& super) {
  switch (super.Generation()) {
    case 4:
      return "Ext4";
    case 3:
      return "Ext3";
    default:
      return "Ext2";
  }
}

void CExt2QuickSearch::ClearState() {
  for (auto& [inode, node] : m_unplaced) DestroyFileNode(node);
  m_unplaced.clear();
  for (auto& [inode, entry] : m_seen) entry.directory->Release();
  m_seen.clear();
  m_parents.clear();
  m_names.Clear();
  m_walked = 0;
  m_buildStopped = false;
  m_stopped = false;
  m_scanDone = 0;
  m_scanTotal = 0;
}

bool CExt2QuickSearch::IsCancelled() {
  if (m_stopped) return true;
  if (m_cancel && m_cancel->load() != 0) m_stopped = true;
  return m_stopped;
}

int CExt2QuickSearch::QuickSearchFiles(IStorageDevice* volume, IScanProgressSink* sink) {
  if (!volume || !sink) return ext2_search::kBadArgument;
  m_sink = sink;
  m_lastCode = 0;
  const int sectorSize = volume->GetSectorSize();
  IStorageDevice* device = sectorSize == 512 ? volume : volume->Get512ByteDevice();
  std::unique_ptr<CExt2FileSystem> fs;
  try {
    if (!device) throw CExt2ReadSectorError();
    fs = std::make_unique<CExt2FileSystem>(device, 2);
  } catch (const CExt2UnsupportedFeature& e) {
    LogError("Ext2 search refused the volume: %s", e.what());
    return m_lastCode = NoteEngineError(ext2_search::kUnsupportedFeature, "Ext2", __func__, e.what());
  } catch (const std::exception& e) {
    ReportExt2Exception(e);
    return m_lastCode = NoteEngineError(ext2_search::kCannotOpen, "Ext2", __func__,
                                        "no Ext2, Ext3 or Ext4 file system could be opened on the volume");
  }
  if (!fs->HasGroupDescriptors())
    return m_lastCode = NoteEngineError(ext2_search::kCannotOpen, "Ext2", __func__,
                                        "the file system's group descriptors were not read");
  // The volume's own geometry, in its own sectors: block 0 at its start.
  const uint32_t blockSize = fs->GetSuperBlock().GetBlockSize();
  const uint32_t ownSector = sectorSize > 0 ? static_cast<uint32_t>(sectorSize) : 512;
  // Its blocks are read at block x sectors per block in the volume's
  // sectors: a block that is no whole number of them would be read
  // elsewhere (the recovery reads such a disk through its 512-byte view).
  if (blockSize % ownSector != 0)
    return m_lastCode = NoteEngineError(ext2_search::kCannotOpen, "Ext2", __func__,
                                        "the file system's blocks of " + std::to_string(blockSize) +
                                            " bytes are no whole number of the device's " +
                                            std::to_string(ownSector) + "-byte sectors");
  m_partition = std::make_unique<CSearchedPartitionInfo>(static_cast<int>(ownSector));
  m_partition->SetType(fs->GetFileSystemType());
  m_partition->SetTypeName(fs->GetSuperBlock().GenerationName());
  m_partition->SetSectorsPerCluster(blockSize / ownSector);
  m_partition->SetClusterStartSector(0);
  m_partition->SetStartSector(0);
  m_partition->SetSectorCount(volume->GetSectorCount());
  m_partition->SetScore(1.0);
  if (!sink->ShouldContinue()) return 0;
  SearchFileSystem(*fs);
  SendScanStatus(m_sink, EScanStatusKind::Progress, m_scanTotal, m_scanTotal);
  return 0;
}

CFileNode* CExt2QuickSearch::SearchFileSystem(const CExt2FileSystem& fs) {
  ClearState();
  if (fs.GetServingGroup() != 0)
    LogInfo("Ext2 search: the file system at sector %" PRIu64 " is read through the backup superblock of group %" PRIu32
            " (block %" PRIu64 ") and the group descriptors that follow it",
            fs.GetPrimarySuperBlockSector() - 2, fs.GetServingGroup(), fs.GetServingSuperBlockBlock());
  if (fs.GetUnknownBitmapGroupCount())
    LogInfo("Ext2 search: the primary descriptors of %" PRIu64 " groups of the file system at sector %" PRIu64
            " are lost and their backups mark their block bitmaps never written, as mkfs left them: whether their "
            "blocks are in use is not known, and the deleted files there are marked clusters-unknown",
            fs.GetUnknownBitmapGroupCount(), fs.GetPrimarySuperBlockSector() - 2);
  const uint32_t place = m_completePartition ? ext2_error::kCompleteSearchPlace : ext2_error::kQuickSearchPlace;
  CFileSystemNode* root = nullptr;
  try {
    CExt2InodeIterator it(&fs);
    m_scanTotal = it.GetInodeTotal();
    m_bitmap = std::make_unique<Ext2BlockBitmap>(fs);
    root = CreateVolumeNode(fs);
    ScanAllInodes(it);
  } catch (const std::exception& e) {
    NoteExt2Exception(e, place, __func__);
  }
  // What the walk met before a failure is placed all the same.
  try {
    if (!IsCancelled()) AddOrphanInodes();
  } catch (const std::exception& e) {
    NoteExt2Exception(e, place, "AddOrphanInodes");
  }
  // Entries that named an inode the walk never met (not in use, or left out).
  for (auto& [inode, entry] : m_seen) {
    entry.directory->GetChildName(inode);
    entry.directory->Release();
  }
  m_seen.clear();
  m_bitmap.reset();
  return root;
}

CFileSystemNode* CExt2QuickSearch::MakeVolumeNode(const CExt2FileSystem& fs, uint64_t startSector,
                                                  int sectorsPerCluster) {
  const EFileSystemType type = fs.GetFileSystemType();
  std::string label = FormatPartitionDisplayName(GetScanOptions()->searchedVolume, TypeText(fs.GetSuperBlock()), 1);
  // A file system read through a backup superblock says which one.
  if (fs.GetServingGroup() != 0)
    label += " (backup superblock at block " + std::to_string(fs.GetServingSuperBlockBlock()) + ")";
  CExt2FileProperties* properties = CreateExt2FileProperties();
  properties->SetName(label.c_str());
  properties->SetAttributes(kFileAttributeDirectory);
  properties->SetInodeNumber(kRootInode);
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetProperties(properties);
  root->SetName(label.c_str());
  root->SetFileSystemType(type);
  root->SetPartitionGeometry(startSector, sectorsPerCluster);
  root->SetId(kRootInode);
  return root;
}

CFileSystemNode* CExt2QuickSearch::CreateVolumeNode(const CExt2FileSystem& fs) {
  CFileSystemNode* root =
      MakeVolumeNode(fs, m_partition->GetClusterStartSector(), static_cast<int>(m_partition->GetSectorsPerCluster()));
  CExt2FileProperties* properties = Ext2Properties(root);
  // Walking the root needs its properties beyond the builder's hold.
  properties->AddRef();
  if (m_builder && !m_completePartition) m_builder->AddFileSystemNode(root);
  try {
    const CExt2Inode inode(&fs, kRootInode);
    if (inode.IsDirectory() && inode.HasValidBlockPointers()) WalkDirectory(inode, properties, kRootInode);
  } catch (const std::exception&) {
  }
  properties->Release();
  return root;
}

bool CExt2QuickSearch::RunOnPartition(const CExt2FileSystem& fs, CSearchedPartitionInfo* partition) {
  m_completePartition = partition;
  m_blockUse.assign(static_cast<size_t>(fs.GetSuperBlock().BlocksCount()), false);
  CFileNode* root = SearchFileSystem(fs);
  m_completePartition = nullptr;
  if (!root) return false;
  DestroyFileNode(root);
  return true;
}

void CExt2QuickSearch::ScanAllInodes(CExt2InodeIterator& it) {
  while (it.Next()) {
    if (m_scanDone % kPollInterval == 0) {
      // The complete search reports its own progress.
      if (!m_completePartition) SendScanStatus(m_sink, EScanStatusKind::Progress, m_scanTotal, m_scanDone);
      if (m_sink && !m_sink->ShouldContinue()) m_stopped = true;
    }
    if (IsCancelled()) break;
    ++m_scanDone;
    const uint32_t n = it.GetInodeNumber();
    m_walked = n;
    if (n == kRootInode) continue;
    const CExt2Inode inode = it.GetInode();
    if (inode.HasValidBlockPointers())
      AddInodeNode(inode);
    else
      ForgetSeenEntry(n);
  }
  if (it.GetUnreadableBlocks())
    LogError("Ext2 search: %" PRIu64 " inode-table blocks could not be read; their inodes were skipped",
             it.GetUnreadableBlocks());
  if (it.GetCappedInodes()) {
    LogError("Ext2 search: the inode tables add up to more than the file system's size; %" PRIu64
             " inodes were left out",
             it.GetCappedInodes());
    if (m_builder) m_builder->NoteCap(kInodeCapName, it.GetCappedInodes());
  }
}

void CExt2QuickSearch::ForgetSeenEntry(uint32_t inode) {
  auto seen = m_seen.find(inode);
  if (seen == m_seen.end()) return;
  seen->second.directory->GetChildName(inode);
  seen->second.directory->Release();
  m_seen.erase(seen);
}

namespace {
// Whether the blocks the map names account for the `allocated` blocks the
// inode says it holds: `named` blocks of data found up to logical block
// `logical`, those an extent tree keeps past there (unwritten ones, or
// past the size), its map blocks and its attribute block. Blocks it holds
// that the map does not name mean a map cut short (its pointers lost).
bool NamesEveryBlock(const CExt2Inode& inode, CExt2BlockIterator& it, uint64_t logical, uint64_t named,
                     uint64_t allocated) {
  const uint64_t attribute = inode.GetAttributeBlock() != 0 ? 1 : 0;
  if (inode.UsesExtents())
    for (const uint64_t reach = it.GetReach();
         logical < reach && named + it.GetMapBlocksRead() + attribute < allocated;) {
      uint64_t count = 0;
      Ext2MapKind kind = Ext2MapKind::kHole;
      it.Map(logical, count, &kind);
      if (count == UINT64_MAX) break;
      count = std::min(std::max<uint64_t>(count, 1), reach - logical);
      if (kind != Ext2MapKind::kHole) named += count;
      logical += count;
    }
  return named + it.GetMapBlocksRead() + attribute >= allocated;
}
}  // namespace

std::unique_ptr<CExt2DataRunList> CExt2QuickSearch::BuildDataRunList(const CExt2Inode& inode) {
  auto list = std::make_unique<CExt2DataRunList>();
  const CExt2FileSystem* fs = inode.GetFileSystem();
  if (!fs || !(inode.IsRegular() || (inode.IsSymlink() && !inode.IsFastSymlink()))) return list;
  const CExt2SuperBlock& super = fs->GetSuperBlock();
  const uint64_t blockSize = super.GetBlockSize();
  const uint64_t blockUnits = blockSize / 512;
  // A file maps no more blocks than it has allocated, nor than the file
  // system holds: a map that claims more is damaged and ends there.
  const uint64_t allocated = blockUnits ? inode.GetAllocatedSectors() / blockUnits : 0;
  const uint64_t mappable = std::min(allocated, super.BlocksCount());
  CExt2BlockIterator it(&inode, 0);
  // Nor does it map past what its map can address: a larger size is no hole.
  const uint64_t size = inode.GetRawSize();
  const uint64_t blocks = std::min(inode.GetBlockCount(), it.GetReach());
  list->cut = blocks < inode.GetBlockCount();
  uint64_t mapped = 0, unwritten = 0;  // blocks of data, and unwritten ones (or past the size)
  uint64_t end = 0;                    // where the last blocks of data, or of unknown place, end
  uint64_t logical = 0;
  for (; logical < blocks;) {
    uint64_t count = 0;
    Ext2MapKind kind = Ext2MapKind::kHole;
    const uint64_t block = it.Map(logical, count, &kind);
    count = std::min(std::max<uint64_t>(count, 1), blocks - logical);
    if (kind == Ext2MapKind::kData) {
      if (count > mappable - mapped) {
        list->cut = true;
        break;
      }
      mapped += count;
      list->AddExtent({block, count});
      end = logical + count;
    } else {
      list->AddExtent({DataRun::kSparseStart, count});
      if (kind == Ext2MapKind::kUnwritten) unwritten += count;
      if (kind == Ext2MapKind::kUnknown) {
        const uint64_t from = logical * blockSize, to = std::min(size, (logical + count) * blockSize);
        if (to > from) list->unplacedBytes += to - from;
        end = logical + count;
      }
    }
    logical += count;
  }
  // What lies past the last data up to the size is a hole, unless the map
  // is cut short: it claims more than it could, or the size is one no file
  // of the file system can have (its whole size or more), or the inode
  // holds blocks the map does not name.
  bool cut = list->cut;
  if (!cut && end < blocks && list->unplacedBytes == 0)
    cut = size >= super.BlocksCount() * blockSize ||
          (super.GetClusterRatio() == 1 && !NamesEveryBlock(inode, it, logical, mapped + unwritten, allocated));
  if (cut) {
    // Written no further than its last data.
    list->CutAt(end);
    list->cut = true;
  }
  return list;
}

void CExt2QuickSearch::MarkBlocksUsed(const CExt2DataRunList& runs, uint32_t clusterRatio) {
  const uint64_t blocks = m_blockUse.size();
  const uint64_t ratio = std::max<uint32_t>(clusterRatio, 1);
  for (const DataRun& r : runs.Runs()) {
    if (r.IsSparse() || r.start >= blocks) continue;
    // A file holds the whole clusters its blocks lie in (bigalloc): the
    // blocks past its last one are no free space to carve from.
    const uint64_t first = r.start / ratio * ratio;
    const uint64_t last = r.start + std::min(r.length, blocks - r.start);
    const uint64_t end = std::min(blocks, (last + ratio - 1) / ratio * ratio);
    std::fill(m_blockUse.begin() + static_cast<ptrdiff_t>(first), m_blockUse.begin() + static_cast<ptrdiff_t>(end),
              true);
  }
}

CExt2FileProperties* CExt2QuickSearch::CreateFileProperties(const CExt2Inode& inode) {
  CExt2FileProperties* p = CreateExt2FileProperties();
  p->SetCreationTime(CExt2Inode::TimeToFileTime(inode.ChangeTime()));
  p->SetModificationTime(CExt2Inode::TimeToFileTime(inode.ModificationTime()));
  p->SetAccessTime(CExt2Inode::TimeToFileTime(inode.AccessTime()));
  const uint64_t size = inode.GetRawSize();
  p->SetFileSize(size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size));
  uint16_t attributes = 0;
  if (inode.IsDirectory()) {
    attributes |= kFileAttributeDirectory;
  } else if (inode.KeepsDataInInode()) {
    p->SetInlineBytes(inode.GetInlineBytes());
    // The record holds less than the size says (its attribute is damaged or
    // gone): what it holds is given back, marked.
    if (inode.GetInlineBytes().size() < size) p->AddRecoveryMarks(kRecoveryMarkSizeDamaged);
  } else {
    if (inode.IsSparse()) attributes |= 0x200;
    std::unique_ptr<CExt2DataRunList> runs = BuildDataRunList(inode);
    // Where the map could not be read, the bytes it maps are the file's, at
    // no known place; where it ends before the size, the rest is not held.
    p->SetUnplacedBytes(runs->unplacedBytes);
    if (runs->cut) p->AddRecoveryMarks(kRecoveryMarkSizeDamaged);
    if (m_completePartition)
      MarkBlocksUsed(*runs, inode.GetFileSystem() ? inode.GetFileSystem()->GetSuperBlock().GetClusterRatio() : 1);
    // A deleted file's blocks in use now belong to a live file; where the
    // use of one cannot be told, what they hold is a guess.
    if (inode.IsDeleted() && m_bitmap) {
      const int use = m_bitmap->RunsInUse(*runs);
      if (use != 0) p->AddRecoveryMarks(use > 0 ? kRecoveryMarkOverwritten : kRecoveryMarkClustersUnknown);
    }
    if (runs->GetRunCount() != 0) p->SetDataRunList(runs.release());
  }
  p->SetAttributes(attributes);
  p->SetInodeNumber(inode.GetInodeNumber());
  if (inode.IsDeleted()) p->SetDeleted(1);
  return p;
}

int CExt2QuickSearch::MakeInodeName(CFileNode* node, const std::string& name, uint32_t inode) {
  CExt2FileProperties* p = Ext2Properties(node);
  if (!p || p->GetInodeNumber() == 0) return -1;
  if (!name.empty()) {
    p->SetName(name.c_str());
    return 0;
  }
  if (!(p->GetAttributes() & kFileAttributeDirectory) && p->GetFileSize() <= 0) return -3;
  char text[32];
  snprintf(text, sizeof text, "Inode_%" PRIx32, inode);
  p->SetName(text);
  return 0;
}

bool CExt2QuickSearch::IsSelfOrAncestor(uint32_t inode, int64_t parentId) const {
  int64_t id = parentId;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (id == static_cast<int64_t>(inode)) return true;
    if (id == kRootInode || id <= 0 || id > UINT32_MAX) return false;
    auto it = m_parents.find(static_cast<uint32_t>(id));
    if (it == m_parents.end()) return false;
    id = it->second;
  }
  return true;
}

bool CExt2QuickSearch::PlaceNode(CFileNode* node, uint32_t inode, int64_t parentId, const std::string& name) {
  node->SetId(inode);
  node->SetParentId(parentId);
  const CExt2FileProperties* p = Ext2Properties(node);
  const bool directory = p && (p->GetAttributes() & kFileAttributeDirectory);
  if ((directory && IsSelfOrAncestor(inode, parentId)) || MakeInodeName(node, name, inode) != 0 || !m_builder) {
    DestroyFileNode(node);
    return true;
  }
  int error = 0;
  const int taken = m_completePartition ? m_builder->AddPartitionNode(node, m_completePartition)
                                        : m_builder->AddNode(node, ETreeKind::Ext2, error);
  if (!taken) {
    // A refused node stays its caller's.
    m_buildStopped = true;
    DestroyFileNode(node);
    return false;
  }
  if (directory) m_parents[inode] = parentId;
  return true;
}

void CExt2QuickSearch::RecordSeenEntry(uint32_t inode, CExt2FileProperties* directory, int64_t directoryId) {
  directory->AddRef();
  auto [it, added] = m_seen.try_emplace(inode, SeenEntry{directory, directoryId});
  if (!added) {
    it->second.directory->Release();
    it->second = SeenEntry{directory, directoryId};
  }
}

void CExt2QuickSearch::AddInodeNode(const CExt2Inode& inode) {
  const uint32_t n = inode.GetInodeNumber();
  CFileNode* node = CreateFileNode();
  CExt2FileProperties* properties = CreateFileProperties(inode);
  node->SetProperties(properties);
  node->SetId(n);
  // The directory's walk below needs its properties whatever becomes of
  // the node.
  properties->AddRef();
  bool kept = true;
  auto seen = m_seen.find(n);
  if (seen != m_seen.end()) {
    const SeenEntry entry = seen->second;
    m_seen.erase(seen);
    const std::string name = entry.directory->GetChildName(n);
    entry.directory->Release();
    const bool cycle = inode.IsDirectory() && IsSelfOrAncestor(n, entry.directoryId);
    if (cycle) DestroyFileNode(node);
    kept = !cycle && PlaceNode(node, n, entry.directoryId, name);
  } else {
    auto [it, added] = m_unplaced.try_emplace(n, node);
    if (!added) {
      DestroyFileNode(it->second);
      it->second = node;
    }
  }
  if (kept && inode.IsDirectory()) WalkDirectory(inode, properties, n);
  properties->Release();
}

void CExt2QuickSearch::WalkDirectory(const CExt2Inode& directory, CExt2FileProperties* properties,
                                     int64_t directoryId) {
  if (!properties) return;
  for (CExt2DirEntryIterator it(&directory, 0, &m_names); !it.IsEnd() && !IsCancelled(); ++it) {
    try {
      uint32_t n = 0;
      std::string name;
      if (!it.GetEntryInode(n, name) || name == "." || name == ".." || n == 0) continue;
      if (n <= m_walked) {
        // Met already: placed here if it waits for a name; otherwise it was
        // not in use, or another entry placed it.
        auto waiting = m_unplaced.find(n);
        if (waiting == m_unplaced.end()) continue;
        CFileNode* node = waiting->second;
        m_unplaced.erase(waiting);
        PlaceNode(node, n, directoryId, name);
      } else if (!name.empty()) {
        properties->SetChildName(n, name);
        RecordSeenEntry(n, properties, directoryId);
      }
    } catch (const std::exception&) {
      // One unreadable entry is passed over.
    }
  }
}

void CExt2QuickSearch::AddOrphanInodes() {
  uint64_t step = 0;
  for (auto it = m_unplaced.begin(); it != m_unplaced.end();) {
    if (++step % kPollInterval == 0 && m_sink && !m_sink->ShouldContinue()) m_stopped = true;
    if (IsCancelled()) break;
    CFileNode* node = it->second;
    const uint32_t n = it->first;
    it = m_unplaced.erase(it);
    // Under the directory whose block still holds the deleted entry that
    // names it; else among the lost files.
    int64_t parent = CNodeTree::kLostFilesId;
    std::string name;
    if (const CExt2DeletedNames::Entry* entry = m_names.Find(n)) {
      name = entry->name;
      const CExt2FileProperties* p = Ext2Properties(node);
      const bool directory = p && (p->GetAttributes() & kFileAttributeDirectory);
      if (entry->directory != n && !(directory && IsSelfOrAncestor(n, entry->directory))) parent = entry->directory;
    }
    if (!PlaceNode(node, n, parent, name)) break;
  }
}

IQuickFileSystemSearchController* CreateExt2QuickSearch() {
  return CExt2QuickSearch::Create();
}

IFileProperties* CreateExt2FolderProperties(const char* name) {
  return MakeFolderProperties(CreateExt2FileProperties(), name);
}

void RegisterExt2FolderProperties() {
  RegisterExt2EngineRow();
  for (EFileSystemType type : {EFileSystemType::Ext2, EFileSystemType::Ext3})
    RegisterFolderProperties(type, CreateExt2FolderProperties);
}
