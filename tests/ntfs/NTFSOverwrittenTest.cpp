// Deleted NTFS files whose clusters a live file holds now, over a tree made
// by hand: any cluster that holds the deleted file's bytes counts, its
// first or one further on; a live file's whole runs count, its
// preallocated tail too; holes and resident data hold no cluster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/CFileNode.h"
#include "ntfs/CNTFSFileProperties.h"
#include "scan/CNodeTree.h"
#include "scan/CNoneResidentNTFSDataRunList.h"
#include "ntfs/NTFSOverwrittenFiles.h"

namespace {

constexpr uint64_t kCluster = 4096;
constexpr uint64_t kHole = DataRun::kSparseStart;

CFileNode* File(CFileNode* parent, const char* name, bool deleted, int64_t size, const std::vector<DataRun>& runs,
                bool folder = false) {
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  p->SetName(name);
  p->SetFileSize(size);
  p->SetDeleted(deleted ? 1 : 0);
  if (folder) p->SetAttributes(kFileAttributeDirectory);
  CNoneResidentNTFSDataRunList list;
  for (const DataRun& r : runs) list.AddRun(r);
  if (!runs.empty()) p->SetDataRunList(&list);
  CFileNode* n = CreateFileNode();
  n->SetProperties(p);
  parent->AddChild(n);
  return n;
}

TEST(NTFSOverwritten, DeletedFilesMeetingLiveClustersAreMarked) {
  CFileNode* root = CreateFileNode();
  CFileNode* folder = File(root, "folder", false, 0, {{300, 2}}, true);
  // Live: 100-109 (2 clusters of data, 10 allocated), 200-204 and the
  // folder's index at 300-301.
  File(root, "live", false, 2 * kCluster, {{100, 10}});
  File(folder, "inner", false, 5 * kCluster, {{200, 5}});
  const struct {
    const char* name;
    int64_t size;
    std::vector<DataRun> runs;
    bool overwritten;
  } rows[] = {
      {"first cluster free, a later one live", 3 * kCluster, {{98, 3}}, true},
      {"in the live file's preallocated tail", kCluster, {{108, 1}}, true},
      {"fragmented, its second run live", 2 * kCluster, {{50, 1}, {204, 1}}, true},
      {"a live folder's index", kCluster, {{301, 1}}, true},
      {"free clusters only", 4 * kCluster, {{110, 4}}, false},
      {"past its size only", kCluster, {{150, 1}, {200, 1}}, false},
      {"a hole where the live clusters lie", 3 * kCluster, {{kHole, 2}, {120, 1}}, false},
      {"no runs (resident)", 100, {}, false},
  };
  std::vector<CFileNode*> deleted;
  for (const auto& r : rows) deleted.push_back(File(folder, r.name, true, r.size, r.runs));
  // A deleted file's clusters are free: they overwrite nothing.
  File(root, "deleted neighbour", true, kCluster, {{110, 1}});
  size_t expected = 0;
  for (const auto& r : rows) expected += r.overwritten ? 1 : 0;
  EXPECT_EQ(MarkOverwrittenDeletedFiles(root, kCluster), expected);
  for (size_t i = 0; i < deleted.size(); ++i)
    EXPECT_EQ(deleted[i]->GetProperties()->GetRecoveryMarks(), rows[i].overwritten ? kRecoveryMarkOverwritten : 0u)
        << rows[i].name;
  for (CFileNode* n = root->GetFirstChild(); n; n = n->GetNextSibling()) {
    if (n->GetProperties()->IsDeleted()) continue;
    EXPECT_EQ(n->GetProperties()->GetRecoveryMarks(), 0u) << n->GetProperties()->GetName();
  }
  EXPECT_EQ(MarkOverwrittenDeletedFiles(root, 0), 0u);
  EXPECT_EQ(MarkOverwrittenDeletedFiles(nullptr, kCluster), 0u);
  CNodeTree::DestroySubtree(root);
}

}  // namespace
