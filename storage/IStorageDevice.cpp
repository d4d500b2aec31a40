#include "storage/IStorageDevice.h"

#include <algorithm>

#include "storage/CSimulateStorageDevice.h"

IStorageDevice* IStorageDevice::Get512ByteDevice() {
  if (GetSectorSize() == 512) return this;
  if (!m_view512) m_view512 = new CSimulateStorageDevice(this);
  return m_view512;
}

uint64_t IStorageDevice::UnreadSectors(uint64_t /*first*/, uint64_t /*count*/, std::vector<BadSectorRange>* /*out*/) {
  return 0;
}

uint64_t UnreadSectorsBelow(IStorageDevice* below, uint64_t offset, uint64_t limit, uint64_t first, uint64_t count,
                            std::vector<BadSectorRange>* out) {
  if (!below || count == 0 || first >= limit) return 0;
  const uint64_t n = std::min(count, limit - first);
  std::vector<BadSectorRange> found;
  const uint64_t total = below->UnreadSectors(offset + first, n, out ? &found : nullptr);
  if (out)
    for (const BadSectorRange& r : found) out->push_back({r.startSector - offset, r.endSector - offset});
  return total;
}
