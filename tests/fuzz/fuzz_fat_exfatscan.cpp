// The exFAT complete search over a fuzzed device: the first byte picks the
// sector size (512 or 4096), the block length and whether one sector fails
// to read (its block then comes back with bytes that must not be trusted)
// and whether blocks that read whole are scanned where they lie (bit 6);
// the rest is the device, handed to the search block by block. Boot
// sectors, FAT starts and directory groups meet the candidate set, the
// found nodes go to the builder, and the chosen partitions get their trees
// rebuilt (FAT chains, folder runs, recycle-bin names) and their lost files
// placed over their cluster maps. The same bytes are then scanned in place
// twice, once walking every sector and once passing over the sectors sorted
// out as quiet (in pieces of 1 to 4 sectors): both must hand out the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fat/CExFatCompleteSearch.h"
#include "tests/support/ExFatGroupSummary.h"
#include "scan/CFoundFileStore.h"
#include "tests/fuzz/FuzzMemoryDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/EngineRows.h"

namespace {

// Takes every node and drops it at once, partition trees too.
class DroppingBuilder : public testutil::RecordingTreeBuilder {
 public:
  DroppingBuilder() : RecordingTreeBuilder(false) { kind = ETreeKind::exFAT; }
  int SetPartitionRoot(CFileNode* root, CSearchedPartitionInfo*) override {
    DestroyFileNode(root);
    return 1;
  }
  int AddPartitionNode(CFileNode* node, CSearchedPartitionInfo*) override {
    DestroyFileNode(node);
    ++count;
    return 1;
  }
};

// With `peek` set, hands out the bytes of any sectors that read whole in
// place, as the read-ahead does with its current block.
class PeekingDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  const uint8_t* PeekSectors(uint64_t first, uint64_t count) override {
    const uint64_t n = GetSectorCount();
    if (!peek || count == 0 || first > n || count > n - first) return nullptr;
    if (failSector >= first && failSector - first < count) return nullptr;
    return Bytes().data() + first * static_cast<uint64_t>(GetSectorSize());
  }
  bool peek = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rows = (testutil::RegisterEveryEngineRow(), true);
  (void)rows;
  if (size < 1) return 0;
  const int sectorSize = (data[0] & 1) ? 4096 : 512;
  const uint64_t blockSectors = 1 + ((data[0] >> 1) & 15);
  const bool failOne = (data[0] & 0x80) != 0;
  PeekingDevice device(FuzzDiskBytes(data + 1, size - 1, sectorSize), sectorSize);
  device.peek = (data[0] & 0x40) != 0;
  const uint64_t sectors = device.GetSectorCount();
  if (failOne && sectors) device.failSector = (data[0] >> 5 & 3) * blockSectors % sectors;
  DroppingBuilder builder;
  CFoundFileStore store;
  CExFatCompleteSearch search;
  search.SetTreeBuilder(&builder);
  search.SetFoundFileStore(&store);
  search.SetDevice(&device);
  search.SetSearchOption(static_cast<int>(blockSectors));
  search.StartSearch();
  for (uint64_t first = 0; first < sectors; first += blockSectors)
    search.AnalyzeBlock(first, first + blockSectors <= sectors ? blockSectors : sectors - first);
  search.EndSearch();
  std::vector<CSearchedPartitionInfo*> partitions;
  search.GetPartitions(partitions);
  for (CSearchedPartitionInfo* p : partitions) {
    std::vector<CSearchedPartitionInfo*> one{p};
    search.BuildPartitionTrees(one);
    search.BuildLostFiles(one);
  }
  // Blocks of 8 to 64 sectors, sorted in pieces of 1 to 4.
  const uint64_t block = 8u << ((data[0] >> 1) & 3);
  const uint32_t pieceSectors = 1u + ((data[0] >> 3) & 3);
  const auto scan = [&](ExFatScanBuffer::QuietSort when) {
    return testutil::ScanExFatInPlace(device.Bytes().data(), device.Bytes().size(),
                                      static_cast<uint32_t>(sectorSize), block, when, pieceSectors);
  };
  if (scan(ExFatScanBuffer::QuietSort::Never) != scan(ExFatScanBuffer::QuietSort::Always)) __builtin_trap();
  return 0;
}
