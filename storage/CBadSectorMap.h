// The sectors of one device that a recovery scan could not read, kept as
// ranges in the device's own sectors. Ranges that touch or overlap are
// merged, so each run of unreadable sectors is one range.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

struct BadSectorRange {
  uint64_t startSector = 0;
  uint64_t endSector = 0;  // the last sector of the range (inclusive)
};

class CBadSectorMap {
 public:
  CBadSectorMap() = default;
  CBadSectorMap(const CBadSectorMap&) = delete;
  CBadSectorMap& operator=(const CBadSectorMap&) = delete;

  // Records sectors first..last (inclusive; nothing when last < first).
  void Add(uint64_t first, uint64_t last);
  void Clear();
  // Whether some recorded sector lies in first..last (inclusive).
  bool Intersects(uint64_t first, uint64_t last) const;
  // The recorded sectors in first..last (inclusive), clipped to it and in
  // order, appended to `out` when given; answers how many there are.
  uint64_t Unread(uint64_t first, uint64_t last, std::vector<BadSectorRange>* out = nullptr) const;
  // The first recorded range that meets first..last, clipped to it; false
  // when there is none.
  bool FirstIn(uint64_t first, uint64_t last, BadSectorRange* out) const;
  // Every range, in order.
  std::vector<BadSectorRange> Ranges() const;
  uint32_t GetCount() const;
  bool Empty() const { return m_empty; }

 private:
  mutable std::mutex m_lock;
  std::map<uint64_t, uint64_t> m_ranges;  // first sector -> last sector
  std::atomic<bool> m_empty{true};
};
