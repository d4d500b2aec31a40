// The ids of FAT and exFAT nodes. A node made from a directory entry is
// known by where that entry lies: the byte offset, on the device the search
// reads, of its entry (a FAT file's short entry, an exFAT set's File entry).
// No two entries share a place, so no two such nodes of a tree share an id,
// whatever their clusters, and the same image gives the same ids on every
// run. A folder that no entry names (a folder found by its clusters alone,
// a volume's root) is known by the byte offset of its first sector plus
// one: never a multiple of 32, so never an entry's id either.
#pragma once

#include <cstdint>

// The id of the node whose entry starts `byteOffset` bytes into the device.
inline int64_t FatEntryNodeId(uint64_t byteOffset) {
  return byteOffset > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(byteOffset);
}

// The id of the entry `offsetInSector` bytes into sector `sector`.
inline int64_t FatEntryNodeId(uint64_t sector, uint32_t sectorSize, uint64_t offsetInSector) {
  if (sectorSize != 0 && sector > (static_cast<uint64_t>(INT64_MAX) - offsetInSector) / sectorSize) return INT64_MAX;
  return FatEntryNodeId(sector * sectorSize + offsetInSector);
}

// The id of a folder known only by the sector its first cluster starts at.
inline int64_t FatClusterFolderId(uint64_t sector, uint32_t sectorSize) {
  if (sectorSize != 0 && sector > (static_cast<uint64_t>(INT64_MAX) - 1) / sectorSize) return INT64_MAX;
  return static_cast<int64_t>(sector * sectorSize + 1);
}
