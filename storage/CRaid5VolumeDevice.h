// A RAID-5 dynamic volume: one stripe per row holds the parity of the
// others, rotating from the last column down; a missing or unreadable member
// is rebuilt from the other columns.
#pragma once

#include <cstddef>

#include "storage/CStripedVolumeDevice.h"

class CRaid5VolumeDevice : public CStripedVolumeDevice {
 public:
  using CStripedVolumeDevice::CStripedVolumeDevice;
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  // The sectors of its data column that could not be read and that the
  // other columns cannot rebuild.
  uint64_t MemberUnread(uint64_t first, uint64_t count, std::vector<BadSectorRange>* out) override;

 private:
  // Reads `piece` sectors at column position `at` of one column; false on a
  // missing member or a failed read. `bounds` is cleared when the piece does
  // not lie inside the column's extent.
  bool ReadColumn(size_t column, uint64_t at, uint64_t piece, unsigned char* out, bool& bounds);
  // Whether the member of a column could not read sectors of the piece
  // (they are appended to `out` in column positions).
  bool ColumnUnread(size_t column, uint64_t at, uint64_t piece, std::vector<BadSectorRange>* out);
  // The piece of `column` as the XOR of the other columns' pieces; false
  // (and `out` untouched) when one of them cannot give its piece whole.
  bool Rebuild(size_t column, uint64_t at, uint64_t piece, unsigned char* out, std::vector<unsigned char>& other);
  void Locate(uint64_t pos, size_t& column, uint64_t& at, uint64_t& inStripe) const;
};
