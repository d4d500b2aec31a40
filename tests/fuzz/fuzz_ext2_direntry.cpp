// The directory iterator and its slack scan over fuzzed directory blocks
// and inodes, then the whole quick search over the same volume.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "ext2/CExt2DeletedNames.h"
#include "ext2/CExt2DirEntryIterator.h"
#include "ext2/CExt2FileSystem.h"
#include "ext2/CExt2Inode.h"
#include "ext2/CExt2QuickSearch.h"
#include "tests/fuzz/Ext2FuzzVolume.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/EngineRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rows = (testutil::RegisterEveryEngineRow(), true);
  (void)rows;
  MemoryDevice& device = Ext2FuzzDevice(data, size);
  try {
    CExt2FileSystem fs(&device, 2);
    CExt2DeletedNames names;
    for (uint32_t n : {2u, 11u, 12u}) {
      const CExt2Inode dir(&fs, n);
      int steps = 0;
      for (CExt2DirEntryIterator it(&dir, 0, &names); !it.IsEnd() && steps < 4096; ++it, ++steps) {
        try {
          (void)(*it).HasValidBlockPointers();
        } catch (const std::exception&) {
        }
      }
    }
  } catch (const std::exception&) {
  }
  // Takes at most 64 nodes and destroys them at the end.
  testutil::RecordingTreeBuilder builder;
  builder.refuseAfter = 64;
  testutil::CountingSink sink;
  CExt2QuickSearch search;
  search.SetTreeBuilder(&builder);
  search.QuickSearchFiles(&device, &sink);
  return 0;
}
