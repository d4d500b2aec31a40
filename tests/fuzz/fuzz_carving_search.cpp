// The RAW search over the input as a device of 512- or 4096-byte sectors,
// with every analyser the program has, in blocks of 1 to 16 sectors, and a
// maximum carved size of the default or a few sectors: no crash, every
// record inside the device and within the maximum (unless its structure
// proved its size), the queue empty at the end. Then
// the carved files are placed in a tree, sizing again what has no size:
// every node inside the device, every name at most 100 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "scan/CFoundFileStore.h"
#include "carving/CRAWSearchController.h"
#include "scan/CRawFileInfo.h"
#include "carving/CRawFileNodeBuilder.h"
#include "storage/CScanOptions.h"
#include "tests/fuzz/FuzzMemoryDevice.h"
#include "scan/IDataRunList.h"
#include "scan/IFileProperties.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/EngineRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rows = (testutil::RegisterEveryEngineRow(), true);
  (void)rows;
  if (size < 2) return 0;
  const int ss = (data[0] & 1) ? 4096 : 512;
  const int blockSectors = 1 + ((data[0] >> 1) & 15);
  const bool failOne = (data[0] & 0x20) != 0;
  const uint64_t most = (data[0] & 0x40) ? 1 + (data[1] & 15) * 1024ull : 200000000;
  GetScanOptions()->raw.maxCarvedSize = most;
  MemoryDevice dev(FuzzDiskBytes(data + 1, size - 1, ss), ss);
  if (failOne) dev.failSector = data[1] % dev.GetSectorCount();

  CFoundFileStore store;
  CRAWSearchController search;
  search.SetDevice(&dev);
  search.SetSearchOption(blockSectors);
  search.StartSearch();
  search.SetFoundFileStore(&store);
  const uint64_t total = dev.GetSectorCount();
  for (uint64_t first = 0; first < total; first += static_cast<uint64_t>(blockSectors)) {
    const uint64_t n = total - first < static_cast<uint64_t>(blockSectors) ? total - first : blockSectors;
    search.AnalyzeBlock(first, n);
  }
  search.EndSearch();
  if (search.GetPendingCount() != 0) abort();
  IIterator<CRawFileInfo*>* it = store.GetIterator();
  for (it->First(); !it->IsDone(); it->Next()) {
    const CRawFileInfo* f = it->CurrentItem();
    if (f->GetStartSector() >= total) abort();
    if (f->GetFileSize() > (total - f->GetStartSector()) * static_cast<uint64_t>(ss)) abort();
    if (f->GetFileSize() > most && !f->IsSizeProven()) abort();
  }

  testutil::RecordingTreeBuilder builder;
  builder.takeFound = true;
  CRawFileNodeBuilder placement;
  if (placement.AddRawFiles(&dev, &store, &builder, nullptr, nullptr) != 1) abort();
  for (const auto& found : builder.found) {
    const IFileProperties* p = found.node->GetProperties();
    if (!p || !p->GetName() || strlen(p->GetName()) > CRawFileNodeBuilder::kMaxNameLength) abort();
    if (p->GetFileSize() < 0) abort();
    std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
    if (!runs || runs->Runs().empty()) continue;  // a folder
    const uint64_t start = runs->Runs().front().start;
    if (start >= total || static_cast<uint64_t>(p->GetFileSize()) > (total - start) * static_cast<uint64_t>(ss))
      abort();
  }
  return 0;
}
