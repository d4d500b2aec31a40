// A file system's own units (its sectors, clusters, blocks) counted in the
// sectors of the device it is read through: a volume made in 4096-byte
// sectors is read in the 512-byte sectors of a view as well as in those of
// its own size.
#pragma once

#include <cstdint>

// How many sectors of `deviceSectorBytes` one unit of `unitBytes` spans; 0
// when the unit is no whole number of them (smaller, or not a multiple), or
// either size is 0.
inline uint32_t DeviceSectorsPerUnit(uint64_t unitBytes, uint64_t deviceSectorBytes) {
  if (unitBytes == 0 || deviceSectorBytes == 0 || unitBytes < deviceSectorBytes || unitBytes % deviceSectorBytes != 0)
    return 0;
  const uint64_t n = unitBytes / deviceSectorBytes;
  return n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}
