// The file content reader over runs and a size taken from the input, as a
// damaged record gives them, for an NTFS file (its holes recorded as runs;
// with switches of the first byte compressed, in units of 2 to 16
// clusters, or with a valid data length from the input, read through the
// engine's content decoder) and an Ext2 file (its holes standing on the
// block map): what the runs hold is never more than the size, the data
// spans walk forward inside it and never over a hole, and every span reads
// from the device or fails, never past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ext2/CExt2FileProperties.h"
#include "scan/CFileDataReader.h"
#include "scan/CFileNode.h"
#include "ntfs/CNTFSDataContent.h"
#include "ntfs/CNTFSFileProperties.h"
#include "scan/CNoneResidentNTFSDataRunList.h"
#include "tests/fuzz/FuzzMemoryDevice.h"
#include "scan/ScanEngineRegistry.h"
#include "tests/support/EngineRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rows =
      (testutil::RegisterEveryEngineRow(), RegisterContentDecoder(EPartitionKind::NTFS, DecodeNTFSFile), true);
  (void)rows;
  const uint8_t shape = static_cast<uint8_t>(FuzzTake(data, size, 1));
  const bool ntfs = shape & 1;
  const int sectorsPerCluster = 1 << ((shape >> 1) & 3);
  // Sizes up to 2^63 - 1: the top bit is dropped.
  const int64_t fileSize = static_cast<int64_t>(FuzzTake(data, size, 8) >> 1);
  auto* list = new CNoneResidentNTFSDataRunList;
  const unsigned count = static_cast<unsigned>(FuzzTake(data, size, 1) & 15);
  for (unsigned i = 0; i < count && size > 0; ++i) {
    const uint8_t kind = static_cast<uint8_t>(FuzzTake(data, size, 1));
    const uint64_t length = FuzzTake(data, size, (kind & 7) + 1);
    const uint64_t start = (kind & 8) ? DataRun::kSparseStart : FuzzTake(data, size, 2);
    list->AddRun({start, length});
  }
  auto node = std::make_unique<CFileNode>();
  if (ntfs) {
    CNTFSFileProperties* p = CreateNTFSFileProperties();
    p->SetFileSize(fileSize);
    NTFSStoredForm form;
    if (shape & 0x10) form.compression = 1, form.unitShift = static_cast<uint8_t>(1 + ((shape >> 5) & 3));
    if (shape & 0x80) form.initialized = FuzzTake(data, size, 3);
    p->SetStoredForm(form);
    p->SetDataRunList(list);
    delete list;
    node->SetProperties(p);
  } else {
    CExt2FileProperties* p = CreateExt2FileProperties();
    p->SetFileSize(fileSize);
    p->SetDataRunList(list);
    node->SetProperties(p);
  }
  MemoryDevice device(FuzzDiskBytes(data, size, 512, 0, 64 * 1024));
  CFileDataReader reader;
  if (!reader.OpenAt(&device, node.get(), 8, sectorsPerCluster)) return 0;
  const uint64_t held = reader.HeldSize();
  if (held > static_cast<uint64_t>(fileSize)) abort();
  std::vector<uint8_t> buffer(64 * 1024);
  uint64_t at = 0;
  for (int spans = 0; at < held && spans < 64; ++spans) {
    uint64_t end = 0;
    const uint64_t start = reader.DataAt(at, end);
    if (start < at || start > held) abort();
    if (start == held) break;
    if (end <= start || end > held) abort();
    // The first bytes of the span read, or fail; never more than asked.
    const uint32_t want = static_cast<uint32_t>(end - start < buffer.size() ? end - start : buffer.size());
    uint32_t got = 0;
    if (reader.Read(start, buffer.data(), want, got) && got > want) abort();
    at = end;
  }
  return 0;
}
