// Deleted NTFS files whose clusters a live file of the same tree holds now.
#pragma once

#include <cstddef>
#include <cstdint>

class CFileNode;

// Marks with kRecoveryMarkOverwritten every deleted file below `root` one of
// whose clusters, as far as its size reaches, lies in the runs of a live
// file or folder below `root` (their whole runs: what a live file holds
// past its size is allocated too). Resident data and sparse runs hold no
// cluster. `clusterBytes` is the size of the runs' clusters. Answers the
// number of files marked.
size_t MarkOverwrittenDeletedFiles(CFileNode* root, uint64_t clusterBytes);
