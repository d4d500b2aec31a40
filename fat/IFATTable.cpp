#include "fat/IFATTable.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>

#include "fat/FatBytes.h"
#include "storage/CBadSectorMap.h"
#include "storage/IStorageDevice.h"
#include "libs/runlog/RunLog.h"

namespace {

constexpr uint32_t kFat32Bad = 0x0FFFFFF7u;
constexpr uint32_t kFat32Last = 0x0FFFFFF6u;
constexpr uint32_t kFat16Bad = 0xFFF7u;
constexpr uint32_t kFat16Last = 0xFFF6u;
constexpr uint32_t kFat32Mask = 0x0FFFFFFFu;
// The largest FAT32 in 512-byte sectors: 2^28 entries of 4 bytes.
constexpr uint32_t kFat32Max512 = (1u << 28) * 4 / 512;
// FAT12 and FAT16 copies are small enough to be held whole.
const FATTableMemory kWholeTable{UINT64_MAX, 0, 0};

uint32_t DeviceSectorSize(IStorageDevice* device) {
  if (device == nullptr) return 512;
  const int s = device->GetSectorSize();
  return s > 0 ? static_cast<uint32_t>(s) : 0;
}

}  // namespace

IRealFATTable::IRealFATTable(IStorageDevice* device, uint64_t fatStart, uint32_t fatSize, uint32_t entrySize,
                             uint64_t clusterCount)
    : m_device(device),
      m_fatStart(fatStart),
      m_fatSize(fatSize),
      m_entryCount(0),
      m_sectorSize(DeviceSectorSize(device)),
      m_clusterCount(clusterCount) {
  const uint64_t count = static_cast<uint64_t>(fatSize) * m_sectorSize / entrySize;
  m_entryCount = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
}

void IRealFATTable::Load(uint32_t minSectors, uint32_t maxSectors, const FATTableMemory& memory) {
  if (m_device == nullptr || !fatbytes::IsSupportedSectorSize(m_sectorSize)) return;
  if (m_fatSize < minSectors || m_fatSize > maxSectors || m_fatSize == 0) return;
  const uint64_t deviceSectors = m_device->GetSectorCount();
  if (deviceSectors != 0 && (m_fatStart >= deviceSectors || m_fatSize > deviceSectors - m_fatStart)) {
    DebugTrace("FAT at %" PRIu64 " (%u sectors) lies past the device end", m_fatStart, m_fatSize);
    return;
  }
  const uint64_t fatBytes = static_cast<uint64_t>(m_fatSize) * m_sectorSize;
  uint64_t resident = fatBytes;
  if (fatBytes > memory.residentBytes) {
    // Whole sectors in memory, whole sectors a page.
    resident = memory.residentBytes / m_sectorSize * m_sectorSize;
    m_pageBytes = std::max<uint32_t>(memory.pageBytes / m_sectorSize, 1) * m_sectorSize;
    m_maxPages = std::max<uint32_t>(memory.cachedPages, 1);
    DebugTrace("FAT at %" PRIu64 ": %" PRIu64 " of %" PRIu64 " bytes held, the rest read when asked", m_fatStart,
               resident, fatBytes);
  }
  m_bytes.assign(static_cast<size_t>(resident), 0);
  if (resident != 0 && !m_device->ReadSectors(m_bytes.data(), m_fatStart, resident / m_sectorSize)) {
    // Bytes of a failed read are not judged: the copy stays unloaded.
    ReleaseTrace("FAT read failed at sector %" PRIu64, m_fatStart);
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    return;
  }
  NoteUnread(0, resident / m_sectorSize);
  m_fatBytes = fatBytes;
  m_loaded = true;
}

void IRealFATTable::NoteUnread(uint64_t first, uint64_t count) const {
  std::vector<BadSectorRange> ranges;
  if (count == 0 || m_device->UnreadSectors(m_fatStart + first, count, &ranges) == 0) return;
  const uint64_t s = m_sectorSize;
  for (const BadSectorRange& r : ranges) {
    const uint64_t from = std::max(r.startSector, m_fatStart + first) - m_fatStart;
    const uint64_t to = std::min(r.endSector + 1, m_fatStart + first + count) - m_fatStart;
    if (from >= to) continue;
    const std::pair<uint64_t, uint64_t> bytes{from * s, to * s};
    if (std::find(m_unread.begin(), m_unread.end(), bytes) == m_unread.end()) m_unread.push_back(bytes);
  }
}

bool IRealFATTable::EntryUnread(uint32_t index) const {
  if (m_unread.empty()) return false;
  const uint64_t from = EntryOffset(index), to = from + EntryWidth();
  for (const auto& r : m_unread)
    if (r.first < to && from < r.second) return true;
  return false;
}

