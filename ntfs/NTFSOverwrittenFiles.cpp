#include "ntfs/NTFSOverwrittenFiles.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "scan/CFileNode.h"
#include "scan/ClusterRanges.h"
#include "scan/IDataRunList.h"
#include "scan/IFileProperties.h"

namespace {

// The node's clusters as runs, null for none or resident data.
std::unique_ptr<IDataRunList> ClusterRuns(const IFileProperties* p) {
  if (!p || p->IsKnownResident()) return nullptr;
  std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
  if (runs && runs->IsResident()) runs.reset();
  return runs;
}

}  // namespace

size_t MarkOverwrittenDeletedFiles(CFileNode* root, uint64_t clusterBytes) {
  if (!root || clusterBytes == 0) return 0;
  // The deleted files with bytes in clusters first: without one, the live
  // files' clusters need not be gathered.
  std::vector<const IFileProperties*> alive;
  std::vector<CFileNode*> deleted;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
    const IFileProperties* p = n != root ? n->GetProperties() : nullptr;
    if (!p) continue;
    if (!p->IsDeleted()) {
      alive.push_back(p);
      continue;
    }
    if (!(p->GetAttributes() & kFileAttributeDirectory) && p->GetFileSize() > 0 && !p->IsKnownResident())
      deleted.push_back(n);
  }
  if (deleted.empty()) return 0;
  ClusterRanges live;
  for (const IFileProperties* p : alive) {
    std::unique_ptr<IDataRunList> runs = ClusterRuns(p);
    if (!runs) continue;
    for (const DataRun& r : runs->Runs())
      if (!r.IsSparse()) live.Add(r.start, r.start + std::min(r.length, UINT64_MAX - r.start));
  }
  if (live.Empty()) return 0;
  live.Finish();
  size_t marked = 0;
  for (CFileNode* n : deleted) {
    IFileProperties* p = n->GetProperties();
    std::unique_ptr<IDataRunList> runs = ClusterRuns(p);
    if (!runs) continue;
    // The clusters that hold the file's bytes.
    uint64_t left = (static_cast<uint64_t>(p->GetFileSize()) + clusterBytes - 1) / clusterBytes;
    bool met = false;
    for (const DataRun& r : runs->Runs()) {
      if (left == 0 || met) break;
      const uint64_t take = std::min(r.length, left);
      left -= take;
      if (!r.IsSparse()) met = live.Meets(r.start, r.start + std::min(take, UINT64_MAX - r.start));
    }
    if (!met) continue;
    p->AddRecoveryMarks(kRecoveryMarkOverwritten);
    ++marked;
  }
  return marked;
}
