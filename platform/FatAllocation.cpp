#include "platform/FatAllocation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "include/ByteOrder.h"
#include "platform/RawDisk.h"

namespace platform {

namespace {

constexpr size_t kBootBytes = 512;
// The table is read in pieces of this size (a multiple of both entry sizes).
constexpr size_t kTablePiece = 1u << 20;
// Clusters of more than this are no FAT any driver writes.
constexpr uint64_t kMaxClusterBytes = 256u << 10;
// The largest cluster number a FAT32 entry can name (28 bits, below the
// reserved values).
constexpr uint64_t kMaxFat32Clusters = 0x0FFFFFF5ull - 2;

bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool Refuse(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// Entry `cluster` of a table piece: FAT16 and FAT32 pieces begin at an
// entry (the index counts from there), FAT12 tables are read whole.
uint32_t Entry(const FatGeometry& g, const uint8_t* table, uint64_t cluster) {
  switch (g.bits) {
    case 12: {
      const uint64_t at = cluster + cluster / 2;
      const uint16_t pair = ReadLE16(table + at);
      return (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
    }
    case 16:
      return ReadLE16(table + cluster * 2);
    default:
      return ReadLE32(table + cluster * 4) & 0x0FFFFFFF;
  }
}

}  // namespace

bool ParseFatGeometry(const uint8_t* boot, size_t size, uint64_t volumeBytes, FatGeometry* out, std::string* why) {
  if (!boot || size < kBootBytes) return Refuse(why, "the boot sector is short");
  if (boot[510] != 0x55 || boot[511] != 0xAA) return Refuse(why, "no boot sector signature");
  if (boot[0] != 0xEB && boot[0] != 0xE9) return Refuse(why, "no FAT boot sector jump");
  FatGeometry g;
  g.bytesPerSector = ReadLE16(boot + 11);
  g.sectorsPerCluster = boot[13];
  if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !PowerOfTwo(g.bytesPerSector))
    return Refuse(why, "the sector size is not one of FAT");
  if (!PowerOfTwo(g.sectorsPerCluster) || g.ClusterBytes() > kMaxClusterBytes)
    return Refuse(why, "the cluster size is not one of FAT");
  const uint64_t reserved = ReadLE16(boot + 14);
  const uint64_t fats = boot[16];
  const uint64_t rootEntries = ReadLE16(boot + 17);
  const uint64_t total16 = ReadLE16(boot + 19);
  const uint64_t fatSize16 = ReadLE16(boot + 22);
  const uint64_t total = total16 ? total16 : ReadLE32(boot + 32);
  const uint64_t fatSectors = fatSize16 ? fatSize16 : ReadLE32(boot + 36);
  if (reserved == 0 || fats == 0 || fats > 4 || total == 0 || fatSectors == 0)
    return Refuse(why, "the boot sector's counts are not those of FAT");
  const uint64_t bps = g.bytesPerSector;
  if (total > volumeBytes / bps) return Refuse(why, "the file system is larger than its volume");
  const uint64_t rootSectors = (rootEntries * 32 + bps - 1) / bps;
  const uint64_t dataStart = reserved + fats * fatSectors + rootSectors;  // all below 2^40: no overflow
  if (dataStart >= total) return Refuse(why, "the file system has no data area");
  g.clusters = (total - dataStart) / g.sectorsPerCluster;
  if (g.clusters == 0) return Refuse(why, "the file system has no data area");
  g.bits = g.clusters < 4085 ? 12 : g.clusters < 65525 ? 16 : 32;
  if (g.bits == 32) {
    if (fatSize16 != 0 || rootEntries != 0) return Refuse(why, "a FAT32 cluster count in a FAT12/16 boot sector");
    if (g.clusters > kMaxFat32Clusters) return Refuse(why, "more clusters than FAT32 can number");
  } else if (fatSize16 == 0 || rootEntries == 0) {
    return Refuse(why, "a FAT12/16 cluster count in a FAT32 boot sector");
  }
  const uint64_t entries = g.clusters + 2;
  g.fatUsedBytes = g.bits == 12 ? (entries * 3 + 1) / 2 : entries * static_cast<uint64_t>(g.bits / 8);
  if (g.fatUsedBytes > fatSectors * bps) return Refuse(why, "the table is too small for the clusters");
  uint64_t active = 0;
  if (g.bits == 32) {
    const uint16_t flags = ReadLE16(boot + 40);
    if (flags & 0x80) active = flags & 0x0F;  // mirroring off: one table is in use
    if (active >= fats) return Refuse(why, "the table in use is not one of the volume's");
  }
  g.fatOffset = (reserved + active * fatSectors) * bps;
  *out = g;
  return true;
}

bool CountFatFreeClusters(IRawDisk& volume, uint64_t stopAt, FatGeometry* geometry, uint64_t* freeClusters,
                          std::string* why) {
  std::vector<uint8_t> boot(kBootBytes);
  int error = volume.ReadAt(boot.data(), 0, boot.size());
  if (error != 0) {
    if (why) *why = std::string("the boot sector could not be read: ") + strerror(error);
    return false;
  }
  FatGeometry g;
  if (!ParseFatGeometry(boot.data(), boot.size(), volume.ByteSize(), &g, why)) return false;
  // FAT12 tables are small and their entries straddle any piece: read whole.
  const size_t piece = g.bits == 12 ? static_cast<size_t>(g.fatUsedBytes) : kTablePiece;
  const uint64_t entryBytes = g.bits == 32 ? 4 : 2;
  std::vector<uint8_t> table(piece);
  uint64_t free = 0;
  const uint64_t last = g.clusters + 1;
  for (uint64_t done = 0; done < g.fatUsedBytes;) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(piece, g.fatUsedBytes - done));
    error = volume.ReadAt(table.data(), g.fatOffset + done, length);
    if (error != 0) {
      if (why) *why = std::string("the file allocation table could not be read: ") + strerror(error);
      return false;
    }
    if (g.bits == 12) {
      for (uint64_t c = 2; c <= last; ++c)
        if (Entry(g, table.data(), c) == 0) ++free;
    } else {
      const uint64_t first = done / entryBytes;
      const uint64_t end = std::min<uint64_t>(last + 1, (done + length) / entryBytes);
      for (uint64_t c = std::max<uint64_t>(first, 2); c < end; ++c)
        if (Entry(g, table.data(), c - first) == 0) ++free;
    }
    done += length;
    if (stopAt != 0 && free >= stopAt) break;
  }
  *geometry = g;
  *freeClusters = free;
  return true;
}

}  // namespace platform
