#include "fat/CFatCompleteSearchWorker.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <deque>
#include <string>

#include "fat/CFATDataRunList.h"
#include "fat/CFATDirEntry.h"
#include "fat/CFATFileProperties.h"
#include "fat/FatConfig.h"
#include "fat/FatCrossedClusters.h"
#include "fat/FatNodeIds.h"
#include "fat/IFATTable.h"
#include "include/ByteOrder.h"
#include "libs/runlog/RunLog.h"
#include "scan/CFileSystemNode.h"
#include "scan/CRawFileInfo.h"
#include "scan/IRawFileAnalyser.h"
#include "storage/IStorageDevice.h"
#include "storage/SafeAlloc.h"

namespace {

constexpr uint32_t kChainEnd = 0x0FFFFFF8;
constexpr uint32_t kLastData = 0x0FFFFFF7;
// A directory walk reads at most this many sectors at once (one cluster when
// clusters are larger).
constexpr uint64_t kRunSectors = 128;
// What IsKnownFileStart hands every analyser, zero-padded.
constexpr size_t kProbeBytes = 4096;
// Walks up the parent chain of a directory stop after this many steps.
constexpr int kMaxDepth = 4096;
// IsKnownFileStart reads this many bytes ahead at once: the deleted files of
// one directory mostly start close together.
constexpr uint64_t kProbeWindowBytes = 1u << 20;

// The clusters one chain walk has met: the first few in place (most files
// hold few clusters), a hash set beyond.
class VisitedClusters {
 public:
  explicit VisitedClusters(uint64_t first) { Insert(first); }
  VisitedClusters() = default;
  // False when the cluster was met already.
  bool Insert(uint64_t cluster) {
    if (m_set.empty()) {
      for (size_t i = 0; i < m_count; ++i)
        if (m_inline[i] == cluster) return false;
      if (m_count < kInline) {
        m_inline[m_count++] = cluster;
        return true;
      }
      m_set.insert(m_inline, m_inline + m_count);
    }
    return m_set.insert(cluster).second;
  }

 private:
  static constexpr size_t kInline = 16;
  uint64_t m_inline[kInline] = {};
  size_t m_count = 0;
  std::unordered_set<uint64_t> m_set;
};

CFATFileProperties* FatProps(const CFileNode* node) {
  return node ? dynamic_cast<CFATFileProperties*>(node->GetProperties()) : nullptr;
}

int64_t CalendarSeconds(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / 10000000u);
}

bool SameNameIgnoringCase(const char* a, const char* b) {
  if (!a || !b) return a == b;
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

const char* TypeName(int fatType) {
  switch (fatType) {
    case 0:
      return "FAT12";
    case 1:
      return "FAT16";
    case 2:
      return "FAT32";
    default:
      return "UNKNOWN";
  }
}

EFileSystemType TypeOf(int fatType) {
  switch (fatType) {
    case 0:
      return EFileSystemType::FAT12;
    case 1:
      return EFileSystemType::FAT16;
    case 2:
      return EFileSystemType::FAT32;
    default:
      return EFileSystemType::Unknown;
  }
}

}  // namespace

CFatCompleteSearchWorker::CFatCompleteSearchWorker(IStorageDevice* device, IFATTable* fat,
                                                   const FatRebuildGeometry& geometry)
    : m_device(device), m_fat(fat), m_geo(geometry) {
  m_sectorSize =
      device != nullptr && device->GetSectorSize() > 0 ? static_cast<uint32_t>(device->GetSectorSize()) : 512u;
  if (m_geo.sectorsPerCluster == 0) m_geo.sectorsPerCluster = 1;
  const uint64_t end = m_geo.partitionStart + m_geo.partitionSize;
  m_dataSectors = end > m_geo.dataStart ? end - m_geo.dataStart : 0;
  const uint64_t clusters = m_dataSectors / m_geo.sectorsPerCluster;
  // FAT32 cluster numbers have 28 bits.
  m_clusterEnd = std::min<uint64_t>(clusters + 2, kLastData);
  m_bytesPerCluster = static_cast<uint64_t>(m_sectorSize) * m_geo.sectorsPerCluster;
  m_used.assign(static_cast<size_t>(std::min<uint64_t>(clusters + 3, uint64_t(kLastData))), false);
  if (m_geo.fatType == 2) m_revise = ReadReviseSetting();
}

CFatCompleteSearchWorker::~CFatCompleteSearchWorker() {
  for (CFileNode* n : m_nodes)
    if (!m_dropped.Contains(n)) DeleteFileNode(n);
  for (CFileNode* n : m_retired) DeleteFileNode(n);
}

void CFatCompleteSearchWorker::SetRawAnalysers(std::vector<std::unique_ptr<IRawFileAnalyser>> analysers) {
  m_analysers = std::move(analysers);
}

std::vector<CFileNode*> CFatCompleteSearchWorker::TakeNodes() {
  std::vector<CFileNode*> out;
  out.reserve(m_nodes.size());
  for (CFileNode* n : m_nodes)
    if (!m_dropped.Contains(n)) out.push_back(n);
  m_nodes.clear();
  m_dropped = NodeSet();
  m_dirMap.clear();
  m_root = nullptr;
  m_lostFiles = nullptr;
  return out;
}

bool CFatCompleteSearchWorker::IsClusterStart(uint64_t sector) const {
  return sector >= m_geo.dataStart && (sector - m_geo.dataStart) % m_geo.sectorsPerCluster == 0;
}

uint64_t CFatCompleteSearchWorker::SectorToCluster(uint64_t sector) const {
  return sector < m_geo.dataStart ? 0 : (sector - m_geo.dataStart) / m_geo.sectorsPerCluster + 2;
}

uint64_t CFatCompleteSearchWorker::ClusterToSector(uint64_t cluster) const {
  return m_geo.dataStart + (cluster - 2) * m_geo.sectorsPerCluster;
}

uint32_t CFatCompleteSearchWorker::NextCluster(uint64_t cluster) const {
  if (m_fat == nullptr || !InData(cluster)) return 0;
  return m_fat->GetEntry(static_cast<uint32_t>(cluster));
}

bool CFatCompleteSearchWorker::ReadSectors(uint8_t* buffer, uint64_t sector, uint64_t count) {
  if (m_device == nullptr || count == 0) return false;
  const uint64_t end = m_geo.partitionStart + m_geo.partitionSize;
  if (sector < m_geo.partitionStart || sector > end || count > end - sector) return false;
  return m_device->ReadSectors(buffer, sector, count) != 0;
}

