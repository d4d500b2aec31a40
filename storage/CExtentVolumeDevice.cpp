#include "storage/CExtentVolumeDevice.h"

CExtentVolumeDevice::CExtentVolumeDevice(EDynamicVolumeType type, const LdmVolumeInfo& info,
                                         const std::vector<LdmExtentRecord*>& extents)
    : IDynamicDevice(type, info) {
  m_extents.reserve(extents.size());
  for (const LdmExtentRecord* e : extents)
    if (e) m_extents.push_back(*e);
}

int CExtentVolumeDevice::GetSectorSize() {
  for (const auto& e : m_extents)
    if (e.device) return e.device->GetSectorSize();
  return 512;
}

void CExtentVolumeDevice::CopyExtents(std::vector<LdmExtentRecord*>& out) {
  for (auto& e : m_extents) out.push_back(&e);
}

uint64_t CExtentVolumeDevice::UnreadInExtent(const LdmExtentRecord& e, uint64_t offset, uint64_t count,
                                             uint64_t volumeFirst, std::vector<BadSectorRange>* out) {
  if (!e.device || count == 0 || e.startSector > UINT64_MAX - offset) return 0;
  std::vector<BadSectorRange> found;
  const uint64_t n = e.device->UnreadSectors(e.startSector + offset, count, out ? &found : nullptr);
  const uint64_t base = e.startSector + offset;
  if (out)
    for (const BadSectorRange& r : found)
      out->push_back({volumeFirst + (r.startSector - base), volumeFirst + (r.endSector - base)});
  return n;
}

bool CExtentVolumeDevice::ReadExtent(const LdmExtentRecord& e, uint64_t offset, uint64_t count,
                                     unsigned char* out) {
  if (!e.device || offset > e.sectorCount || count > e.sectorCount - offset) return false;
  if (e.startSector > UINT64_MAX - offset) return false;
  return e.device->ReadSectors(out, e.startSector + offset, count) != 0;
}
