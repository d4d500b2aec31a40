#include "storage/CBadSectorMap.h"

#include <algorithm>

void CBadSectorMap::Add(uint64_t first, uint64_t last) {
  if (last < first) return;
  std::lock_guard<std::mutex> guard(m_lock);
  // Merge with every range that overlaps or touches first..last.
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin()) {
    auto before = std::prev(it);
    if (before->second == UINT64_MAX || before->second + 1 >= first) it = before;
  }
  while (it != m_ranges.end() && (last == UINT64_MAX || it->first <= last + 1)) {
    first = std::min(first, it->first);
    last = std::max(last, it->second);
    it = m_ranges.erase(it);
  }
  m_ranges.emplace(first, last);
  m_empty = false;
}

void CBadSectorMap::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_ranges.clear();
  m_empty = true;
}

bool CBadSectorMap::Intersects(uint64_t first, uint64_t last) const {
  if (m_empty) return false;
  return Unread(first, last) != 0;
}

uint64_t CBadSectorMap::Unread(uint64_t first, uint64_t last, std::vector<BadSectorRange>* out) const {
  if (m_empty || last < first) return 0;
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin()) --it;
  uint64_t total = 0;
  for (; it != m_ranges.end() && it->first <= last; ++it) {
    if (it->second < first) continue;
    const BadSectorRange r{std::max(first, it->first), std::min(last, it->second)};
    total += r.endSector - r.startSector + 1;
    if (out) out->push_back(r);
  }
  return total;
}

bool CBadSectorMap::FirstIn(uint64_t first, uint64_t last, BadSectorRange* out) const {
  if (m_empty || last < first) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin() && std::prev(it)->second >= first) --it;
  if (it == m_ranges.end() || it->first > last) return false;
  *out = {std::max(first, it->first), std::min(last, it->second)};
  return true;
}

std::vector<BadSectorRange> CBadSectorMap::Ranges() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<BadSectorRange> all;
  all.reserve(m_ranges.size());
  for (const auto& [first, last] : m_ranges) all.push_back({first, last});
  return all;
}

uint32_t CBadSectorMap::GetCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<uint32_t>(m_ranges.size());
}
