#include "storage/CRaid5VolumeDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

bool CRaid5VolumeDevice::ReadColumn(size_t column, uint64_t at, uint64_t piece, unsigned char* out, bool& bounds) {
  const LdmExtentRecord& e = m_extents[column];
  if (at < e.volumeOffset || at - e.volumeOffset > e.sectorCount || piece > e.sectorCount - (at - e.volumeOffset)) {
    bounds = false;
    return false;
  }
  return ReadExtent(e, at - e.volumeOffset, piece, out);
}

bool CRaid5VolumeDevice::ColumnUnread(size_t column, uint64_t at, uint64_t piece, std::vector<BadSectorRange>* out) {
  const LdmExtentRecord& e = m_extents[column];
  if (!e.device || at < e.volumeOffset || at - e.volumeOffset > e.sectorCount ||
      piece > e.sectorCount - (at - e.volumeOffset))
    return false;
  return UnreadInExtent(e, at - e.volumeOffset, piece, at, out) != 0;
}

bool CRaid5VolumeDevice::Rebuild(size_t column, uint64_t at, uint64_t piece, unsigned char* out,
                                 std::vector<unsigned char>& other) {
  const size_t bytes = size_t(piece) * size_t(GetSectorSize());
  std::vector<unsigned char> xored(bytes, 0);
  other.resize(bytes);
  bool bounds = true;
  for (size_t c = 0; c < m_extents.size(); ++c) {
    if (c == column) continue;
    // A column that could not read the piece whole cannot rebuild it.
    if (!ReadColumn(c, at, piece, other.data(), bounds) || ColumnUnread(c, at, piece, nullptr)) return false;
    for (size_t b = 0; b < bytes; ++b) xored[b] ^= other[b];
  }
  memcpy(out, xored.data(), bytes);
  return true;
}

// Where volume sector `pos` lies: its data column, its position in the
// columns, and how many sectors of its stripe follow it.
void CRaid5VolumeDevice::Locate(uint64_t pos, size_t& column, uint64_t& at, uint64_t& inStripe) const {
  const uint64_t n = m_extents.size();
  const uint64_t S = uint64_t(m_stripeSize), D = (n - 1) * S;
  const uint64_t row = pos / D;
  const uint64_t parity = n - 1 - row % n;
  const uint64_t dataIndex = (pos / S) % (n - 1);
  column = size_t((parity + 1 + dataIndex) % n);
  const uint64_t within = pos % S;
  at = row * S + within;
  inStripe = S - within;
}

int CRaid5VolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!PrepareRead(buffer, first, count)) return 0;
  if (m_extents.size() < 3) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const size_t sectorSize = size_t(GetSectorSize());
  std::vector<unsigned char> other;
  uint64_t pos = first, remaining = count;
  while (remaining > 0) {
    size_t column = 0;
    uint64_t at = 0, inStripe = 0;
    Locate(pos, column, at, inStripe);
    const uint64_t piece = std::min(remaining, inStripe);
    const size_t bytes = size_t(piece) * sectorSize;
    bool bounds = true;
    const bool read = ReadColumn(column, at, piece, out, bounds);
    if (!bounds) return 0;
    // A column that failed, or stood zeros in for sectors it could not
    // read, is rebuilt from the others: the XOR of the same piece of each.
    if ((!read || ColumnUnread(column, at, piece, nullptr)) && !Rebuild(column, at, piece, out, other) && !read) {
      memset(out, 0, bytes);
      return 0;
    }
    out += bytes;
    pos += piece;
    remaining -= piece;
  }
  return 1;
}

uint64_t CRaid5VolumeDevice::MemberUnread(uint64_t first, uint64_t count, std::vector<BadSectorRange>* out) {
  if (m_extents.size() < 3 || first >= m_info.size) return 0;
  count = std::min(count, m_info.size - first);
  uint64_t total = 0;
  for (uint64_t pos = first, end = first + count; pos < end;) {
    size_t column = 0;
    uint64_t at = 0, inStripe = 0;
    Locate(pos, column, at, inStripe);
    const uint64_t piece = std::min(end - pos, inStripe);
    std::vector<BadSectorRange> lost;
    if (ColumnUnread(column, at, piece, &lost)) {
      // Lost unless every other column holds the piece whole.
      bool rebuilt = true;
      for (size_t c = 0; c < m_extents.size() && rebuilt; ++c)
        rebuilt = c == column || (m_extents[c].device && !ColumnUnread(c, at, piece, nullptr));
      if (!rebuilt)
        for (const BadSectorRange& r : lost) {
          const BadSectorRange mine{pos + (r.startSector - at), pos + (r.endSector - at)};
          total += mine.endSector - mine.startSector + 1;
          if (out) out->push_back(mine);
        }
    }
    pos += piece;
  }
  return total;
}