CFileNode* CFatCompleteSearchWorker::NewNode(CFATFileProperties* props, int64_t id, int64_t parentId) {
  CFileNode* node = CreateFileNode();
  node->SetProperties(props);
  node->SetId(id);
  node->SetParentId(parentId);
  m_nodes.push_back(node);
  return node;
}

void CFatCompleteSearchWorker::DropNode(CFileNode* node) {
  if (node->GetParent() != nullptr) node->GetParent()->RemoveChild(node);
  m_dropped.Insert(node);
  m_retired.push_back(node);
}

CFileNode* CFatCompleteSearchWorker::MakeFolder(const char* name, uint32_t firstCluster, uint32_t parentCluster,
                                                int64_t id, int64_t parentId) {
  CFATFileProperties* props = CreateFATFileProperties();
  props->SetName(name);
  props->SetAttributes(kFileAttributeDirectory);
  props->SetDeleted(kMadeUp);
  props->SetFirstCluster(firstCluster);
  props->SetParentCluster(parentCluster);
  return NewNode(props, id, parentId);
}

CFileNode* CFatCompleteSearchWorker::MakeNumberedFolder(uint32_t firstCluster, uint32_t parentCluster,
                                                        uint64_t sector) {
  const std::string name = "DIR" + std::to_string(m_folderCounter++);
  return MakeFolder(name.c_str(), firstCluster, parentCluster, FatClusterFolderId(sector, m_sectorSize), kNoCluster);
}

CFileNode* CFatCompleteSearchWorker::LostFiles() {
  if (m_lostFiles == nullptr) {
    m_lostFiles = MakeFolder("Other lost files", kNoCluster, kNoCluster, kLostFilesId, 0);
    m_root->AddChild(m_lostFiles);
  }
  return m_lostFiles;
}

bool CFatCompleteSearchWorker::DirectoryInRecycleBin(const CFileNode* dir) const {
  // A folder not linked yet is found through the clusters its ".." names.
  for (int depth = 0; dir != nullptr && depth < kMaxDepth; ++depth) {
    if (IsRecycleBinFolder(dir)) return true;
    if (dir->GetParent() != nullptr) {
      dir = dir->GetParent();
      continue;
    }
    const CFATFileProperties* p = FatProps(dir);
    if (p == nullptr || p->GetParentCluster() == kNoCluster) return false;
    auto it = m_dirMap.find(p->GetParentCluster());
    dir = it == m_dirMap.end() || it->second == dir ? nullptr : it->second;
  }
  return false;
}

int64_t CFatCompleteSearchWorker::RebuildDirectories(const uint8_t* bytes, size_t length, CFileNode* dir,
                                                     std::vector<CFileNode*>* dirs, std::vector<CFileNode*>* dirs2,
                                                     std::vector<CFileNode*>* files, bool stopAtInvalid, bool takeLive,
                                                     uint64_t firstByte) {
  CFATFileProperties* dirProps = FatProps(dir);
  if (bytes == nullptr || dir == nullptr || dirProps == nullptr) return -1;
  const bool dirDeleted = dirProps->IsDeleted() == kDeleted;
  const uint32_t dirCluster = dirProps->GetFirstCluster();
  const bool inRecycleBin = DirectoryInRecycleBin(dir);
  const size_t whole = length - length % CFATDirEntry::kSize;
  int64_t runStart = -1;
  int dotEntries = 0;

  for (size_t off = 0; off < whole; off += CFATDirEntry::kSize) {
    const CFATDirEntry entry(bytes + off);
    if (!entry.IsValid(0)) {
      runStart = -1;
      if (stopAtInvalid) return static_cast<int64_t>(length);
      continue;
    }
    if (entry.IsLongNameEntry()) {
      if (runStart < 0) runStart = static_cast<int64_t>(off);
      continue;
    }
    if (entry.IsVolumeLabel()) {
      runStart = -1;
      if (!stopAtInvalid && m_root != nullptr) {
        std::string label;
        entry.GetShortName(label, 1);
        m_root->SetName(label.c_str());
      }
      continue;
    }
    // Only "." and ".." start an 8.3 name with a dot; long names such as
    // ".git" are ordinary entries.
    if (bytes[off] == '.') {
      runStart = -1;
      if (++dotEntries > 2) return -1;
      continue;
    }
    if (!takeLive && !dirDeleted && !entry.IsDeleted() && !entry.IsDirectory()) {
      runStart = -1;
      continue;
    }
    uint64_t cluster = entry.GetFirstCluster();
    if (m_geo.fatType != 2) cluster &= 0xFFFF;
    if (cluster > 2 && (cluster - 2) * m_geo.sectorsPerCluster >= m_dataSectors) {
      runStart = -1;
      if (stopAtInvalid) return static_cast<int64_t>(length);
      continue;
    }
    if (cluster >= 2 && cluster == dirCluster) {
      runStart = -1;
      continue;
    }
    const size_t from = runStart >= 0 ? static_cast<size_t>(runStart) : off;
    runStart = -1;
    CFATFileProperties* props = CreateFATFilePropertiesFromEntries(bytes + from, off + CFATDirEntry::kSize - from);
    if (props == nullptr) continue;
    if (dirDeleted) {
      // Everything in a deleted folder is deleted; an entry that is live
      // itself keeps its chain when only the folder's entry was deleted.
      if (!entry.IsDeleted() && !entry.IsDirectory()) m_liveEntries.Insert(props);
      props->SetDeleted(kDeleted);
    }
    props->SetParentCluster(dirCluster);
    props->SetFirstCluster(static_cast<uint32_t>(cluster));
    CFileNode* node = NewNode(props, FatEntryNodeId(firstByte + off), dir->GetId());

    if (entry.IsDirectory()) {
      DebugTrace("Find directory: %s at cluster :%" PRIx64 ", parent :%x", props->GetName(), cluster, dirCluster);
      auto it = cluster >= 2 ? m_dirMap.find(cluster) : m_dirMap.end();
      if (it != m_dirMap.end()) {
        CFileNode* existing = it->second;
        CFATFileProperties* old = FatProps(existing);
        // An entry naming this directory or one above it would close a loop.
        bool above = false;
        for (CFileNode* up = dir; up != nullptr && !above; up = up->GetParent()) above = up == existing;
        if (above || (old != nullptr && CompareDirectoryCandidates(*old, *props) >= 0)) {
          DebugTrace("Discard a directory named %s, cur:%" PRIx64 ", parent:%x", props->GetName(), cluster, dirCluster);
          DropNode(node);
          continue;
        }
        if (stopAtInvalid) {
          // The existing folder stays where it is and takes the new entry,
          // and with it the entry's id.
          props->SetParentCluster(old != nullptr ? old->GetParentCluster() : dirCluster);
          props->AddRef();
          existing->SetProperties(props);
          existing->SetId(node->GetId());
          DropNode(node);
          continue;
        }
        if (existing->GetParent() != nullptr) existing->GetParent()->RemoveChild(existing);
        while (CFileNode* child = existing->GetFirstChild()) {
          existing->RemoveChild(child);
          node->AddChild(child);
        }
        if (existing == m_lostFiles) m_lostFiles = nullptr;
        it->second = node;
        DropNode(existing);
      } else if (cluster >= 2) {
        m_dirMap.emplace(cluster, node);
      }
      if (dirs) dirs->push_back(node);
      if (dirs2) dirs2->push_back(node);
    } else {
      DebugTrace("Found a File %s!", props->GetName());
      if (props->GetFileSize() > 0) {
        uint32_t marks = 0;
        IDataRunList* runs =
            BuildFileDataRuns(cluster, static_cast<uint64_t>(props->GetFileSize()), props->IsDeleted() != 0, &marks);
        if (runs == nullptr) {
          DebugTrace("Failed build Datarun list!");
          DropNode(node);
          continue;
        }
        props->SetDataRunList(runs);
        props->AddRecoveryMarks(marks);
      }
      if (files) files->push_back(node);
    }
    dir->AddChild(node);
    if (inRecycleBin) {
      if (CFileNode* partner = MatchRecyclePair(m_recyclePending, node)) {
        const bool nodeIsInfo = IsRecycleInfoFile(node);
        CFileNode* data = nodeIsInfo ? partner : node;
        CFileNode* info = nodeIsInfo ? node : partner;
        RestoreRecycledName(m_device, data, info, m_geo.dataStart, m_geo.sectorsPerCluster);
      }
    }
  }
  if (runStart < 0) return static_cast<int64_t>(length);
  ReleaseTrace("Unporcessed long file name directory entry at %" PRId64, runStart);
  return runStart;
}