void IRealFATTable::UnreadEntries(std::vector<std::pair<uint64_t, uint64_t>>& out) const {
  // The first entry whose bytes reach past `byte`, by halving (the offsets
  // rise with the entry number).
  const auto firstPast = [this](uint64_t byte) {
    uint64_t lo = 0, hi = m_entryCount;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (EntryOffset(static_cast<uint32_t>(mid)) + EntryWidth() > byte)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  const auto firstFrom = [this](uint64_t byte) {
    uint64_t lo = 0, hi = m_entryCount;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (EntryOffset(static_cast<uint32_t>(mid)) >= byte)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  for (const auto& r : m_unread) {
    const uint64_t from = firstPast(r.first), to = firstFrom(r.second);
    if (from < to) out.emplace_back(from, to);
  }
}

bool IRealFATTable::TakeLostHead() {
  // The first sector in the smallest sectors a FAT has: a device of larger
  // ones may hold more of the copy in the sector that holds it.
  constexpr uint64_t kHead = 512;
  if (m_lostHead != FATLostHead::kEntriesUnknown || !m_loaded || m_bytes.size() < kHead) return false;
  // A sector that did not read holds zeros, as one wiped does: either way
  // nothing of it is known (a device sector that did not read is noted
  // whole already).
  const auto head = m_bytes.begin() + kHead;
  if (std::any_of(m_bytes.begin(), head, [](uint8_t b) { return b != 0; })) return false;
  // Zeros past it too are no table: nothing tells a chain from free space.
  if (std::none_of(head, m_bytes.end(), [](uint8_t b) { return b != 0; })) return false;
  const std::pair<uint64_t, uint64_t> first{0, kHead};
  if (std::find(m_unread.begin(), m_unread.end(), first) == m_unread.end()) m_unread.push_back(first);
  m_headLost = true;
  DebugTrace("FAT at %" PRIu64 ": its first sector is lost, its entries unknown", m_fatStart);
  return true;
}

void IRealFATTable::LoadScaled(uint32_t min512, uint32_t max512, const FATTableMemory& memory) {
  const uint32_t k = m_sectorSize / 512;
  if (k != 0) Load(min512 / k, max512 / k, memory);
}

const uint8_t* IRealFATTable::EntryBytes(uint64_t offset, uint32_t width) const {
  if (offset + width <= m_bytes.size()) return m_bytes.data() + offset;
  if (!m_loaded || m_pageBytes == 0 || offset + width > m_fatBytes) return nullptr;
  // Pages start where the resident part ends; both are whole sectors, and
  // entries never straddle them (4-byte entries, sectors of 512 and more).
  const uint64_t past = offset - m_bytes.size();
  const Page* page = CachedPage(past / m_pageBytes);
  return page != nullptr ? page->bytes.data() + past % m_pageBytes : nullptr;
}

const IRealFATTable::Page* IRealFATTable::CachedPage(uint64_t index) const {
  ++m_useClock;
  if (m_lastPage < m_pages.size() && m_pages[m_lastPage].index == index) {
    m_pages[m_lastPage].lastUse = m_useClock;
    return &m_pages[m_lastPage];
  }
  const auto held = m_slotOf.find(index);
  if (held != m_slotOf.end()) {
    m_lastPage = held->second;
    m_pages[m_lastPage].lastUse = m_useClock;
    return &m_pages[m_lastPage];
  }
  // A page that did not read is not asked for again.
  if (std::find(m_failedPages.begin(), m_failedPages.end(), index) != m_failedPages.end()) return nullptr;
  size_t slot = m_pages.size();
  if (m_pages.size() >= m_maxPages) {
    // The page used longest ago gives way.
    slot = 0;
    for (size_t i = 1; i < m_pages.size(); ++i)
      if (m_pages[i].lastUse < m_pages[slot].lastUse) slot = i;
    m_slotOf.erase(m_pages[slot].index);
  } else {
    m_pages.emplace_back();
  }
  Page& page = m_pages[slot];
  const uint64_t first = m_bytes.size() + index * m_pageBytes;
  const uint64_t bytes = std::min<uint64_t>(m_pageBytes, m_fatBytes - first);
  page.bytes.resize(m_pageBytes);
  if (!m_device->ReadSectors(page.bytes.data(), m_fatStart + first / m_sectorSize, bytes / m_sectorSize)) {
    ReleaseTrace("FAT read failed at sector %" PRIu64 " (%" PRIu64 " sectors)", m_fatStart + first / m_sectorSize,
                 bytes / m_sectorSize);
    // The slot stays empty: the last one takes its place.
    if (slot + 1 != m_pages.size()) {
      m_pages[slot] = std::move(m_pages.back());
      m_slotOf[m_pages[slot].index] = slot;
    }
    m_pages.pop_back();
    m_lastPage = m_pages.size();
    m_failedPages.push_back(index);
    m_readFailed = true;
    return nullptr;
  }
  NoteUnread(first / m_sectorSize, bytes / m_sectorSize);
  page.index = index;
  page.lastUse = m_useClock;
  m_slotOf[index] = slot;
  m_lastPage = slot;
  return &page;
}

uint32_t IRealFATTable::CheckedLimit() const {
  if (m_clusterCount != 0 && m_clusterCount + 2 < m_entryCount) return static_cast<uint32_t>(m_clusterCount + 2);
  return m_entryCount;
}

bool IRealFATTable::ValidateChains(uint32_t badMarker, uint32_t lastData) {
  const uint32_t limit = CheckedLimit();
  for (uint32_t i = 2; i < limit; ++i) {
    const uint32_t e = RawEntry(i);
    if ((e >= limit && e < badMarker) || e == 1 || e == i) return false;
  }
  // Every cluster is walked once: a walk stops at the first cluster an
  // earlier walk reached. A cluster reached twice (two chains joining, or a
  // loop back into the chain) fails; so does a loop back to the head.
  std::vector<bool> reached(limit, false);  // has a predecessor
  std::vector<bool> seen(limit, false);
  for (uint32_t head = 2; head < limit; ++head) {
    if (seen[head]) continue;
    seen[head] = true;
    uint32_t cur = head;
    for (;;) {
      const uint32_t next = RawEntry(cur);
      if (next < 2 || next > lastData) break;
      if (next == head) return false;   // loop
      if (reached[next]) return false;  // joined chains or loop
      reached[next] = true;
      if (seen[next]) break;  // rest validated by an earlier walk
      seen[next] = true;
      cur = next;
    }
  }
  // Entries that did not read were judged by no bytes: the copy is not kept.
  return !m_readFailed;
}

// ---- FAT32 ----

CFAT32Table::CFAT32Table(IStorageDevice* device, uint64_t fatStart, uint32_t fatSize, uint64_t clusterCount,
                         const FATTableMemory& memory)
    : IRealFATTable(device, fatStart, fatSize, 4, clusterCount) {
  LoadScaled(256, kFat32Max512, memory);
}

uint32_t CFAT32Table::RawEntry(uint32_t index) const {
  // The top four bits are reserved: a cluster number, a free or an end
  // mark is in the low 28 whatever they hold. An entry that does not read
  // is taken for a bad cluster.
  const uint8_t* p = EntryBytes(static_cast<uint64_t>(index) * 4, 4);
  return p != nullptr ? ReadLE32(p) & kFat32Mask : kFat32Bad;
}

uint32_t CFAT32Table::GetEntry(uint32_t index) {
  if (!IsLoaded() || index >= m_entryCount) return 0;
  return RawEntry(index);
}

bool CFAT32Table::Validate() {
  if (!IsLoaded() || m_entryCount < 2) return false;
  const bool head = RawEntry(0) == 0x0FFFFFF8u && (RawEntry(1) & 0x0FFFFFF8u) == 0x0FFFFFF8u;
  if (!head && !TakeLostHead()) return false;
  return ValidateChains(kFat32Bad, kFat32Last);
}

// ---- FAT16 ----

CFAT16Table::CFAT16Table(IStorageDevice* device, uint64_t fatStart, uint32_t fatSize, uint64_t clusterCount)
    : IRealFATTable(device, fatStart, fatSize, 2, clusterCount) {
  LoadScaled(12, 256, kWholeTable);
}

uint32_t CFAT16Table::RawEntry(uint32_t index) const {
  return ReadLE16(m_bytes.data() + static_cast<size_t>(index) * 2);
}

uint32_t CFAT16Table::GetEntry(uint32_t index) {
  if (!IsLoaded() || index >= m_entryCount) return 0;
  const uint32_t v = RawEntry(index);
  if (v == kFat16Bad) return kFat32Bad;
  if (v < 0xFFF8u) return v;
  return 0x0FFFFFF8u;
}

bool CFAT16Table::Validate() {
  if (!IsLoaded() || m_entryCount < 2) return false;
  if (!fatbytes::IsCleanFAT16Head(ReadLE32(m_bytes.data())) && !TakeLostHead()) return false;
  return ValidateChains(kFat16Bad, kFat16Last);
}

// ---- FAT12 ----

CFAT12Table::CFAT12Table(IStorageDevice* device, uint64_t fatStart, uint32_t fatSize, uint64_t clusterCount)
    : IRealFATTable(device, fatStart, fatSize, 4, clusterCount) {
  Load(1, 12, kWholeTable);
}

uint32_t CFAT12Table::RawEntry(uint32_t index) const {
  const size_t off = static_cast<size_t>(index) * 3 / 2;
  const uint32_t word = ReadLE16(m_bytes.data() + off);
  return (index & 1) ? (word >> 4) : (word & 0x0FFF);
}

uint32_t CFAT12Table::GetEntry(uint32_t index) {
  if (!IsLoaded()) return 0;
  const size_t off = static_cast<size_t>(index) * 3 / 2;
  if (off + 2 > m_bytes.size()) return 0;
  const uint32_t v = RawEntry(index);
  if (v == 0xFFFu) return 0xFFFFFFFFu;
  if (v < 0xFF8u) return v;
  return 0x0FFFFFF8u;
}

bool CFAT12Table::Validate() {
  if (m_bytes.size() < 3) return false;
  return ((m_bytes[0] & 0xF0) == 0xF0 && m_bytes[1] == 0xFF && m_bytes[2] == 0xFF) || TakeLostHead();
}

// ---- double table ----

CDoubleFATTable::~CDoubleFATTable() {
  delete m_primary;
  delete m_secondary;
}

bool CDoubleFATTable::HasReadFailure() const {
  const IRealFATTable* copy = m_primary != nullptr ? m_primary : m_secondary;
  return copy != nullptr && copy->HasReadFailure();
}

uint32_t CDoubleFATTable::GetEntry(uint32_t cluster) {
  // The first copy that read the entry answers; none: not known.
  bool any = false;
  for (IRealFATTable* copy : {m_primary, m_secondary}) {
    if (copy == nullptr) continue;
    any = true;
    if (!copy->EntryUnread(cluster)) return copy->GetEntry(cluster);
  }
  return any ? kFat32Bad : 0;
}

std::vector<std::pair<uint64_t, uint64_t>> CDoubleFATTable::UnknownEntries() const {
  std::vector<std::pair<uint64_t, uint64_t>> lead, other, out;
  const auto sorted = [](const IRealFATTable* copy, std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    copy->UnreadEntries(ranges);
    std::sort(ranges.begin(), ranges.end());
  };
  if (m_primary == nullptr && m_secondary == nullptr) return out;
  sorted(m_primary != nullptr ? m_primary : m_secondary, lead);
  if (m_primary == nullptr || m_secondary == nullptr) return lead;
  // Unknown where neither copy read the entry.
  sorted(m_secondary, other);
  for (const auto& a : lead)
    for (const auto& b : other) {
      const uint64_t from = std::max(a.first, b.first), to = std::min(a.second, b.second);
      if (from < to) out.emplace_back(from, to);
    }
  std::sort(out.begin(), out.end());
  return out;
}

IRealFATTable* CreateRealFATTable(IStorageDevice* device, int type, uint64_t fatStart, uint32_t fatSize,
                                  uint64_t clusterCount, const FATTableMemory& memory, FATLostHead lostHead) {
  IRealFATTable* table = nullptr;
  if (type == 0)
    table = new CFAT12Table(device, fatStart, fatSize, clusterCount);
  else if (type == 1)
    table = new CFAT16Table(device, fatStart, fatSize, clusterCount);
  else if (type == 2)
    table = new CFAT32Table(device, fatStart, fatSize, clusterCount, memory);
  else
    return nullptr;
  table->SetLostHead(lostHead);
  if (!table->Validate()) {
    DebugTrace("FAT copy at %" PRIu64 " (type %d, %u sectors) rejected", fatStart, type, fatSize);
    delete table;
    return nullptr;
  }
  return table;
}

CDoubleFATTable* CreateFATTable(IStorageDevice* device, uint64_t fatStart, int type, uint32_t fatSize, int primary,
                                int secondary, uint64_t clusterCount, const FATTableMemory& memory,
                                FATLostHead lostHead) {
  IRealFATTable* first = nullptr;
  IRealFATTable* second = nullptr;
  if (primary || !secondary)
    first = CreateRealFATTable(device, type, fatStart, fatSize, clusterCount, memory, lostHead);
  if (secondary && (first == nullptr || first->HasUnread()))
    second = CreateRealFATTable(device, type, fatStart + fatSize, fatSize, clusterCount, memory, lostHead);
  return new CDoubleFATTable(first, second);
}

void DeleteFATTable(IFATTable* table) {
  delete table;
}
