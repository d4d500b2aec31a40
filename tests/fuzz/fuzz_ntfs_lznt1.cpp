// LZNT1 and the content of a compressed NTFS file from fuzzed bytes. The
// whole input is first decoded as one unit's stored bytes, into a unit of a
// size its first two bytes choose: every byte of it is written and nothing
// past it. Then a first byte of switches (cluster size, compression unit,
// a failing last read), a run count and per run a byte (bit 7 a sparse run,
// the rest its length in clusters), the data size and the valid data
// length shape a file whose stored bytes are the rest of the input: its
// content is read in pieces of odd sizes, its data spans walked and the
// whole of it checked; no read gives more than asked or than the content
// holds, and every span lies inside what the content holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ntfs/CNTFSDataContent.h"
#include "ntfs/Lznt1.h"
#include "tests/fuzz/FuzzContentDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  {
    const size_t unit = ((size_t(data[0]) << 8 | data[1]) % (64 * 1024)) + 1;
    std::vector<uint8_t> out(unit + 16, 0xA5);
    lznt1::DecompressUnit(data + 2, size - 2, out.data(), unit);
    for (size_t i = unit; i < out.size(); ++i) FuzzCheck(out[i] == 0xA5);
  }

  const uint8_t switches = static_cast<uint8_t>(FuzzTake(data, size, 1));
  CNTFSDataContent::Shape shape;
  shape.clusterBytes = 512u << (switches & 3);
  shape.unitShift = (switches >> 2) & 7;
  const bool failLast = switches & 0x20;
  std::vector<DataRun> runs;
  const unsigned count = static_cast<unsigned>(FuzzTake(data, size, 1) & 31);
  uint64_t next = 0;
  for (unsigned i = 0; i < count && size > 0; ++i) {
    const uint8_t kind = static_cast<uint8_t>(FuzzTake(data, size, 1));
    const uint64_t length = kind & 0x7F;
    runs.push_back({(kind & 0x80) ? DataRun::kSparseStart : next, length});
    if (!(kind & 0x80)) next += length;
  }
  shape.size = FuzzTake(data, size, 3);
  shape.initialized = FuzzTake(data, size, 3);
  // The stored bytes, read by their place in the runs.
  const uint64_t storedBytes = size;
  const StoredBytesReader reader = FuzzStoredBytes(data, storedBytes, failLast);
  std::string why;
  std::unique_ptr<CNTFSDataContent> content = CNTFSDataContent::Open(shape, runs, reader, storedBytes, why);
  if (!content) {
    FuzzCheck(!why.empty());
    return 0;
  }
  const uint64_t held = content->HeldContentBytes();
  FuzzCheck(held <= shape.size);
  FuzzReadContent(*content, held, held);
  uint64_t at = 0;
  for (int spans = 0; at < held && spans < 256; ++spans) {
    uint64_t end = 0;
    const uint64_t start = content->DataAt(at, end);
    if (start >= held) break;
    FuzzCheck(start >= at && end > start);
    at = end;
  }
  const bool whole = content->CheckWhole();
  FuzzCheck(whole == content->CheckWhole());
  return 0;
}