int CFatCompleteSearchWorker::CompareDirectoryCandidates(const CFATFileProperties& a, const CFATFileProperties& b) {
  const uint8_t da = a.IsDeleted();
  const uint8_t db = b.IsDeleted();
  const bool aMadeUp = (da & 8) != 0;
  const bool bMadeUp = (db & 8) != 0;
  if (aMadeUp) return bMadeUp ? 0 : -1;
  if (da != 0) {
    if (bMadeUp) return 1;
    if (db == 0) return -1;
    const int64_t ta = CalendarSeconds(a.GetModificationTime());
    const int64_t tb = CalendarSeconds(b.GetModificationTime());
    if (ta != tb) return ta < tb ? -1 : 1;
    return SameNameIgnoringCase(a.GetName(), b.GetName()) ? 0 : -1;
  }
  if (db != 0) return 1;
  ReleaseTrace(
      "Some thing must be wrong! \t\t\t\t\t\t\tWe found two undeleted directory got the same first cluster "
      "number!");
  return 0;
}

bool CFatCompleteSearchWorker::ProcessPendingBuffers(CFileNode* dir, uint64_t cluster, std::vector<CFileNode*>& queue,
                                                     bool isRoot, bool takeLive) {
  const uint64_t spc = m_geo.sectorsPerCluster;
  const uint64_t maxRun = std::max<uint64_t>(1, kRunSectors / spc);
  const size_t carryRoom = (kMaxCarry + m_sectorSize) / m_sectorSize * m_sectorSize;
  std::vector<uint8_t> buffer(static_cast<size_t>(maxRun * spc * m_sectorSize) + carryRoom);
  const uint64_t first = cluster;
  size_t carry = 0;
  bool walked = false;
  CFATFileProperties* dirProps = FatProps(dir);

  while (cluster != 0 && cluster < kChainEnd) {
    if (!InData(cluster)) break;
    if (m_visited.count(cluster)) {
      if (!walked) return false;
      break;
    }
    // The clusters that follow each other in the FAT, up to kRunSectors.
    uint64_t length = 1;
    uint64_t cur = cluster;
    uint64_t next = NextCluster(cur);
    while (next == cur + 1 && length < maxRun && InData(next) && !m_visited.count(next)) {
      cur = next;
      ++length;
      next = NextCluster(cur);
    }
    uint8_t* at = buffer.data() + carry;
    if (!ReadSectors(at, ClusterToSector(cluster), length * spc)) {
      if (!walked) return false;
      break;
    }
    for (uint64_t c = cluster; c < cluster + length; ++c) m_visited.insert(c);
    const size_t bytes = carry + static_cast<size_t>(length * spc * m_sectorSize);
    if (cluster == first) {
      const CFATDirEntry dot(buffer.data());
      const CFATDirEntry dotDot(buffer.data() + CFATDirEntry::kSize);
      if (IsDotEntry(dot) == isRoot || IsDotDotEntry(dotDot) == isRoot) return false;
    }
    std::vector<CFileNode*> dirs;
    std::vector<CFileNode*> files;
    // The carried entries are long-name parts: every short entry lies in
    // the clusters just read.
    const uint64_t firstByte = ClusterToSector(cluster) * m_sectorSize - carry;
    const int64_t used =
        RebuildDirectories(buffer.data(), bytes, dir, &dirs, nullptr, &files, false, takeLive, firstByte);
    if (used < 0) return walked;
    walked = true;
    const size_t left = bytes - static_cast<size_t>(used);
    if (left >= 1 && left <= kMaxCarry) {
      ReleaseTrace("Found unproessed buffer, lengh:%zu bytes", left);
      std::memmove(buffer.data(), buffer.data() + used, left);
      carry = left;
    } else {
      carry = 0;
    }
    if (m_revise) {
      for (CFileNode* d : dirs) {
        const CFATFileProperties* p = FatProps(d);
        if (p != nullptr && p->IsDeleted() == 0) queue.push_back(d);
      }
      if (m_geo.fatType == 2 && dirProps != nullptr && dirProps->GetFirstCluster() < 0x10000)
        ReviseDeletedFiles(dir, files);
    }
    cluster = next;
  }
  return walked;
}

