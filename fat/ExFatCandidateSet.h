// Partition candidates of the exFAT complete search: guesses of where a
// volume's cluster heap starts and how large its clusters are, made from
// boot sectors found on the device (backed by the FAT starts found where
// such a volume keeps its FATs) and, for volumes whose boot region is gone,
// inferred from the directory groups the scan gathers: a root directory and
// its up-case table, a folder whose sub-directories lead to groups at the
// sectors a grid gives them, or a group's own cluster numbers. Each guess is
// checked against the groups, and the trees of the chosen ones rebuilt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "fat/CExFatPartition.h"
#include "fat/ExFatDirectoryGroup.h"

class CExFatDBR;
class CFileNode;
class IDirecotryTreeBuilder;
class IStorageDevice;

class CExFatPartitionEx : public CExFatPartition {
 public:
  enum Flag : uint32_t {
    kMainBoot = 0x80000000,
    kBackupBoot = 0x40000000,
    kFromRoot = 0x10000000,
    kFromSubdirectories = 0x08000000,
    kFromGeometry = 0x02000000,
    kFirstFat = 1,
    kSecondFat = 2,
    kBootFlags = kMainBoot | kBackupBoot,
  };
  using CExFatPartition::CExFatPartition;

  // Where its FAT cache opens (absolute sector and length), when a FAT is
  // known: the one its boot sector places, else one found before the heap
  // of a volume whose geometry was inferred. False when none is.
  bool FatLocation(uint64_t& start, uint32_t& sectors) const;
  // Where its boot sector places its first FAT, whether a FAT start was
  // found there or not. False without a boot sector.
  bool BootFatLocation(uint64_t& start, uint32_t& sectors) const;

  uint32_t flags = 0;
  uint32_t fatCount = 0;
  uint32_t fatLength = 0;
  uint64_t fatOffset = 0;
  uint32_t bootSectorBytes = 0;  // the volume's own sector, as its boot sector gives it
  std::set<ExFatDirectoryGroup*> groups;
  std::set<uint64_t> alignedSectors;
  std::set<uint64_t> otherSectors;
  std::map<uint64_t, int> groupWeights;
  uint32_t groupCount = 0;
  // A FAT found before the heap of an inferred volume (0 sectors: none).
  uint64_t inferredFatStart = 0;
  uint32_t inferredFatSectors = 0;
  // False when the cluster count its directories declare does not fit the
  // device after its heap: ranked after those that fit.
  bool fitsDevice = true;
  // The order of creation: the last key of the ranking, so that equal
  // candidates keep one order from run to run.
  uint64_t serial = 0;
};

// Boot part: 50 with both boot sectors, 45 with one, else 10; FAT part
// likewise from the two FAT flags. Stores the sum as the record's score and
// points, and the attached groups as its record matches (the evaluation
// weighs both).
int ScoreExFatCandidate(CExFatPartitionEx& candidate);

// The candidates of one search. Directory groups arrive in ascending sector
// order and wait; they are processed (offered to the candidates, or made
// into guesses) a while later, so that the groups of the sub-directories
// that follow them have arrived by then. Every guess is bounded: at most
// kGuessesPerGroup per group and per source, at most kMostCandidates in all
// (each drop noted on the tree builder), and every tree walk has a visited
// set and a depth limit.
class ExFatCandidateSet {
 public:
  static constexpr size_t kMostCandidates = 1024;
  static constexpr size_t kCandidatesKept = 512;
  // The backup boot region follows the main one 12 sectors on, whatever the
  // sector size.
  static constexpr uint64_t kBackupDistance = 12;
  // Groups wait until more than this many do, or until the scan is
  // kProcessDistance sectors past the end of the last one.
  static constexpr size_t kWaitingGroups = 2176;
  static constexpr uint64_t kProcessDistance = 0x2000000;
  // Candidates a group is offered to, at most.
  static constexpr size_t kCandidatesTried = 16;
  // Guesses one group may make from its root-directory entries or its own
  // geometry.
  static constexpr size_t kGuessesPerGroup = 16;
  // The deepest folder a tree walk follows.
  static constexpr int kMaxDepth = 256;
  // Weights: a sub-directory match below kLeastMatchWeight makes nothing.
  static constexpr int kLeastMatchWeight = 5;
  static constexpr int kScanMatchWeight = 7;
  static constexpr int kFinalMatchWeight = 3;

  static constexpr const char* kCandidateCapName = "exFAT partition candidates";
  static constexpr const char* kRootGuessCapName = "exFAT root-directory guesses";
  static constexpr const char* kGeometryCapName = "exFAT geometry guesses";
  // Up-case tables farther from a root group than the nearest 64.
  static constexpr const char* kUpcaseCapName = "exFAT up-case tables";
  // Tree walks, cluster checks and group visits: at most kWorkPerGroup steps
  // for one group's processing or matching, kWorkPerResolve for one choice
  // among the candidates. The checks refused past that are noted.
  static constexpr uint64_t kWorkPerGroup = 1 << 16;
  static constexpr uint64_t kWorkPerResolve = 1 << 24;
  static constexpr const char* kCheckCapName = "exFAT directory checks";
  // Sub-directory matches of one pair of groups past the 64 tree walks tried.
  static constexpr const char* kMatchWalkCapName = "exFAT sub-directory matches";

