#include "storage/CMirrorVolumeDevice.h"

#include <algorithm>
#include <cstring>

CMirrorVolumeDevice::CMirrorVolumeDevice(EDynamicVolumeType type, const LdmVolumeInfo& info, IDynamicDevice* first,
                                         IDynamicDevice* second)
    : IDynamicDevice(type, info) {
  if (first) m_halves.push_back(first);
  if (second) m_halves.push_back(second);
}

CMirrorVolumeDevice::~CMirrorVolumeDevice() {
  for (IDynamicDevice* h : m_halves) delete h;
}

int CMirrorVolumeDevice::GetSectorSize() { return m_halves.empty() ? 512 : m_halves[0]->GetSectorSize(); }

void CMirrorVolumeDevice::CopyExtents(std::vector<LdmExtentRecord*>& out) {
  for (IDynamicDevice* h : m_halves) h->CopyExtents(out);
}

bool CMirrorVolumeDevice::ReadFromAnyHalf(unsigned char* out, uint64_t first, uint64_t count,
                                          std::vector<unsigned char>& scratch) {
  // A half that fails may have filled part of its buffer: read into scratch.
  const size_t sectorSize = size_t(GetSectorSize());
  const size_t bytes = size_t(count) * sectorSize;
  scratch.resize(bytes);
  bool taken = false;
  // The sectors `out` holds zeros for: its half could not read them.
  std::vector<BadSectorRange> missing;
  for (IDynamicDevice* h : m_halves) {
    if (h->GetSectorSize() != GetSectorSize()) continue;
    if (!h->ReadSectors(scratch.data(), first, count)) continue;
    if (!taken) {
      memcpy(out, scratch.data(), bytes);
      h->UnreadSectors(first, count, &missing);
      taken = true;
    } else {
      // The other half gives what it could read of those.
      std::vector<BadSectorRange> still;
      for (const BadSectorRange& r : missing)
        for (uint64_t s = r.startSector; s <= r.endSector; ++s) {
          if (h->UnreadSectors(s, 1)) {
            if (!still.empty() && still.back().endSector + 1 == s)
              still.back().endSector = s;
            else
              still.push_back({s, s});
            continue;
          }
          const size_t at = size_t(s - first) * sectorSize;
          memcpy(out + at, scratch.data() + at, sectorSize);
        }
      missing.swap(still);
    }
    if (missing.empty()) return true;
  }
  return taken;
}

uint64_t CMirrorVolumeDevice::MemberUnread(uint64_t first, uint64_t count, std::vector<BadSectorRange>* out) {
  // A sector is lost when every half lost it.
  std::vector<BadSectorRange> lost;
  bool any = false;
  for (IDynamicDevice* h : m_halves) {
    if (h->GetSectorSize() != GetSectorSize()) continue;
    std::vector<BadSectorRange> mine;
    h->UnreadSectors(first, count, &mine);
    if (!any) {
      lost.swap(mine);
      any = true;
      continue;
    }
    std::vector<BadSectorRange> both;
    for (size_t i = 0, j = 0; i < lost.size() && j < mine.size();) {
      const uint64_t from = std::max(lost[i].startSector, mine[j].startSector);
      const uint64_t to = std::min(lost[i].endSector, mine[j].endSector);
      if (from <= to) both.push_back({from, to});
      if (lost[i].endSector < mine[j].endSector)
        ++i;
      else
        ++j;
    }
    lost.swap(both);
  }
  uint64_t total = 0;
  for (const BadSectorRange& r : lost) total += r.endSector - r.startSector + 1;
  if (out) out->insert(out->end(), lost.begin(), lost.end());
  return total;
}

int CMirrorVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!PrepareRead(buffer, first, count)) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const size_t sectorSize = size_t(GetSectorSize());
  std::vector<unsigned char> scratch;
  uint64_t pos = first, remaining = count;
  while (remaining > 0) {
    const uint64_t chunk = remaining < uint64_t(m_chunkSize) ? remaining : uint64_t(m_chunkSize);
    if (!ReadFromAnyHalf(out, pos, chunk, scratch)) {
      // Sector by sector; a sector no half can read stays zero.
      for (uint64_t s = 0; s < chunk; ++s)
        if (!ReadFromAnyHalf(out + size_t(s) * sectorSize, pos + s, 1, scratch)) NoteLost(pos + s, 1);
    }
    out += size_t(chunk) * sectorSize;
    pos += chunk;
    remaining -= chunk;
  }
  return 1;
}
