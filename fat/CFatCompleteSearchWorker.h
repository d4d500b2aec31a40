// Rebuilds the directory tree of one FAT partition, live and deleted, for the
// complete search: from the root directory when the boot sector is known and
// from every directory start the sector scan found. Each directory's cluster
// chain is followed through the FAT, its entries become CFileNodes with
// CFATFileProperties and data runs (clusters counted from cluster 2: run
// start = cluster - 2), duplicate directories are merged, orphans go under
// their parent's node or under "Other lost files", and directory clusters no
// chain reaches become numbered "DIR%d" folders there. A node's id is the
// place of its entry on the device, a folder no entry names the place of its
// first cluster (FatNodeIds.h), the root -1: ids never repeat within a tree.
//
// Live files hold what their chains hold: a size past the end of the chain
// is not stretched over the clusters that follow (the runs stop, and the
// listing marks the file size-damaged), and a chain that breaks off or that
// no FAT gives goes on as a guess marked clusters-unknown.
//
// Read-only: the device is only read. Every chain walk stops at a cluster it
// has visited or past the FAT's last cluster; the cluster arithmetic is
// 64-bit and checked against the data area of the partition.
//
// A file whose own entry is live in a deleted folder (only the folder's
// entry was deleted) is listed deleted, yet its chain may still stand in
// the FAT: when the FAT holds its first cluster and no live file does, its
// runs are its chain, as a live file's are (a chain that breaks off goes on
// as a marked guess); otherwise it is judged as the deleted files are.
//
// Deleted files: their chains are gone (a delete frees every FAT entry of the
// chain), so their clusters are taken from the first one on, passing over
// the clusters that are allocated now (set in the FAT, or held by a live
// file the walk met), until the size is covered: a file written into the
// holes between live files comes back whole. This is done once the whole
// tree is known (ResolveDeletedFiles). A deleted file whose first cluster is
// allocated now is marked overwritten; one whose clusters cannot be known
// past a point (the data area ends first, or no FAT tells what is allocated)
// is marked clusters-unknown, and so is one whose clusters hold another
// file's or folder's first cluster (and that other file, when it is
// deleted): the two cannot both be right. The runs of a deleted file are a
// best guess, never a promise.
//
// Ownership: the worker owns every node it makes until TakeNodes; the root
// Run returns stays valid as long as the worker (or, after TakeNodes, the
// caller) keeps the nodes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scan/FlatSet.h"
#include "scan/RecycleBinNames.h"

class CFATDataRunList;
class CFATFileProperties;
class CFileNode;
class CFileSystemNode;
class IDataRunList;
class IFATTable;
class IRawFileAnalyser;
class IStorageDevice;

// A directory cluster the sector scan met: its sector, and for a directory's
// first cluster the clusters its "." and ".." entries name (-1 for a cluster
// that is not a directory's first).
struct FatDirectoryStart {
  uint64_t sector = 0;
  int32_t dotCluster = -1;
  int32_t dotDotCluster = -1;
};

// Where the partition lies, in sectors of the device.
struct FatRebuildGeometry {
  int fatType = 2;  // 0 FAT12, 1 FAT16, 2 FAT32
  uint64_t partitionStart = 0;
  uint32_t sectorsPerCluster = 1;
  uint64_t rootStart = 0;       // FAT12/16: the fixed root directory
  uint32_t rootDirSectors = 0;  // FAT12/16: its length
  uint32_t rootCluster = 0;     // FAT32
  bool rebuildRoot = false;     // the boot sector is known: walk the root
  uint64_t dataStart = 0;       // the sector of cluster 2
  uint64_t partitionSize = 0;   // sectors
};

// What the high-word guess knows of one file or folder of the same directory.
struct FatSiblingInfo {
  uint64_t firstCluster = 0;
  uint64_t size = 0;
  int64_t creationSeconds = 0;  // calendar seconds
  bool deleted = false;
  bool directory = false;
};