  void SetGeometry(uint32_t sectorSize, uint64_t deviceSectors);
  void SetTreeBuilder(IDirecotryTreeBuilder* builder) { m_builder = builder; }
  // `boot` is a boot sector that passed CExFatDBR::IsValid, found at `sector`.
  void AddExFatBootCandidate(uint64_t sector, const CExFatDBR& boot);
  void AddFatStart(uint64_t sector);
  void AddUpcaseSector(uint64_t sector) { m_upcaseSectors.insert(sector); }
  // A directory group handed out by the scan; it must outlive the set. Its
  // joined neighbours (previous, next) share their cluster-size bounds.
  void AddGroup(ExFatDirectoryGroup* group);
  // The scan has reached `sector`: processes one waiting group when many
  // wait or the scan is far past them.
  void Tick(uint64_t sector);
  // Processes every waiting group, chooses among the candidates and hands
  // out the chosen ones, scored, best first.
  void Finish(std::vector<std::unique_ptr<CExFatPartitionEx>>& out);

  const std::vector<std::unique_ptr<CExFatPartitionEx>>& Candidates() const { return m_candidates; }
  size_t WaitingGroups() const { return m_groups.size() - m_next; }
  // Drops the lowest-ranked candidates once there are too many; the drop is
  // noted on the tree builder.
  void Trim();

  // The weight of the folder tree below `group` on the cluster grid (heap,
  // sectors per cluster), 0 when the grid does not fit it or the weight is
  // below `minimum`: each level of sub-directories found as groups adds its
  // depth times their number. `found`, when given, receives the group and
  // every group found below it.
  int ValidateTree(ExFatDirectoryGroup* group, uint64_t heap, uint64_t sectorsPerCluster, int minimum,
                   std::vector<ExFatDirectoryGroup*>* found = nullptr) const;

  // The nodes of the partition's tree, made from the entry sets of its
  // groups: id = the first sector of the node's first cluster, parent id =
  // the id of the folder whose clusters hold its entry set (-1 for the root
  // directory), else the first sector of the group chain it was found in.
  // The children of a deleted folder are deleted. Recycled files ($R...)
  // take the names their information files ($I...) give. The partition's
  // FAT cache is used when open and its cluster map is marked.
  static void RebuildExFatTree(CExFatPartitionEx& partition, std::vector<CFileNode*>& out, IStorageDevice* device);

 private:
  CExFatPartitionEx* Find(uint64_t heap, uint64_t sectorsPerCluster) const;
  CExFatPartitionEx* Add(uint64_t volumeStart, uint64_t heap, const CExFatDBR& boot, uint32_t flags);
  // A candidate inferred from directories: the volume is taken to begin at
  // the heap; its length is `sectors` (clusters x cluster size) when that
  // fits the device after the heap, else the rest of the device.
  CExFatPartitionEx* AddInferred(uint64_t heap, uint64_t sectorsPerCluster, uint32_t rootCluster, uint64_t clusters,
                                 uint32_t flags);
  void Sort();
  void ProcessNext();
  void Process(ExFatDirectoryGroup* group, size_t position);
  // Offers the group to the listed candidates; true when one took it.
  bool Offer(ExFatDirectoryGroup* group);
  void Attach(CExFatPartitionEx& candidate, const std::vector<ExFatDirectoryGroup*>& groups, int weight);
  void CandidatesFromUpcase(ExFatDirectoryGroup* root);
  void CandidatesFromRoot(ExFatDirectoryGroup* root);
  // A guess from a root directory at `rootCluster`; false ends the sweep
  // (an existing candidate agreed with it).
  bool RootGuess(ExFatDirectoryGroup* root, int64_t heap, uint64_t sectorsPerCluster, uint32_t rootCluster,
                 std::vector<uint64_t>& made);
  void CandidatesFromSubdirectories(ExFatDirectoryGroup* a, ExFatDirectoryGroup* b, int minimum);
  void CandidatesFromGeometry(ExFatDirectoryGroup* group);
  // Matches `group` against the groups `before` and `after` positions away
  // in `order`.
  void MatchNeighbours(const std::vector<ExFatDirectoryGroup*>& order, size_t position, size_t before, size_t after,
                       int minimum);
  void Resolve();
  // Gathers the groups of one candidate anew; false when it has none.
  bool Gather(CExFatPartitionEx& candidate);
  void Collect(std::vector<std::unique_ptr<CExFatPartitionEx>>& out);
  // Inferred volumes end where a volume found through its boot sector
  // begins, and take the FAT found nearest before their heap.
  void FitInferred();
  // True when no two in-use folder sets of the groups claim one cluster.
  bool FoldersDisjoint(const std::vector<ExFatDirectoryGroup*>& groups, uint64_t sectorsPerCluster) const;
  ExFatDirectoryGroup* GroupAt(uint64_t sector) const;
  bool IsClaimed(const ExFatDirectoryGroup* g) const { return (g->flags & ExFatDirectoryGroup::kClaimed) != 0; }
  uint64_t MostClusterSectors() const;
  // Takes `steps` from the work left; false (and the check refused) when
  // too little is left.
  bool Spend(uint64_t steps) const;

  // All groups in arrival order; those before m_next were processed.
  std::vector<ExFatDirectoryGroup*> m_groups;
  size_t m_next = 0;
  std::map<uint64_t, ExFatDirectoryGroup*> m_bySector;
  uint64_t m_lastGroupEnd = 0;
  std::vector<std::unique_ptr<CExFatPartitionEx>> m_candidates;
  // Heaps and cluster sizes once set aside: never guessed again.
  std::set<std::pair<uint64_t, uint64_t>> m_setAside;
  std::set<uint64_t> m_upcaseSectors;
  std::set<uint64_t> m_fatStarts;
  uint64_t m_serial = 0;
  uint32_t m_sectorSize = 512;
  uint64_t m_deviceSectors = 0;
  IDirecotryTreeBuilder* m_builder = nullptr;
  mutable uint64_t m_workLeft = kWorkPerGroup;
  mutable uint64_t m_checksRefused = 0;
};
