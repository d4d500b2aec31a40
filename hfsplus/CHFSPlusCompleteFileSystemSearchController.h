// The complete search for HFS+ volumes: every sector of the device is looked
// at for volume headers (primary or alternate), journal info blocks,
// journal headers and B-tree nodes. Headers make the volume candidates;
// catalog leaf nodes found anywhere (the live catalog, the journal's copies,
// freed nodes) become file nodes of the candidate whose sectors hold them.
// A header of a candidate's creation date is that candidate's copy only
// where a copy can lie (IsCopyOf); a new candidate starts 1024 bytes before
// its header where its catalog lies behind that, else where the evidence
// seen before it places it as an alternate header.
// After the scan each candidate is placed (EndSearch) from the evidence that
// fits its header: its journal info block, the first nodes of its catalog
// and extents trees, its primary header. A volume opens when the first of
// its catalog records is met (or, its primary header gone, after the scan
// through the copy of its alternate header) and is listed whole: its
// journal's deleted records and its live catalog; records found on the
// disk that it no longer holds are marked deleted. Everything is read;
// nothing is written.
//
// Blocks are looked at where the framework hands them over; a B-tree node
// may reach 32 KiB past a sector, so the last 32 KiB of a block are looked
// at once the next block's first 32 KiB are there (or at the device's end,
// with zeros after it). Sectors that cannot be read are zeros.
//
// Ownership of the nodes:
//  - During the scan, the builder's HFS+ tree owns every node it linked
//    or parked (the search root included); the nodes go through the
//    duplicate filter, which remembers them without owning them.
//  - At the builder's FinishSearch that tree first puts the nodes it parked
//    under its lost-files folder below the search root (the folder
//    properties of HFS+ trees are registered with this search for that),
//    then only forgets them
//    (CPartitionTree::ForgetAll) when it was paired with a partition, and
//    the search then owns the search root and everything below it.
//  - The first BuildPartitionTrees takes them out of that tree: each HFS+
//    node is kept for its partition, every other node (the search root,
//    the builder's lost-files folder) is destroyed. Each call then
//    re-parents the nodes of its partition under that partition's new root
//    (which the builder owns from SetPartitionRoot) or destroys them; nodes
//    of partitions never built are destroyed with the search. Nothing is
//    freed twice: the filter forgets its nodes before any is destroyed.
//  - A builder that destroyed the HFS+ tree (no partition paired with it)
//    never hands the nodes back; the search then never touches them.
//  - Candidates own their volumes; nodes point at them (user data), so the
//    search outlives the trees it filled.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "hfsplus/CompleteSearchPatition.h"
#include "hfsplus/DetourDirectoryTree.h"
#include "hfsplus/HFSPlusStructs.h"
#include "scan/ICompleteFileSystemSearchController.h"

class CHFSPlusBTNode;
class CHFSPlusVolume;
class CFileSystemNode;

// One volume candidate: its header and where it was found, its placement
// and the nodes it received.
class HFSPlusSearchCandidate : public CompleteSearchPatition {
 public:
  explicit HFSPlusSearchCandidate(int bytesPerSector);
  ~HFSPlusSearchCandidate() override;
  // Answered by the search that found it.
  int IsNodeInPartition(CFileNode* node) override { return CSearchedPartitionInfo::IsNodeInPartition(node); }
  int LoadNodeDataRuns(CFileNode* node) override { return CSearchedPartitionInfo::LoadNodeDataRuns(node); }

  bool HasHeader() const { return headerByte != kUnset; }
  // The volume's bytes by its header.
  uint64_t VolumeBytes() const { return uint64_t(header.totalBlocks) * header.blockSize; }

  HFSPlusVolumeHeader header;          // host order; the larger totalBlocks of its copies
  uint64_t headerByte = kUnset;        // device byte of the first header found
  uint64_t secondHeaderByte = kUnset;  // of a later copy (the alternate header)
  uint64_t start = kUnset;             // sectors
  uint64_t size = kUnset;              // sectors
  uint32_t files = 0, folders = 0;     // nodes handed over
  bool placed = false;
  bool volumeTried = false;
  std::unique_ptr<CHFSPlusVolume> opened;
  std::vector<bool> usedBlocks;  // allocation blocks live files hold, once its tree was built
};

