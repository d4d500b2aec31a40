// The HFS+ complete search over a fuzzed disk of up to 4 MiB: the sector
// detectors with their look-ahead, the node analysis, the volumes opened
// and listed, EndSearch's placement, and the trees rebuilt through the
// program's tree builder (which hands the nodes back at FinishSearch), so
// that the ownership of every node is checked by the leak detector. The
// first input byte picks 4096-byte sectors (bit 0) and how the disk is cut
// into the blocks handed over (bits 1-2); the rest is the disk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/CDirectoryTreeBuilder.h"
#include "scan/CFileNode.h"
#include "hfsplus/CHFSPlusCompleteFileSystemSearchController.h"
#include "hfsplus/CHFSPlusQuickFileSystemSearchController.h"
#include "tests/fuzz/FuzzMemoryDevice.h"
#include "scan/IFileProperties.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/EngineRows.h"

namespace {

// Walks every tree it is shown, as a listing would.
class WalkingSink : public testutil::IgnoringResultSink {
 public:
  void OnRoot(CFileNode* root, int final) override {
    if (!final) return;
    std::vector<CFileNode*> stack{root};
    while (!stack.empty()) {
      CFileNode* n = stack.back();
      stack.pop_back();
      if (const IFileProperties* p = n->GetProperties()) sizes += static_cast<uint64_t>(p->GetFileSize());
      for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
    }
  }
  uint64_t sizes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rows = (testutil::RegisterEveryEngineRow(), true);
  (void)rows;
  constexpr size_t kMaxDisk = 4u << 20;
  static const bool registered = (RegisterHFSPlusFolderProperties(), true);
  (void)registered;
  const uint8_t options = size ? data[0] : 0;
  const int sectorSize = (options & 1) ? 4096 : 512;
  const size_t body = size > 1 ? std::min(size - 1, kMaxDisk) : 0;
  MemoryDevice device(FuzzDiskBytes(size > 1 ? data + 1 : data, body, sectorSize, 0, 64 * 1024), sectorSize);

  testutil::AcceptingFilter filter;
  WalkingSink results;
  CDirectoryTreeBuilder builder;
  if (!builder.Init("fuzz", &results, &filter, ETreeBuildMode::Complete, &device, 1)) return 0;
  CHFSPlusCompleteFileSystemSearchController search;
  search.SetDevice(&device);
  search.SetSearchOption(8);
  search.SetTreeBuilder(&builder);
  search.StartSearch();
  const uint64_t sectors = device.GetSectorCount();
  static const uint64_t kPieces[] = {0, 1, 13, 64};
  const uint64_t piece = kPieces[(options >> 1) & 3] ? kPieces[(options >> 1) & 3] : sectors;
  for (uint64_t at = 0; at < sectors; at += piece) search.AnalyzeBlock(at, std::min(piece, sectors - at));
  search.EndSearch();
  std::vector<CSearchedPartitionInfo*> found;
  search.GetPartitions(found);
  for (CSearchedPartitionInfo* p : found) builder.AddCandidate(p);
  builder.FinishSearch();
  std::vector<CSearchedPartitionInfo*> chosen;
  builder.GetCandidates(chosen);
  for (CSearchedPartitionInfo* p : chosen) {
    std::vector<CSearchedPartitionInfo*> one{p};
    search.BuildPartitionTrees(one);
    builder.FinishPartition(p);
    search.BuildLostFiles(one);
  }
  builder.FinishBuild();
  return 0;
}
