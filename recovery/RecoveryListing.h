// What a recovery found, as `vtctl recover` lists it: one tab-separated
// record per line.
//
//   partition  number type start sectors sectors-per-cluster cluster-start-sector
//              flags points record-matches raw-matches score label
//   node       tree d|f live|deleted size id path [marks]
//   cap        name dropped
//
// Partition lines come for every candidate the evaluation saw, numbered 1..
// in the order their trees were built (0: not chosen); flags: 1 chosen by
// the evaluation, 2 the proximity mark, 4 listed: the disk's own partition
// tables (or the volume searched, itself) put a partition of its family at
// its start, and the evaluation chose this candidate there. A line without
// 4 is a guess of the search. Starts and sizes count the disk's own sectors
// (a size: the whole ones the file system spans), and so do sectors per
// cluster and cluster starts. A disk read through a view of smaller sectors
// (SetViewSectors) may hold file systems whose units are smaller than its
// sectors: where some file system's clusters, or its cluster start, are no
// whole number of the disk's sectors, those two fields count the view's
// sectors on every line (ClustersInViewSectors); where some file system
// starts inside a sector of the disk, starts and sizes do
// (PlacesInViewSectors). Node lines walk each tree depth first,
// siblings by name, with paths relative to the tree's root. Names are
// UTF-8; "/", "\", control characters (tab and newline among them), DEL and
// bytes that are not UTF-8 are written \xHH, so a path joined by "/" reads
// back unambiguously. A node that carries recovery marks has them in
// an eighth field, comma-separated (RecoveryMarkWords); without marks the
// line ends at its path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "storage/FileSystemTypes.h"
#include "scan/INodeFilter.h"
#include "scan/IRecoveryResultSink.h"
#include "scan/IScanProgressSink.h"

class CFileNode;
class CSearchedPartitionInfo;

// One name with the escapes above.
std::string EscapeListedName(const char* name, size_t length);
// The kRecoveryMark... bits as the listing writes them: "overwritten",
// "size-damaged", "clusters-unknown", "damaged", "undecoded", "encrypted",
// "unread=N" (N: `unreadBytes`, the file's bytes that could not be read),
// joined by ","; empty for 0.
std::string RecoveryMarkWords(uint32_t marks, uint64_t unreadBytes = 0);

struct ListedPartition {
  int number = 0;  // 0: no tree
  CSearchedPartitionInfo* partition = nullptr;
  std::string label;
};

struct ListedNode {
  int tree = 0;
  CFileNode* node = nullptr;
  std::string path;
};

class RecoveryListing {
 public:
  // Partitions in the order given; `chosen` numbers them 1.. (others 0).
  void AddPartitions(const std::vector<CSearchedPartitionInfo*>& all,
                     const std::vector<CSearchedPartitionInfo*>& chosen);
  // Tree `number` below `root` (the root itself is not listed); its
  // partition's label is the root's name.
  void AddTree(int number, CFileNode* root);
  // A cap that dropped `dropped` of what it limits.
  void AddCap(const std::string& name, uint64_t dropped);
  // The partitions' sectors are those of a view of which `perDiskSector`
  // make one of the disk's (1, the default: the disk's own).
  void SetViewSectors(uint32_t perDiskSector) { m_perDiskSector = perDiskSector ? perDiskSector : 1; }
  // Whether the partition lines count starts and sizes in the view's
  // sectors: some partition starts inside a sector of the disk.
  bool PlacesInViewSectors() const;
  // Whether they count sectors per cluster and cluster starts in the view's
  // sectors: some partition's clusters, or its cluster start, are no whole
  // number of the disk's sectors.
  bool ClustersInViewSectors() const;
  // Start sector `sector` of the view as the partition lines count it.
  uint64_t ShownSector(uint64_t sector) const;

  void Write(FILE* out) const;
  const std::vector<ListedNode>& Nodes() const { return m_nodes; }
  bool HasTrees() const { return m_trees > 0; }
  // The node of tree `tree` (0: any tree, the first that has it) at the
  // listed `path`; null when there is none. An escape \xHH matches in either
  // case of its hex digits.
  CFileNode* Find(int tree, const std::string& path) const;
  // The listed files (not folders) of tree `tree` (0: every tree) whose id
  // is `id`, in listing order.
  std::vector<const ListedNode*> FindFilesById(int tree, int64_t id) const;

 private:
  void AddChildren(int tree, CFileNode* folder, const std::string& prefix, int depth);

  std::vector<ListedPartition> m_partitions;
  std::vector<ListedNode> m_nodes;
  std::vector<std::pair<std::string, uint64_t>> m_caps;
  int m_trees = 0;
  uint32_t m_perDiskSector = 1;
};

// The result sink, progress sink and node filter of a listing run: keeps
// every node, remembers the roots shown and not removed, and lets the scan
// run to its end.
class RecoveryCollector : public IRecoveryResultSink, public IScanProgressSink, public INodeFilter {
 public:
  void OnStart(const char*) override {}
  void OnNodes(std::vector<CFileNode*>&, int) override {}
  void OnRoot(CFileNode* root, int final) override;
  void OnRemove(CFileNode* root) override;
  void OnNode(CFileNode*) override {}
  void OnNodeChanged(CFileNode*) override {}
  void OnStatus(const ScanStatusRecord*) override {}
  int ShouldContinue() override { return 1; }
  int Accept(CFileNode*) override { return 1; }

  const std::vector<CFileNode*>& Roots() const { return m_roots; }

 private:
  std::vector<CFileNode*> m_roots;
};
