#include "storage/CSimpleVolumeDevice.h"

#include <algorithm>

uint64_t CSimpleVolumeDevice::MemberUnread(uint64_t first, uint64_t count, std::vector<BadSectorRange>* out) {
  if (m_extents.empty() || first >= m_extents[0].sectorCount) return 0;
  return UnreadInExtent(m_extents[0], first, std::min(count, m_extents[0].sectorCount - first), first, out);
}

int CSimpleVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!PrepareRead(buffer, first, count)) return 0;
  if (m_extents.empty() || !m_extents[0].device) return 0;
  if (count == 0) return 1;
  // Only inside the extent: sectors past it belong to something else.
  return ReadExtent(m_extents[0], first, count, static_cast<unsigned char*>(buffer)) ? 1 : 0;
}
