// The decoder of ZIP entries' data (deflate, bzip2, LZMA, XZ) over any
// bytes: the first byte picks the method (and two that are not decoded),
// whether an LZMA stream ends with its end marker, the sector size and
// whether the entry's size is known; the second, the limit and that size;
// the rest is the data, on a memory device. The walk stops within the
// limit and the device, and a method not decoded here gives no walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "carving/CSectorWindowReader.h"
#include "carving/formats/archives/ZipEntryDecoder.h"
#include "libs/runlog/RunLog.h"
#include "tests/fuzz/FuzzMemoryDevice.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = RunLogSetFile("/dev/null");
  (void)quiet;
  if (size < 3) return 0;
  static const uint16_t kMethods[] = {8, 12, 14, 95, 0, 9};
  const uint16_t method = kMethods[data[0] % 6];
  const bool endMarker = data[0] & 0x08;
  const int ss = (data[0] & 0x10) ? 4096 : 512;
  const bool sizeKnown = data[0] & 0x20;
  const uint64_t limit = data[1] == 0xFF ? UINT64_MAX : uint64_t{data[1]} * 97;
  const uint64_t uncompressed = sizeKnown ? uint64_t{data[1]} * 131 : ZipEntryDecoder::kUnknownSize;

  MemoryDevice dev(FuzzDiskBytes(data + 2, size - 2, ss), ss);
  const uint64_t deviceBytes = dev.GetSectorCount() * static_cast<uint64_t>(ss);
  CSectorWindowReader reader(&dev, 0);
  static ZipEntryDecoder decoder;
  const ZipDataWalk w = decoder.Walk(reader, method, endMarker, 0, limit, uncompressed);
  if (!ZipEntryDecoder::Decodes(method)) {
    Check(w.state == ZipDataWalk::kNotDecoded);
    return 0;
  }
  if (w.state == ZipDataWalk::kNotDecoded) return 0;
  // Where it stopped, what it took and the last whole block lie within
  // the device and the limit.
  for (const uint64_t at : {w.end, w.taken, w.blockEnd}) {
    Check(at <= deviceBytes);
    Check(limit == UINT64_MAX || at <= limit + 1);
  }
  return 0;
}