class CFatCompleteSearchWorker {
 public:
  static constexpr uint8_t kDeleted = 1;
  static constexpr uint8_t kMadeUp = 9;  // deleted, plus 8: a folder the rebuild invents
  static constexpr uint32_t kNoCluster = 0xFFFFFFFFu;
  static constexpr int64_t kLostFilesId = -14;
  static constexpr size_t kMaxCarry = 1023;

  // The device and the FAT table are borrowed; the table may be null or
  // unloaded (every entry then reads 0).
  CFatCompleteSearchWorker(IStorageDevice* device, IFATTable* fat, const FatRebuildGeometry& geometry);
  ~CFatCompleteSearchWorker();
  CFatCompleteSearchWorker(const CFatCompleteSearchWorker&) = delete;
  CFatCompleteSearchWorker& operator=(const CFatCompleteSearchWorker&) = delete;

  // The analysers IsKnownFileStart offers a cluster's first sector to (the
  // full list of the RAW analyser registry); the worker owns them.
  void SetRawAnalysers(std::vector<std::unique_ptr<IRawFileAnalyser>> analysers);
  // The same with analysers the caller keeps (the registry's full list).
  void SetRawAnalysers(std::vector<IRawFileAnalyser*> borrowed) { m_borrowedAnalysers = std::move(borrowed); }
  // Config.dat's bRevise for FAT32 (read by the constructor), 0 otherwise.
  int GetRevise() const { return m_revise; }
  void SetRevise(int revise) { m_revise = revise; }

  // The whole rebuild over the directory starts (any order); the root node.
  CFileSystemNode* Run(const std::vector<FatDirectoryStart>& starts);
  // Every node made and kept; the caller owns them afterwards.
  std::vector<CFileNode*> TakeNodes();
  // One bit per cluster (index cluster - 2), set where a live file's runs lie.
  const std::vector<bool>& GetClusterUseBits() const { return m_used; }
  int GetProgress() const { return m_progress; }

  // Parses directory entries into nodes under `dir`: the bytes consumed, or
  // -1 when the bytes are not a directory. Directories found go to `dirs` and
  // `dirs2`, files to `files` (any may be null). `stopAtInvalid`: an invalid
  // entry ends the walk. `takeLive`: live files of live directories are kept.
  // `firstByte` is where `bytes` lie on the device: each node's id is the
  // byte offset of its short entry (FatNodeIds.h).
  int64_t RebuildDirectories(const uint8_t* bytes, size_t length, CFileNode* dir, std::vector<CFileNode*>* dirs,
                             std::vector<CFileNode*>* dirs2, std::vector<CFileNode*>* files, bool stopAtInvalid,
                             bool takeLive, uint64_t firstByte = 0);
  // Which of two directories with one first cluster stays: 0 or more keeps
  // the existing one (a), below 0 the new one (b) replaces it.
  static int CompareDirectoryCandidates(const CFATFileProperties& a, const CFATFileProperties& b);
  // Walks one directory's chain from `cluster` into `dir`; false when the
  // first cluster was visited already or does not hold a directory.
  bool ProcessPendingBuffers(CFileNode* dir, uint64_t cluster, std::vector<CFileNode*>& queue, bool isRoot,
                             bool takeLive);
  void RebuildRoot();

