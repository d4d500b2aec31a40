#include "carving/formats/pictures/FileX3FAnalyser.h"

#include <cstring>

#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "storage/IStorageDevice.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"

namespace {

const uint8_t kDirectory[4] = {'S', 'E', 'C', 'd'};
const uint8_t kZeros[4] = {0, 0, 0, 0};

}  // namespace

FileX3FAnalyser::FileX3FAnalyser() : IRawFileAnalyser(kTypeId) {}

int FileX3FAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, "FOVb", 4) != 0) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileX3FAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t s = reader.GetSectorSize();
  const uint64_t limit = RawMaxCarvedSize() / 2;

  uint64_t size = 0;
  uint64_t p = 0;
  for (; p <= limit; p += s) {
    size = p;
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || available < s) break;
    const uint8_t* tail = d + s - 4;
    if (memcmp(tail, kDirectory, 4) == 0) {
      size = p + s - 4 + kBytesFromDirectory;
      break;
    }
    if (memcmp(tail, kZeros, 4) != 0) continue;
    if (const uint8_t* q = FindBytes(d, static_cast<size_t>(s), kDirectory, 4)) {
      size = p + static_cast<uint64_t>(q - d) + kBytesFromDirectory;
      break;
    }
    if (p >= s) {
      // The signature across the boundary with the sector before.
      m_pair.resize(static_cast<size_t>(2 * s));
      if (reader.Read(p - s, m_pair.data(), m_pair.size()) == m_pair.size()) {
        if (const uint8_t* q = FindBytes(m_pair.data(), m_pair.size(), kDirectory, 4)) {
          size = p - s + static_cast<uint64_t>(q - m_pair.data()) + kBytesFromDirectory;
          break;
        }
      }
    }
  }
  if (p > limit) NoteCarvingCap("X3F files cut at their size limit");
  info->SetFileType(kTypeId);
  info->SetFileSize(reader.ClipToDeviceEnd(size));
  return 1;
}

const RawFormatRow& FileX3FAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "X3F", "X3F").Key("FOVb");
  return row;
}
