// Deleted FAT and exFAT files whose clusters are taken on trust (a chain
// the delete cleared, a chain or a run of clusters its entry records)
// against the other files and folders of their tree. A deleted file whose
// clusters hold another one's first cluster, share a cluster with another
// deleted file's, or that shares its first cluster with another file of
// another size or time, cannot be read as it was together with the other
// one: at most one of them still holds its bytes there. Both are marked
// clusters-unknown when both are deleted files (a folder or a live file is
// never marked here).
#pragma once

#include <cstdint>
#include <vector>

class IFileProperties;

struct FatClusterStart {
  uint64_t cluster = 0;  // the first cluster
  int64_t size = 0;
  uint64_t modified = 0;
  bool folder = false;
  // A deleted file with a size: its runs are checked, and it is marked
  // when it crosses another one. Null for live files and folders.
  IFileProperties* deleted = nullptr;
};

// The start of a file or folder from its properties; `deleted` is set for
// a deleted file with a size.
FatClusterStart MakeFatClusterStart(uint64_t firstCluster, IFileProperties* props);

// Runs count clusters from cluster 2 (run start = cluster - 2). A deleted
// file already marked overwritten is neither checked nor marked (it is
// never extracted).
// Answers the number of files marked.
uint64_t MarkCrossedClusters(std::vector<FatClusterStart> starts);