void CFatCompleteSearchWorker::ReviseDeletedFiles(CFileNode* dir, const std::vector<CFileNode*>& files) {
  // The directory's children in directory order (AddChild puts each first).
  std::vector<CFileNode*> children;
  for (CFileNode* c = dir->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) children.push_back(c);
  std::reverse(children.begin(), children.end());
  for (CFileNode* file : files) {
    CFATFileProperties* props = FatProps(file);
    if (props == nullptr || props->IsDeleted() == 0 || props->GetFirstCluster() >= 0x10000) continue;
    // A live entry kept the high word of its cluster.
    if (m_liveEntries.Contains(props)) continue;
    if (IsKnownFileStart(props->GetFirstCluster())) continue;
    std::vector<FatSiblingInfo> siblings;
    size_t order = 0;
    for (CFileNode* c : children) {
      if (c == file) {
        order = siblings.size();
        continue;
      }
      const CFATFileProperties* p = FatProps(c);
      if (p == nullptr || (p->IsDeleted() & 8) != 0) continue;
      FatSiblingInfo s;
      s.firstCluster = p->GetFirstCluster();
      s.size = static_cast<uint64_t>(std::max<int64_t>(0, p->GetFileSize()));
      s.creationSeconds = CalendarSeconds(p->GetCreationTime());
      s.deleted = p->IsDeleted() != 0;
      s.directory = (p->GetAttributes() & kFileAttributeDirectory) != 0;
      siblings.push_back(s);
    }
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(0, props->GetFileSize()));
    const uint64_t guess = GuessClusterHighWord(siblings, size, props->GetFirstCluster(),
                                                CalendarSeconds(props->GetCreationTime()), order, m_bytesPerCluster);
    if (guess == props->GetFirstCluster() || !InData(guess) || size == 0) continue;
    IDataRunList* runs = BuildFileDataRuns(guess, size, true);
    if (runs == nullptr) continue;
    props->SetFirstCluster(static_cast<uint32_t>(guess));
    props->SetDataRunList(runs);
  }
}

uint64_t CFatCompleteSearchWorker::GuessClusterHighWord(const std::vector<FatSiblingInfo>& siblings, uint64_t size,
                                                        uint64_t firstCluster, int64_t creationSeconds, size_t order,
                                                        uint64_t bytesPerCluster) {
  if (firstCluster >= 0x10000) return firstCluster;
  const uint64_t low = firstCluster & 0xFFFF;
  if (bytesPerCluster == 0) return low;
  auto dataEnd = [bytesPerCluster](const FatSiblingInfo& s) {
    return s.firstCluster + (s.size + bytesPerCluster - 1) / bytesPerCluster;
  };
  auto distance = [creationSeconds](const FatSiblingInfo& s) {
    const int64_t d = s.creationSeconds - creationSeconds;
    return static_cast<uint64_t>(d < 0 ? -d : d);
  };
  // Siblings are ranked by (time, directory order); the file sits at
  // (creationSeconds, order) between them.
  auto before = [&](size_t i) {
    const FatSiblingInfo& s = siblings[i];
    return s.creationSeconds < creationSeconds || (s.creationSeconds == creationSeconds && i < order);
  };
  // Nearer in time first, then nearer in directory order, then earlier.
  auto nearer = [&](size_t i, size_t j) {
    const uint64_t di = distance(siblings[i]), dj = distance(siblings[j]);
    if (di != dj) return di < dj;
    const size_t oi = i < order ? order - i : i + 1 - order;
    const size_t oj = j < order ? order - j : j + 1 - order;
    if (oi != oj) return oi < oj;
    return i < j;
  };
  constexpr size_t kNone = SIZE_MAX;
  size_t nearestDeleted = kNone, earlier = kNone, later = kNone, highest = kNone;
  for (size_t i = 0; i < siblings.size(); ++i) {
    const FatSiblingInfo& s = siblings[i];
    if (s.size / 10 > 0x19000000u) continue;
    if (s.deleted) {
      if (nearestDeleted == kNone || nearer(i, nearestDeleted)) nearestDeleted = i;
      continue;
    }
    if (before(i)) {
      if (earlier == kNone || nearer(i, earlier)) earlier = i;
    } else if (later == kNone || nearer(i, later)) {
      later = i;
    }
    if (highest == kNone || s.firstCluster > siblings[highest].firstCluster) highest = i;
  }
  if (nearestDeleted != kNone && siblings[nearestDeleted].firstCluster > 0x10000 && size > 0)
    return (dataEnd(siblings[nearestDeleted]) & ~uint64_t(0xFFFF)) | low;

  const uint64_t limit = highest == kNone              ? 0
                         : siblings[highest].directory ? siblings[highest].firstCluster
                                                       : dataEnd(siblings[highest]);
  const uint64_t highEarlier = earlier == kNone ? 0 : siblings[earlier].firstCluster >> 16;
  const uint64_t highLater = later == kNone ? 0 : siblings[later].firstCluster >> 16;
  const uint64_t dEarlier = earlier == kNone ? UINT64_MAX : distance(siblings[earlier]);
  const uint64_t dLater = later == kNone ? UINT64_MAX : distance(siblings[later]);
  const bool earlierAsNear = dEarlier <= dLater;
  auto fits = [&](uint64_t high) { return ((high << 16) | low) <= limit && limit > 0xFFFF; };

  if (highEarlier != 0 && highLater != 0) return ((earlierAsNear ? highEarlier : highLater) << 16) | low;
  if (highEarlier != 0) return earlierAsNear || fits(highEarlier) ? (highEarlier << 16) | low : low;
  if (highLater != 0) {
    bool use = fits(highLater);
    if (use && earlier != kNone && earlierAsNear) use = dataEnd(siblings[earlier]) > 0x10000;
    return use ? (highLater << 16) | low : low;
  }
  if (earlier != kNone && later == kNone && dataEnd(siblings[earlier]) > 0x10000) return low + 0x10000;
  return low;
}

