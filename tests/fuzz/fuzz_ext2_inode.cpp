// The inode and block readers over fuzzed inodes, block maps and extent
// trees: every inode of the table is read block by block and into its run
// list; then the walk goes over the table.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "ext2/CExt2BlockIterator.h"
#include "ext2/CExt2DataRunList.h"
#include "ext2/CExt2FileSystem.h"
#include "ext2/CExt2Inode.h"
#include "ext2/CExt2InodeIterator.h"
#include "ext2/CExt2QuickSearch.h"
#include "tests/fuzz/Ext2FuzzVolume.h"

namespace {
void Exercise(const CExt2Inode& inode) {
  (void)inode.HasValidBlockPointers();
  (void)inode.IsSparse();
  (void)inode.GetSize();
  (void)inode.GetInlineBytes().size();
  CExt2BlockIterator blocks = inode.BlocksBegin();
  // A few logical blocks one by one, including the far map levels.
  for (uint64_t logical : {0ull, 11ull, 12ull, 267ull, 268ull, 65804ull, 1ull << 32, ~0ull}) {
    (void)blocks.GetBlockNumber(logical);
  }
  for (int i = 0; i < 4 && blocks != inode.BlocksEnd(); ++i, ++blocks) (void)blocks.ReadBlock();
  const auto runs = CExt2QuickSearch::BuildDataRunList(inode);
  (void)runs->GetRunCount();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryDevice& device = Ext2FuzzDevice(data, size);
  try {
    CExt2FileSystem fs(&device, 2);
    // Every inode of the table (the first input bytes are the reserved
    // ones), then the walk over the ordinary ones.
    for (uint32_t n = 1; n <= Ext2FuzzVolume::kInodes; ++n) Exercise(CExt2Inode(&fs, n));
    CExt2InodeIterator it(&fs);
    while (it.Next()) (void)it.GetInode().IsInUse();
  } catch (const std::exception&) {
  }
  return 0;
}
