// The low-level sector reader under the disk and volume devices: one raw
// read per request, with the bad-sector handling of recovery scans.
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/CBadSectorMap.h"

namespace platform {
class IRawDisk;
}

class CSectorReader {
 public:
  // Reads `count` sectors at `first`. `skip` 0: any failure answers 0.
  // `skip` nonzero (recovery scans only): a read that meets a media error
  // is split until the sectors that fail are found; every sector that reads
  // is read and used, and only those that fail are recorded in the map and
  // answered as zeros (with 1). Sectors the map holds already are not read
  // again. A run of failing sectors costs a bounded number of failed reads
  // (MarkRunFrom). Reads past the end of the disk, a missing disk and
  // errors other than media errors answer 0 in both modes. *error gets the
  // errno of a failed read (0 otherwise).
  int ReadSector(platform::IRawDisk* disk, void* buffer, uint64_t first, uint64_t count, int skip, int* error);
  // Records one sector that could not be read (a partial last sector, say).
  void MarkUnread(uint64_t sector) { m_badSectors.Add(sector, sector); }

  void SetSectorSize(int bytes) { m_sectorSize = bytes > 0 ? bytes : 512; }
  int GetSectorSize() const { return m_sectorSize; }
  CBadSectorMap& GetBadSectorMap() { return m_badSectors; }
  // Raw reads that failed, all told (the first failure of a request and
  // those spent finding its bad sectors).
  uint64_t FailedReads() const { return m_failedReads; }

 private:
  // Reads [first, first + count) around the sectors the map holds (zeros
  // there); 0 on a failure other than a media error.
  int Salvage(platform::IRawDisk* disk, uint8_t* buffer, uint64_t first, uint64_t count, int* error);
  // Reads a piece the map holds nothing of; on a media error, its halves
  // (down to single sectors, which are recorded as runs from there).
  int ReadPiece(platform::IRawDisk* disk, uint8_t* buffer, uint64_t first, uint64_t count, int* error);
  // Sector `bad` failed: records the run of failing sectors from it. Probes
  // at growing steps until one reads (or the disk ends), then halves the
  // gap to find the first sector that reads: about 2 x log2 of the run's
  // length in failed reads, whatever its length. Sectors between probes
  // that failed were not tried and count as unread too.
  void MarkRunFrom(platform::IRawDisk* disk, uint64_t bad);
  // The errno of a read of one sector (0 when it read).
  int ProbeSector(platform::IRawDisk* disk, uint64_t sector);

  CBadSectorMap m_badSectors;
  int m_sectorSize = 512;
  std::atomic<uint64_t> m_failedReads{0};
};