void CFatCompleteSearchWorker::RebuildRoot() {
  if (!m_geo.rebuildRoot || m_root == nullptr) return;
  if (m_geo.fatType == 2) {
    std::vector<CFileNode*> queue;
    ProcessPendingBuffers(m_root, m_geo.rootCluster, queue, true, true);
    return;
  }
  // A fixed root holds at most 65535 entries.
  const uint64_t maxSectors = (65535u * CFATDirEntry::kSize + m_sectorSize - 1) / m_sectorSize;
  const uint64_t sectors = std::min<uint64_t>(m_geo.rootDirSectors, maxSectors);
  if (sectors == 0) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(sectors * m_sectorSize));
  if (!ReadSectors(buffer.data(), m_geo.rootStart, sectors)) return;
  RebuildDirectories(buffer.data(), buffer.size(), m_root, nullptr, nullptr, nullptr, false, true,
                     m_geo.rootStart * m_sectorSize);
}

IDataRunList* CFatCompleteSearchWorker::BuildFileDataRuns(uint64_t firstCluster, uint64_t size, bool deletedFile,
                                                          uint32_t* marks) {
  if (marks) *marks = 0;
  if (firstCluster < 2 || !InData(firstCluster) || m_bytesPerCluster == 0) return nullptr;
  if (deletedFile) {
    // For now the clusters from the first one on; ResolveDeletedFiles gives
    // the file its runs once every live file is known.
    const uint64_t needed = std::max<uint64_t>(1, (size + m_bytesPerCluster - 1) / m_bytesPerCluster);
    auto* list = new CFATDataRunList;
    list->AppendMerged(DataRun{firstCluster - 2, std::min(needed, m_clusterEnd - firstCluster)});
    return list;
  }
  CFATDataRunList* list = ChainRuns(firstCluster, size, marks);
  for (const DataRun& r : list->Runs())
    for (uint64_t i = r.start; i < r.start + r.length && i < m_used.size(); ++i) m_used[static_cast<size_t>(i)] = true;
  return list;
}

CFATDataRunList* CFatCompleteSearchWorker::ChainRuns(uint64_t firstCluster, uint64_t size, uint32_t* marks) const {
  const uint64_t needed = std::max<uint64_t>(1, (size + m_bytesPerCluster - 1) / m_bytesPerCluster);
  auto* list = new CFATDataRunList;
  const bool fatKnown = m_fat != nullptr && m_fat->IsLoaded();
  VisitedClusters seen(firstCluster);
  DataRun run{firstCluster - 2, 1};
  uint64_t taken = 1, cur = firstCluster;
  bool broken = false;
  while (taken < needed) {
    if (!fatKnown) {
      broken = true;
      break;
    }
    const uint64_t next = m_fat->GetEntry(static_cast<uint32_t>(cur));
    // The chain ends before the size does: the file holds no more.
    if (next >= kChainEnd) break;
    if (next < 2 || next >= kLastData || !InData(next) || !seen.Insert(next)) {
      broken = true;
      break;
    }
    if (next == cur + 1) {
      ++run.length;
    } else {
      list->AppendMerged(run);
      run = DataRun{next - 2, 1};
    }
    ++taken;
    cur = next;
  }
  if (broken) {
    // Past the break the clusters that follow, as if the rest were
    // contiguous: a guess, and said so.
    DebugTrace("The chain from cluster %" PRIu64 " breaks off after %" PRIu64 " of %" PRIu64 " clusters", firstCluster,
               taken, needed);
    run.length += std::min(needed - taken, m_clusterEnd - (cur + 1));
    if (marks) *marks |= kRecoveryMarkClustersUnknown;
  }
  list->AppendMerged(run);
  return list;
}

IDataRunList* CFatCompleteSearchWorker::BuildOwnChainRuns(uint64_t firstCluster, uint64_t size, uint32_t* marks) {
  if (marks) *marks = 0;
  if (firstCluster < 2 || !InData(firstCluster) || m_bytesPerCluster == 0 || m_fat == nullptr || !m_fat->IsLoaded())
    return nullptr;
  // A chain the FAT no longer holds, or one a live file took over, is no
  // evidence: the file is judged as a deleted one.
  const uint32_t head = m_fat->GetEntry(static_cast<uint32_t>(firstCluster));
  if (head == 0 || head == kLastData || IsUsedByLiveFile(firstCluster)) return nullptr;
  CFATDataRunList* list = ChainRuns(firstCluster, size, marks);
  // A cluster of the chain that a live file holds too: one of the two is
  // wrong.
  for (const DataRun& r : list->Runs())
    for (uint64_t i = r.start; i < r.start + r.length; ++i)
      if (IsUsedByLiveFile(i + 2)) {
        if (marks) *marks |= kRecoveryMarkClustersUnknown;
        return list;
      }
  return list;
}

bool CFatCompleteSearchWorker::IsUsedByLiveFile(uint64_t cluster) const {
  return cluster >= 2 && cluster - 2 < m_used.size() && m_used[static_cast<size_t>(cluster - 2)];
}

bool CFatCompleteSearchWorker::IsClusterAllocated(uint64_t cluster) const {
  if (!InData(cluster)) return true;
  if (IsUsedByLiveFile(cluster)) return true;
  return m_fat != nullptr && m_fat->IsLoaded() && m_fat->GetEntry(static_cast<uint32_t>(cluster)) != 0;
}

void CFatCompleteSearchWorker::IndexFreeClusters() {
  m_free.assign(static_cast<size_t>((m_clusterEnd + 63) / 64), 0);
  for (uint64_t c = 2; c < m_clusterEnd; ++c)
    if (!IsClusterAllocated(c)) m_free[static_cast<size_t>(c / 64)] |= uint64_t(1) << (c % 64);
  // A cluster whose entry no copy of the FAT read may be free: the deleted
  // files are placed as if it were, and those whose runs cross it marked.
  m_unknownEntries = m_fat != nullptr ? m_fat->UnknownEntries() : std::vector<std::pair<uint64_t, uint64_t>>();
  for (const auto& r : m_unknownEntries)
    for (uint64_t c = std::max<uint64_t>(r.first, 2); c < std::min(r.second, m_clusterEnd); ++c)
      if (!IsUsedByLiveFile(c)) m_free[static_cast<size_t>(c / 64)] |= uint64_t(1) << (c % 64);
  m_freeIndexed = true;
  // A part of the FAT that did not read answered "bad" for its clusters:
  // what is free there is not known.
  m_freeDoubtful = m_fat != nullptr && m_fat->HasReadFailure();
  if (m_freeDoubtful) ReleaseTrace("Part of the FAT did not read: the deleted files' clusters are a guess");
}