  // A new run list for a file, or null (no first cluster in the data area).
  // A live file's runs are its chain, cut where the size is reached: a
  // chain that ends (end-of-chain mark) first leaves the runs shorter than
  // the size. A chain that breaks off first (a free, bad or reserved entry,
  // a cluster outside the data area, a loop), or that no loaded FAT can give
  // past a first cluster that does not hold the size, goes on as a guess:
  // the clusters that follow, as far as the size or the data area reaches,
  // and `marks` (may be null) receives kRecoveryMarkClustersUnknown.
  // `deletedFile`: the clusters from the first one on, for the size, until
  // ResolveDeletedFiles gives the file its runs; nothing is marked.
  IDataRunList* BuildFileDataRuns(uint64_t firstCluster, uint64_t size, bool deletedFile, uint32_t* marks = nullptr);
  // The runs of a deleted file of `size` bytes from `firstCluster`: the
  // clusters not allocated now, from the first one on, as far as the size
  // or the data area reaches (with the first cluster allocated now, the
  // clusters from it on, for the size). Null for a first cluster outside
  // the data area. `marks` (may be null) receives the kRecoveryMark... bits
  // the runs earn: overwritten, clusters-unknown. What is allocated is
  // indexed at the first call after a tree was rebuilt (Run): a file the
  // walk meets later is not seen.
  IDataRunList* BuildDeletedFileRuns(uint64_t firstCluster, uint64_t size, uint32_t* marks);
  // Whether the cluster is allocated now: set in a loaded FAT, or part of a
  // live file's runs.
  bool IsClusterAllocated(uint64_t cluster) const;
  // The runs of a file whose own entry is live in a deleted folder, from
  // its chain in the FAT (cut at the size, a break going on as a guess
  // marked clusters-unknown, as for a live file); also marked so when a
  // live file holds one of its clusters. Null when no loaded FAT holds its
  // first cluster, or a live file does: it is then judged as deleted.
  IDataRunList* BuildOwnChainRuns(uint64_t firstCluster, uint64_t size, uint32_t* marks);
  // Gives every deleted file of the tree its runs and marks from what the
  // whole rebuild knows of the live files (Run calls it last). A deleted
  // file whose clusters hold the first cluster of another file or folder of
  // the tree (MarkCrossedClusters) is marked clusters-unknown.
  void ResolveDeletedFiles();
  // Whether the cluster's entries can be a directory's: every entry up to
  // the end marker is a plausible short entry (upper-case 8.3 name, known
  // attribute bits, a first cluster inside the data area and a size it can
  // hold) or a long-name part, and at least one names a file or folder.
  bool LooksLikeLostDirectory(const uint8_t* bytes, size_t length) const;
  // Directory clusters no chain reached, as "DIR%d" folders under
  // `lostFiles`; a cluster whose entries do not look like a directory's
  // (LooksLikeLostDirectory), or that gives no file or folder, makes none.
  void BuildLostClusters(CFileNode* lostFiles, const std::vector<FatDirectoryStart>& starts);
  // Whether a known file starts at the cluster: any cluster from 65537 on,
  // else an analyser's or the PE test's word on its first sector.
  bool IsKnownFileStart(uint64_t cluster);
  // "MZ" at 0 and "PE" where the 32-bit value at 60 points, inside `length`.
  static bool IsPEImage(const uint8_t* bytes, uint64_t length);
  // A cluster number with the low 16 bits of `firstCluster` and a high word
  // taken from the siblings; `order` is the file's place among them (ties in
  // time go by directory order). A pure function of its arguments.
  static uint64_t GuessClusterHighWord(const std::vector<FatSiblingInfo>& siblings, uint64_t size,
                                       uint64_t firstCluster, int64_t creationSeconds, size_t order,
                                       uint64_t bytesPerCluster);

  bool IsClusterStart(uint64_t sector) const;
  uint64_t SectorToCluster(uint64_t sector) const;
  uint64_t ClusterToSector(uint64_t cluster) const;
  // The first cluster past the partition's data area.
  uint64_t ClusterEnd() const { return m_clusterEnd; }

