#include "scan/ClusterRanges.h"

#include <algorithm>

namespace {

// The first range that ends after `cluster`.
template <class Ranges>
auto EndingAfter(const Ranges& ranges, uint64_t cluster) {
  return std::upper_bound(ranges.begin(), ranges.end(), cluster,
                          [](uint64_t c, const std::pair<uint64_t, uint64_t>& r) { return c < r.second; });
}

}  // namespace

void ClusterRanges::Finish() {
  std::sort(m_ranges.begin(), m_ranges.end());
  size_t kept = 0;
  for (const auto& r : m_ranges) {
    if (kept > 0 && r.first <= m_ranges[kept - 1].second)
      m_ranges[kept - 1].second = std::max(m_ranges[kept - 1].second, r.second);
    else
      m_ranges[kept++] = r;
  }
  m_ranges.resize(kept);
}

bool ClusterRanges::Meets(uint64_t first, uint64_t end) const {
  const auto it = EndingAfter(m_ranges, first);
  return first < end && it != m_ranges.end() && it->first < end;
}

uint64_t ClusterRanges::PastRange(uint64_t cluster) const {
  const auto it = EndingAfter(m_ranges, cluster);
  return it != m_ranges.end() && it->first <= cluster ? it->second : cluster;
}

uint64_t ClusterRanges::NextStart(uint64_t cluster) const {
  const auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), cluster,
                                   [](uint64_t c, const std::pair<uint64_t, uint64_t>& r) { return c < r.first; });
  return it != m_ranges.end() ? it->first : UINT64_MAX;
}
