#include "carving/formats/pictures/FileCRWAnalyser.h"

#include <cstring>

#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "storage/IStorageDevice.h"

namespace {

struct EndRecord {
  uint8_t kind;        // the record's third byte
  uint64_t following;  // bytes of the file after the record
};
const EndRecord kEndRecords[3] = {{0xA8, 70}, {0xB2, 60}, {0xE4, 50}};
constexpr size_t kRecordBytes = 6;
// Around a sector boundary: the last 80 bytes of one sector and the first
// 16 of the next.
constexpr uint64_t kBeforeBoundary = 80, kAroundBoundary = 96;

// The record at p, or null.
const EndRecord* RecordAt(const uint8_t* p) {
  if (p[0] != 0x07 || p[1] != 0x28 || p[3] != 0 || p[4] != 0 || p[5] != 0) return nullptr;
  for (const EndRecord& r : kEndRecords)
    if (p[2] == r.kind) return &r;
  return nullptr;
}

}  // namespace

FileCRWAnalyser::FileCRWAnalyser() : IRawFileAnalyser(kTypeId) {}

int FileCRWAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  m_heapHeaderSeen = 0;
  if (!sector) return 0;
  if (!(memcmp(sector, "II\x1A\0", 4) == 0 || memcmp(sector, "MM\x1A\0", 4) == 0)) return 0;
  if (memcmp(sector + 4, "\0\0HEAP", 6) != 0) return 0;
  if (!(memcmp(sector + 10, "CCDR\x02", 5) == 0 || memcmp(sector + 10, "TIFP\x02", 5) == 0 ||
        memcmp(sector + 10, "ARCH\x02", 5) == 0))
    return 0;
  m_heapHeaderSeen = 1;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileCRWAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t s = reader.GetSectorSize();
  uint64_t size = kSizeWithoutEnd;
  uint64_t p = 0;
  while (p <= size) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || available < s) break;
    if (memcmp(d + s - 4, "\0\0\0\0", 4) != 0) {
      p += s;
      continue;
    }
    bool found = false;
    for (uint64_t i = 0; i + kRecordBytes < s && !found; ++i) {
      if (const EndRecord* r = RecordAt(d + i)) {
        size = p + i + r->following;
        found = true;
      }
    }
    if (found) break;
    const uint64_t end = p + s;
    if (p > 0) {
      // A record split over the boundary with the sector before.
      uint8_t around[kAroundBoundary];
      const uint64_t from = p - kBeforeBoundary;
      if (reader.Read(from, around, sizeof around) == sizeof around) {
        for (size_t i = 0; i + kRecordBytes <= sizeof around && !found; ++i) found = RecordAt(around + i) != nullptr;
      }
      if (found) {
        size = end;
        break;
      }
    }
    p = end;
  }
  if (p > size) NoteCarvingCap("CRW files cut at the size kept without an end record");
  info->SetFileSize(reader.ClipToDeviceEnd(size));
  return 1;
}

const RawFormatRow& FileCRWAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "CRW", "Canon Raw graphics file")
                                      .Key(0x49, 0x49, 0x1a, 0x00)
                                      .Holds(6, "HEAPCCDR\x02")
                                      .Key(0x4d, 0x4d, 0x1a, 0x00)
                                      .Holds(6, "HEAPCCDR\x02");
  return row;
}
