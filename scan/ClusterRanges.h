// Clusters as sorted, merged ranges [first, end): what the live files of a
// tree hold, asked whether a deleted file's clusters are taken now. Add
// every range, Finish, then ask.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class ClusterRanges {
 public:
  // An empty range (end <= first) adds nothing.
  void Add(uint64_t first, uint64_t end) {
    if (end > first) m_ranges.emplace_back(first, end);
  }
  // Sorts the ranges and merges those that meet or touch.
  void Finish();
  void Clear() { m_ranges.clear(); }
  bool Empty() const { return m_ranges.empty(); }

  bool Contains(uint64_t cluster) const { return Meets(cluster, cluster + 1); }
  // Whether a cluster of [first, end) lies in a range.
  bool Meets(uint64_t first, uint64_t end) const;
  // The end of the range that holds `cluster`, else `cluster`.
  uint64_t PastRange(uint64_t cluster) const;
  // The first cluster after `cluster` that begins a range; UINT64_MAX when
  // none does.
  uint64_t NextStart(uint64_t cluster) const;

 private:
  std::vector<std::pair<uint64_t, uint64_t>> m_ranges;
};