bool CFatCompleteSearchWorker::IsFreeNow(uint64_t cluster) const {
  return InData(cluster) && (m_free[static_cast<size_t>(cluster / 64)] >> (cluster % 64) & 1) != 0;
}

uint64_t CFatCompleteSearchWorker::NextOfKind(uint64_t cluster, bool free) const {
  // Whole words of the other kind are passed over at once.
  while (cluster < m_clusterEnd) {
    const uint64_t word = free ? m_free[static_cast<size_t>(cluster / 64)] : ~m_free[static_cast<size_t>(cluster / 64)];
    const uint64_t ahead = word >> (cluster % 64);
    if (ahead != 0) return std::min<uint64_t>(cluster + static_cast<uint64_t>(__builtin_ctzll(ahead)), m_clusterEnd);
    cluster = (cluster / 64 + 1) * 64;
  }
  return m_clusterEnd;
}

IDataRunList* CFatCompleteSearchWorker::BuildDeletedFileRuns(uint64_t firstCluster, uint64_t size, uint32_t* marks) {
  if (marks) *marks = 0;
  if (firstCluster < 2 || !InData(firstCluster) || m_bytesPerCluster == 0) return nullptr;
  if (!m_freeIndexed) IndexFreeClusters();
  const uint64_t needed = std::max<uint64_t>(1, (size + m_bytesPerCluster - 1) / m_bytesPerCluster);
  uint32_t earned = 0;
  // Without a FAT nothing tells which clusters are allocated past the live
  // files the walk met: beyond the first cluster the runs are a guess.
  if (needed > 1 && (m_fat == nullptr || !m_fat->IsLoaded())) earned |= kRecoveryMarkClustersUnknown;
  if (m_freeDoubtful) earned |= kRecoveryMarkClustersUnknown;
  auto* list = new CFATDataRunList;
  uint64_t taken = 0;
  if (!IsFreeNow(firstCluster)) {
    // Its first cluster belongs to a live file now: the clusters from there
    // on, for what they are worth.
    earned |= kRecoveryMarkOverwritten;
    taken = std::min(needed, m_clusterEnd - firstCluster);
    list->AppendMerged(DataRun{firstCluster - 2, taken});
  } else {
    // The free clusters from the first one on, passing over allocated ones.
    for (uint64_t from = firstCluster; taken < needed;) {
      from = NextOfKind(from, true);
      if (from >= m_clusterEnd) break;
      const uint64_t length = std::min(NextOfKind(from, false) - from, needed - taken);
      list->AppendMerged(DataRun{from - 2, length});
      taken += length;
      from += length;
    }
  }
  // The data area ended before the size was covered.
  if (taken < needed) earned |= kRecoveryMarkClustersUnknown;
  // Whether the clusters it spans are free now is not known where their
  // entries lay in a part of the FAT no copy read.
  if (!list->Runs().empty()) {
    const DataRun& last = list->Runs().back();
    const uint64_t end = last.start + last.length + 2;  // past its last cluster
    for (const auto& r : m_unknownEntries)
      if (r.first < end && firstCluster < r.second) earned |= kRecoveryMarkClustersUnknown;
  }
  if (marks) *marks = earned;
  return list;
}

void CFatCompleteSearchWorker::ResolveDeletedFiles() {
  m_freeIndexed = false;
  m_ownChainRuns = FlatSet<const CFATFileProperties*>();
  for (CFileNode* node : m_nodes) {
    if (m_dropped.Contains(node)) continue;
    CFATFileProperties* props = FatProps(node);
    if (props == nullptr || props->IsDeleted() == 0 || (props->GetAttributes() & kFileAttributeDirectory) != 0 ||
        props->GetFileSize() <= 0)
      continue;
    uint32_t marks = 0;
    const uint64_t size = static_cast<uint64_t>(props->GetFileSize());
    // A live entry in a deleted folder may still have its chain in the FAT.
    IDataRunList* runs = nullptr;
    if (m_liveEntries.Contains(props)) {
      runs = BuildOwnChainRuns(props->GetFirstCluster(), size, &marks);
      if (runs != nullptr) m_ownChainRuns.Insert(props);
    }
    if (runs == nullptr) runs = BuildDeletedFileRuns(props->GetFirstCluster(), size, &marks);
    if (runs == nullptr) continue;
    props->SetDataRunList(runs);
    props->AddRecoveryMarks(marks);
  }
  // The first clusters of the tree's files and folders against the
  // deleted files' runs.
  std::vector<FatClusterStart> starts;
  std::vector<CFileNode*> stack;
  if (m_root != nullptr) stack.push_back(m_root);
  NodeSet walked(m_nodes.size());
  while (!stack.empty()) {
    CFileNode* node = stack.back();
    stack.pop_back();
    if (!walked.Insert(node)) continue;
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
    CFATFileProperties* props = FatProps(node);
    if (node == m_root || props == nullptr || !InData(props->GetFirstCluster())) continue;
    FatClusterStart start = MakeFatClusterStart(props->GetFirstCluster(), props);
    // A file read through its own chain is taken as a live one is.
    if (m_ownChainRuns.Contains(props)) start.deleted = nullptr;
    starts.push_back(start);
  }
  if (const uint64_t crossed = MarkCrossedClusters(std::move(starts)))
    ReleaseTrace("%" PRIu64 " deleted files hold or start in clusters another file starts at", crossed);
}

void CFatCompleteSearchWorker::BuildLostClusters(CFileNode* lostFiles, const std::vector<FatDirectoryStart>& starts) {
  std::vector<uint8_t> buffer(static_cast<size_t>(m_geo.sectorsPerCluster) * m_sectorSize);
  const uint64_t end = m_geo.partitionStart + m_geo.partitionSize;
  for (const FatDirectoryStart& s : starts) {
    if (s.sector < m_geo.dataStart || s.sector >= end || s.dotCluster != -1 || !IsClusterStart(s.sector)) continue;
    const uint64_t cluster = SectorToCluster(s.sector);
    if (!InData(cluster) || m_visited.count(cluster)) continue;
    if (!ReadSectors(buffer.data(), s.sector, m_geo.sectorsPerCluster)) continue;
    m_visited.insert(cluster);
    // Text full of words that pass for 8.3 names fools the sector scan; the
    // whole cluster must read as directory entries.
    if (!LooksLikeLostDirectory(buffer.data(), buffer.size())) continue;
    ReleaseTrace("Build Lost Cluster %" PRIu64 " Sector %" PRId64, cluster, static_cast<int64_t>(s.sector));
    CFileNode* folder =
        MakeNumberedFolder(static_cast<uint32_t>(s.dotCluster), static_cast<uint32_t>(s.dotDotCluster), s.sector);
    lostFiles->AddChild(folder);
    RebuildDirectories(buffer.data(), buffer.size(), folder, nullptr, nullptr, nullptr, true, true,
                       s.sector * m_sectorSize);
    if (folder->GetFirstChild() == nullptr) DropNode(folder);
  }
}