class CHFSPlusCompleteFileSystemSearchController : public ICompleteFileSystemSearchController {
 public:
  static constexpr uint32_t kLookAheadBytes = 32768;
  // The partition index of a node no candidate holds (yet).
  static constexpr uint32_t kUnplaced = 0xFFFFFFFFu;
  // Evidence kept for the placement; more is dropped and noted.
  static constexpr size_t kMaxEvidence = 1u << 16;
  static constexpr size_t kMaxCandidates = 4096;

  CHFSPlusCompleteFileSystemSearchController();
  ~CHFSPlusCompleteFileSystemSearchController() override;
  CHFSPlusCompleteFileSystemSearchController(const CHFSPlusCompleteFileSystemSearchController&) = delete;
  CHFSPlusCompleteFileSystemSearchController& operator=(const CHFSPlusCompleteFileSystemSearchController&) = delete;
  static CHFSPlusCompleteFileSystemSearchController* Create();

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override;
  void GetPartitions(std::vector<CSearchedPartitionInfo*>& partitions) override;
  void SetDevice(IStorageDevice* device) override;
  void SetSearchOption(int option) override { m_option = option; }
  void StartSearch() override;
  void EndSearch() override;
  void AnalyzeBlock(uint64_t firstSector, uint64_t sectorCount) override;
  void SetFoundFileStore(CFoundFileStore* store) override { m_store = store; }
  void BuildPartitionTrees(std::vector<CSearchedPartitionInfo*>& partitions) override;
  void BuildLostFiles(std::vector<CSearchedPartitionInfo*>& partitions) override;
  int IsNodeInPartition(CFileNode* node, CSearchedPartitionInfo* partition) override;
  int LoadNodeDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) override;
  void SaveSearchState(IScanStream*) override {}
  void LoadSearchState(IScanStream*) override {}
  ECompleteSearchKind GetSearchKind() override { return ECompleteSearchKind::HFSPlus; }
  void SetProgressSink(IScanProgressSink* sink) override { m_sink = sink; }

  const std::vector<std::unique_ptr<HFSPlusSearchCandidate>>& GetCandidates() const { return m_candidates; }
  int GetStatus() const { return m_status; }

  // The detectors on one sector at device byte `byte`: `bytes` holds the
  // sector followed by the look-ahead (kLookAheadBytes from the sector,
  // zeros past the device), `left` sectors remain in the scan. The
  // sectors consumed (0 when nothing was recognised).
  uint64_t AnalyzeSector(uint64_t sector, const uint8_t* bytes, uint64_t left);
  // A B-tree node of `nodeSize` bytes at `sector`: 1 when catalog records
  // became nodes.
  int AnalyzeNode(uint64_t sector, const uint8_t* bytes, uint32_t nodeSize);

 private:
  struct InfoBlockSeen {
    uint64_t byte;
    uint32_t flags;
    uint64_t offset, size;
  };
  struct TreeHeadSeen {
    uint64_t byte;
    int tree;  // 3 extents, 4 catalog
  };

  void Clear();
  void LookAtBytes(uint64_t firstSector, const uint8_t* bytes, uint64_t sectors, uint64_t available);
  void FlushCarry();
  int DetectVolumeHeader(uint64_t sector, const uint8_t* bytes);
  int DetectJournalInfoBlock(uint64_t sector, const uint8_t* bytes);
  int DetectJournalHeader(const uint8_t* bytes) const;
  uint64_t DetectBTreeNode(uint64_t sector, const uint8_t* bytes, uint64_t left);
  void RecordVolumeHeader(uint64_t byte, const HFSPlusVolumeHeader& header);
  // Whether a header of c's createDate found at `byte` is a copy of c's
  // (its alternate, a journal's copy, an alternate a resize left) rather
  // than the header of a volume of its own (copied whole elsewhere, made
  // in the same second beside c). Anything is while c's start is not
  // known. `begins` keeps BeginsVolume's answer for the header across
  // candidates (-1 until it is asked).
  bool IsCopyOf(const HFSPlusSearchCandidate& c, uint64_t byte, const HFSPlusVolumeHeader& header,
                int& begins) const;
  // Whether a volume of `header` begins at device byte `startByte`: the
  // first node of its catalog file, read from the device at its place
  // from there, is the catalog's header node.
  bool BeginsVolume(uint64_t startByte, const HFSPlusVolumeHeader& header) const;
  HFSPlusSearchCandidate* AddCandidate(uint64_t start, uint64_t size);
  // The candidate whose volume holds a catalog record found at `sector`.
  HFSPlusSearchCandidate* OpenFoundVolume(const HFSPlusCatalogRecord& record, uint64_t sector);
  void OpenVolume(HFSPlusSearchCandidate& c);
  // A placed volume the scan did not open (its primary header gone, say).
  void OpenPlacedVolume(HFSPlusSearchCandidate& c);
  // Hands the volume's journal records and live catalog over; the ids of
  // the live records, sorted.
  std::vector<int64_t> ListVolume(HFSPlusSearchCandidate& c);
  void AnalyzeCatalogLeaf(uint64_t sector, CHFSPlusBTNode& node, int& answer);
  // The node at `sector` lies in c's volume but outside the blocks its
  // header gives its catalog, and those are all the catalog's.
  bool OutsideLiveCatalog(const HFSPlusSearchCandidate& c, uint64_t sector) const;
  // A placed volume that does not open (its catalog's header node
  // unreadable) is listed from the catalog records the scan found: those
  // outside its catalog's blocks are deleted, or older copies of the files
  // whose threads its catalog holds.
  void JudgeUnopenedVolume(const HFSPlusSearchCandidate& c);
  void HandOver(CFileNode* node, HFSPlusSearchCandidate* c);
  void Place(HFSPlusSearchCandidate& c);
  // How c's headers fit a volume beginning at some byte: how many of them
  // do (1024 bytes into it, or 1024 bytes before its end, which is at most
  // a block past its last block), whether one is its primary header, and
  // the fewest bytes an alternate one leaves after the last block.
  struct HeaderFit {
    int headers = 0;
    bool primary = false;
    uint64_t room = UINT64_MAX;
    // More headers fit, else a primary one, else an alternate one with
    // less room.
    bool CloserThan(const HeaderFit& other) const;
  };
  HeaderFit FitOf(const HFSPlusSearchCandidate& c, uint64_t startByte) const;
  // Where c's volume begins by the evidence seen so far that fits its
  // headers (its journal info block, the first nodes of its catalog and
  // extents trees): of the starts they give, the one the headers fit most
  // closely, the first of those; kUnset for none.
  uint64_t StartByEvidence(const HFSPlusSearchCandidate& c) const;
  HFSPlusSearchCandidate* Mine(CSearchedPartitionInfo* partition) const;
  void TakeNodes();
  void BuildTree(HFSPlusSearchCandidate& c, std::vector<CFileNode*>& nodes);
  void Note(const char* name, uint64_t dropped);

  IStorageDevice* m_device = nullptr;
  IDirecotryTreeBuilder* m_builder = nullptr;
  int m_option = 0;
  int m_sectorSize = 512;
  uint64_t m_totalSectors = 0;
  std::vector<std::unique_ptr<HFSPlusSearchCandidate>> m_candidates;
  DetourDirectoryTree m_detour;
  int m_status = 0;
  CFoundFileStore* m_store = nullptr;
  CFileSystemNode* m_searchRoot = nullptr;  // the builder's, then (after FinishSearch) ours
  IScanProgressSink* m_sink = nullptr;

  std::vector<InfoBlockSeen> m_infoBlocks;
  std::vector<TreeHeadSeen> m_treeHeads;
  std::vector<std::pair<uint64_t, uint32_t>> m_threads;  // thread records: node sector, the id they name
  std::map<const char*, uint64_t> m_dropped;

  // The scan's carried sectors: the last kLookAheadBytes of the previous
  // block not looked at yet, then room for the next block's first bytes.
  std::vector<uint8_t> m_carry;
  uint64_t m_carrySectors = 0;
  uint64_t m_carryFirst = 0;
  uint64_t m_nextSector = 0;
  uint64_t m_skipUntil = 0;      // sectors before it belong to a node already looked at
  std::vector<uint8_t> m_block;  // a block that had to be read

  // Nodes taken back from the builder, by partition index, until their
  // partition's tree is built.
  bool m_nodesTaken = false;
  std::map<uint32_t, std::vector<CFileNode*>> m_pending;
};

ICompleteFileSystemSearchController* CreateHFSPlusCompleteSearch();