 private:
  bool InData(uint64_t cluster) const { return cluster >= 2 && cluster < m_clusterEnd; }
  bool IsUsedByLiveFile(uint64_t cluster) const;
  // A file's runs along its chain from `firstCluster` for `size` bytes: cut
  // at the size, shorter where an end mark comes first; a break (or no
  // loaded FAT) goes on with the clusters that follow, and `marks` (may be
  // null) receives kRecoveryMarkClustersUnknown.
  CFATDataRunList* ChainRuns(uint64_t firstCluster, uint64_t size, uint32_t* marks) const;
  uint32_t NextCluster(uint64_t cluster) const;
  CFileNode* NewNode(CFATFileProperties* props, int64_t id, int64_t parentId);
  // Unlinks and frees a node of the tree (its children must be gone).
  void DropNode(CFileNode* node);
  CFileNode* MakeFolder(const char* name, uint32_t firstCluster, uint32_t parentCluster, int64_t id, int64_t parentId);
  // A "DIR%d" folder for the directory cluster that starts at `sector`.
  CFileNode* MakeNumberedFolder(uint32_t firstCluster, uint32_t parentCluster, uint64_t sector);
  CFileNode* LostFiles();
  bool DirectoryInRecycleBin(const CFileNode* dir) const;
  // Guessed high words and new runs for the deleted files of a FAT32
  // directory whose cluster lies below 0x10000.
  void ReviseDeletedFiles(CFileNode* dir, const std::vector<CFileNode*>& files);
  void PlaceOrphans();
  void ReplaceTempDirectory(CFileNode* node);
  bool ReadSectors(uint8_t* buffer, uint64_t sector, uint64_t count);
  // The clusters not allocated now (IsClusterAllocated), for
  // BuildDeletedFileRuns.
  void IndexFreeClusters();
  bool IsFreeNow(uint64_t cluster) const;
  // The first cluster from `cluster` on that is free now (`free`) or
  // allocated (not `free`); ClusterEnd() when there is none.
  uint64_t NextOfKind(uint64_t cluster, bool free) const;
  // The sector's bytes from a window read ahead of IsKnownFileStart; null
  // when the window around it does not read.
  const uint8_t* ProbeWindow(uint64_t sector);

  IStorageDevice* m_device;
  IFATTable* m_fat;
  FatRebuildGeometry m_geo;
  uint32_t m_sectorSize;
  uint64_t m_dataSectors;  // from the data start to the partition end
  uint64_t m_clusterEnd;
  uint64_t m_bytesPerCluster;
  int m_revise = 0;
  int m_progress = 0;
  int m_folderCounter = 0;

  CFileSystemNode* m_root = nullptr;
  CFileNode* m_lostFiles = nullptr;
  std::map<uint64_t, CFileNode*> m_dirMap;
  std::unordered_set<uint64_t> m_visited;
  std::vector<bool> m_used;
  // One bit per cluster, set where it is free now (at most 32 MiB, for
  // 2^28 clusters), and whether it was indexed since the last change.
  std::vector<uint64_t> m_free;
  bool m_freeIndexed = false;
  // Part of the FAT did not read when the free runs were indexed.
  bool m_freeDoubtful = false;
  // The entries no copy of the FAT read (UnknownEntries), once indexed.
  std::vector<std::pair<uint64_t, uint64_t>> m_unknownEntries;
  // Files whose own entries are live in deleted folders, and those of them
  // that were given the runs of their own chains.
  FlatSet<const CFATFileProperties*> m_liveEntries;
  FlatSet<const CFATFileProperties*> m_ownChainRuns;
  // Every node made, in the order made; those dropped since are in
  // m_dropped (and m_retired).
  std::vector<CFileNode*> m_nodes;
  NodeSet m_dropped;
  // Nodes replaced while a recycle-bin pairing may still name them; freed
  // with the worker.
  std::vector<CFileNode*> m_retired;
  CRecyclePendingList m_recyclePending;
  std::vector<std::unique_ptr<IRawFileAnalyser>> m_analysers;
  std::vector<IRawFileAnalyser*> m_borrowedAnalysers;
  std::vector<uint8_t> m_probe;  // IsKnownFileStart's zero-padded sector
  struct FreeWindow {
    void operator()(uint8_t* p) const;
  };
  // Sectors read ahead for IsKnownFileStart, page-aligned so that direct
  // reads land in them without a bounce copy.
  std::unique_ptr<uint8_t[], FreeWindow> m_window;
  size_t m_windowBytes = 0;
  uint64_t m_windowFirst = 0;
  uint64_t m_windowSectors = 0;
  uint64_t m_failedFirst = 0;  // the last window that did not read
  uint64_t m_failedSectors = 0;
};