bool CFatCompleteSearchWorker::LooksLikeLostDirectory(const uint8_t* bytes, size_t length) const {
  if (bytes == nullptr) return false;
  const size_t whole = length - length % CFATDirEntry::kSize;
  size_t named = 0;
  for (size_t off = 0; off < whole; off += CFATDirEntry::kSize) {
    const uint8_t* e = bytes + off;
    if (e[0] == 0) break;  // the end of the directory
    const CFATDirEntry entry(e);
    if (entry.IsLongNameEntry()) {
      // A sequence number of 1 to 20 (0x40 on the last part), or a deleted
      // part; the type byte and the cluster field are zero.
      const uint8_t order = e[0];
      if (order != 0xE5 && ((order & 0xA0) != 0 || (order & 0x1F) == 0 || (order & 0x1F) > 20)) return false;
      if (e[12] != 0 || ReadLE16(e + 26) != 0) return false;
      continue;
    }
    if (!entry.IsValid(1) || (e[11] & 0xC0) != 0 || (e[12] & ~0x18) != 0) return false;
    // Short names are stored in upper case (byte 12 says which part shows in
    // lower case).
    for (int i = e[0] == 0xE5 ? 1 : 0; i < 11; ++i)
      if (e[i] >= 'a' && e[i] <= 'z') return false;
    if (entry.IsVolumeLabel()) continue;
    uint64_t cluster = entry.GetFirstCluster();
    if (m_geo.fatType != 2) {
      if (ReadLE16(e + 20) != 0) return false;
      cluster &= 0xFFFF;
    }
    if (cluster == 1 || (cluster >= 2 && !InData(cluster))) return false;
    const uint64_t size = entry.GetFileSize();
    if (!entry.IsDirectory() && size > 0 &&
        (cluster < 2 || (size + m_bytesPerCluster - 1) / m_bytesPerCluster > m_clusterEnd - cluster))
      return false;
    ++named;
  }
  return named > 0;
}

bool CFatCompleteSearchWorker::IsKnownFileStart(uint64_t cluster) {
  if (cluster >= 65537) return true;
  if (!InData(cluster)) return false;
  m_probe.assign(std::max<size_t>(kProbeBytes, m_sectorSize), 0);
  const uint64_t sector = ClusterToSector(cluster);
  if (const uint8_t* ahead = ProbeWindow(sector))
    std::memcpy(m_probe.data(), ahead, m_sectorSize);
  else if (!ReadSectors(m_probe.data(), sector, 1))
    return false;
  auto matches = [this](IRawFileAnalyser* analyser) {
    CRawFileInfo scratch;
    try {
      return analyser && analyser->MatchHeader(m_probe.data(), &scratch);
    } catch (...) {
      // An analyser that throws did not match.
      return false;
    }
  };
  for (const auto& analyser : m_analysers)
    if (matches(analyser.get())) return true;
  for (IRawFileAnalyser* analyser : m_borrowedAnalysers)
    if (matches(analyser)) return true;
  return IsPEImage(m_probe.data(), m_sectorSize);
}

void CFatCompleteSearchWorker::FreeWindow::operator()(uint8_t* p) const {
  FreeBuffer(p);
}

const uint8_t* CFatCompleteSearchWorker::ProbeWindow(uint64_t sector) {
  auto inside = [sector](uint64_t first, uint64_t count) { return sector >= first && sector - first < count; };
  if (inside(m_windowFirst, m_windowSectors)) return m_window.get() + (sector - m_windowFirst) * m_sectorSize;
  // Inside a window that did not read: the sectors are read one by one.
  if (inside(m_failedFirst, m_failedSectors)) return nullptr;
  const uint64_t end = m_geo.partitionStart + m_geo.partitionSize;
  if (sector >= end) return nullptr;
  const uint64_t count = std::min<uint64_t>(std::max<uint64_t>(1, kProbeWindowBytes / m_sectorSize), end - sector);
  const size_t bytes = static_cast<size_t>(count * m_sectorSize);
  if (bytes > m_windowBytes) {
    m_window.reset(AllocBuffer(static_cast<uint32_t>(bytes)));
    m_windowBytes = bytes;
  }
  if (!ReadSectors(m_window.get(), sector, count)) {
    m_windowSectors = 0;
    m_failedFirst = sector;
    m_failedSectors = count;
    return nullptr;
  }
  m_windowFirst = sector;
  m_windowSectors = count;
  return m_window.get();
}

bool CFatCompleteSearchWorker::IsPEImage(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr || length < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  const uint64_t p = ReadLE32(bytes + 60);
  return p + 2 <= length && bytes[p] == 'P' && bytes[p + 1] == 'E';
}

void CFatCompleteSearchWorker::PlaceOrphans() {
  std::vector<CFileNode*> orphans;
  for (const auto& [cluster, node] : m_dirMap)
    if (node != m_root && node->GetParent() == nullptr) orphans.push_back(node);
  for (CFileNode* node : orphans) {
    const CFATFileProperties* p = FatProps(node);
    if (p == nullptr || p->GetParentCluster() == kNoCluster) continue;
    auto it = m_dirMap.find(p->GetParentCluster());
    CFileNode* parent = it != m_dirMap.end() ? it->second : nullptr;
    // A parent below the node itself would close a loop.
    for (CFileNode* up = parent; up != nullptr; up = up->GetParent())
      if (up == node) {
        parent = nullptr;
        break;
      }
    (parent != nullptr ? parent : LostFiles())->AddChild(node);
  }
}

