// The allocation record of a FAT12, FAT16 or FAT32 volume, read from the
// volume's own bytes: how many clusters it has, how large they are, and how
// many of them its file allocation table marks free. A FUSE mount of FAT
// (fusefat) reports no free space at all; this count is what proves such a
// volume full, or not.
//
// Every length and offset comes from the boot sector and is checked against
// the volume before it is used; a read that fails is a failure, never a free
// (or a used) cluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class IRawDisk;

struct FatGeometry {
  int bits = 0;  // 12, 16 or 32
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint64_t clusters = 0;        // data clusters, numbered 2 .. clusters + 1
  uint64_t fatOffset = 0;       // byte offset of the table the volume uses
  uint64_t fatUsedBytes = 0;    // bytes of it that hold entries 0 .. clusters + 1
  uint64_t ClusterBytes() const { return static_cast<uint64_t>(bytesPerSector) * sectorsPerCluster; }
};

// The geometry the FAT boot sector `boot` (its first `size` bytes, at least
// 512) describes, for a volume of `volumeBytes` bytes. False, with why,
// when it is no FAT boot sector or its geometry does not fit the volume
// (a table too small for its clusters, a file system larger than the
// volume, sizes out of range).
bool ParseFatGeometry(const uint8_t* boot, size_t size, uint64_t volumeBytes, FatGeometry* out, std::string* why);

// Reads the boot sector and the table of the FAT volume `volume` (its bytes
// from byte 0) and counts the clusters the table marks free (entry 0).
// With `stopAt` nonzero the count ends once that many were found (the
// answer is then a lower bound, enough to tell a volume that is not full).
// False, with why, when the volume is no FAT volume or a read failed.
bool CountFatFreeClusters(IRawDisk& volume, uint64_t stopAt, FatGeometry* geometry, uint64_t* freeClusters,
                          std::string* why);

}  // namespace platform