void CFatCompleteSearchWorker::ReplaceTempDirectory(CFileNode* node) {
  std::vector<CFileNode*> madeUp, deletedEmpty;
  for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    const CFATFileProperties* p = FatProps(c);
    if (p == nullptr || (p->GetAttributes() & kFileAttributeDirectory) == 0 || c == m_lostFiles) continue;
    if (p->IsDeleted() == kMadeUp)
      madeUp.push_back(c);
    else if (p->IsDeleted() == kDeleted && c->GetFirstChild() == nullptr)
      deletedEmpty.push_back(c);
  }
  std::vector<bool> used(madeUp.size(), false);
  for (CFileNode* empty : deletedEmpty) {
    CFATFileProperties* p = FatProps(empty);
    for (size_t i = 0; i < madeUp.size(); ++i) {
      CFATFileProperties* q = FatProps(madeUp[i]);
      if (used[i] || q->GetFirstCluster() == kNoCluster || (q->GetFirstCluster() & 0xFFFF) != p->GetFirstCluster())
        continue;
      used[i] = true;
      ReleaseTrace("Replace a temp directory %s first clusternum %x with directory %s firstclusternum %x!",
                   q->GetName(), q->GetFirstCluster(), p->GetName(), p->GetFirstCluster());
      p->SetFirstCluster(q->GetFirstCluster());
      p->AddRef();
      q->AddRef();
      madeUp[i]->SetProperties(p);
      empty->SetProperties(q);
      // The folder takes the entry's id with its properties.
      madeUp[i]->SetId(empty->GetId());
      // The folder now named by the entry holds the contents; the empty
      // shell left with the made-up name goes.
      for (auto m = m_dirMap.begin(); m != m_dirMap.end(); ++m)
        if (m->second == empty) {
          m_dirMap.erase(m);
          break;
        }
      DropNode(empty);
      break;
    }
  }
}

CFileSystemNode* CFatCompleteSearchWorker::Run(const std::vector<FatDirectoryStart>& unsorted) {
  std::vector<FatDirectoryStart> starts(unsorted);
  std::stable_sort(starts.begin(), starts.end(),
                   [](const FatDirectoryStart& a, const FatDirectoryStart& b) { return a.sector < b.sector; });
  // A sector is read once (a saved search may name it twice): its entries
  // make one node each.
  starts.erase(std::unique(starts.begin(), starts.end(),
                           [](const FatDirectoryStart& a, const FatDirectoryStart& b) { return a.sector == b.sector; }),
               starts.end());

  m_root = CreateFileSystemNode();
  m_root->SetName(TypeName(m_geo.fatType));
  m_root->SetPartitionGeometry(m_geo.dataStart, static_cast<int>(m_geo.sectorsPerCluster));
  m_root->SetFileSystemType(TypeOf(m_geo.fatType));
  CFATFileProperties* rootProps = CreateFATFileProperties();
  rootProps->SetName(TypeName(m_geo.fatType));
  rootProps->SetAttributes(kFileAttributeDirectory);
  rootProps->SetFirstCluster(0);
  rootProps->SetParentCluster(kNoCluster);
  m_root->SetProperties(rootProps);
  // No entry names the root: its id is no byte offset.
  m_root->SetId(CFileNode::kNoId);
  m_nodes.push_back(m_root);
  RebuildRoot();
  m_dirMap[0] = m_root;

  const uint64_t end = m_geo.partitionStart + m_geo.partitionSize;
  uint64_t windowStart = m_geo.dataStart;
  if (m_geo.fatType != 2 && !m_geo.rebuildRoot) {
    const uint64_t back = 131072 / m_sectorSize;
    windowStart = m_geo.dataStart > back ? m_geo.dataStart - back : 0;
  }
  std::vector<uint8_t> sector(m_sectorSize);
  std::vector<CFileNode*> queue;
  for (const FatDirectoryStart& s : starts) {
    if (s.sector < windowStart || s.sector >= end) continue;
    if (s.sector < m_geo.dataStart) {
      if (ReadSectors(sector.data(), s.sector, 1))
        RebuildDirectories(sector.data(), sector.size(), m_root, nullptr, nullptr, nullptr, true, true,
                           s.sector * m_sectorSize);
      continue;
    }
    const uint64_t cluster = SectorToCluster(s.sector);
    if (s.dotCluster < 2 || static_cast<uint64_t>(s.dotCluster) != cluster || !IsClusterStart(s.sector)) continue;
    ReleaseTrace("Build Cluster %" PRIu64 " Sector %" PRId64, cluster, static_cast<int64_t>(s.sector));
    auto it = m_dirMap.find(cluster);
    const bool made = it == m_dirMap.end();
    CFileNode* node =
        made ? MakeNumberedFolder(static_cast<uint32_t>(cluster), static_cast<uint32_t>(s.dotDotCluster), s.sector)
             : it->second;
    if (made) m_dirMap.emplace(cluster, node);
    if (ProcessPendingBuffers(node, cluster, queue, false, true)) continue;
    const CFATFileProperties* p = FatProps(node);
    bool found = false;
    if (m_geo.fatType == 2 && p != nullptr && p->IsDeleted() == kDeleted) {
      // A deleted entry that lost the high word of its cluster.
      const uint64_t low = cluster & 0xFFFF;
      for (uint64_t i = 0; i < cluster / 65536 + 50 && !found; ++i) {
        const uint64_t candidate = i * 65536 + low;
        if (candidate == cluster || !InData(candidate)) continue;
        found = ProcessPendingBuffers(node, candidate, queue, false, true);
        if (found) {
          FatProps(node)->SetFirstCluster(static_cast<uint32_t>(candidate));
          m_dirMap.erase(cluster);
          m_dirMap.emplace(candidate, node);
        }
      }
    }
    if (!found && made && node->GetFirstChild() == nullptr) {
      m_dirMap.erase(cluster);
      DropNode(node);
    }
  }

  PlaceOrphans();
  BuildLostClusters(LostFiles(), starts);
  if (m_lostFiles != nullptr && m_lostFiles->GetFirstChild() == nullptr) {
    DropNode(m_lostFiles);
    m_lostFiles = nullptr;
  }

  std::deque<CFileNode*> pending{m_root};
  size_t done = 0;
  while (!pending.empty()) {
    CFileNode* node = pending.front();
    pending.pop_front();
    ReplaceTempDirectory(node);
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
      if (c->GetFirstChild() != nullptr) pending.push_back(c);
    if (++done > 5) m_progress = std::max(m_progress, static_cast<int>(done * 100 / (done + pending.size())));
  }
  ResolveDeletedFiles();
  m_progress = 100;
  return m_root;
}
