// The low-level sector reader under the disk and volume devices: one raw
// read per request, with the bad-sector handling of recovery scans.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/CBadSectorMap.h"

namespace platform {
class IRawDisk;
struct RawPlace;
}  // namespace platform

class CSectorReader {
 public:
  CSectorReader();
  ~CSectorReader();
  CSectorReader(const CSectorReader&) = delete;
  CSectorReader& operator=(const CSectorReader&) = delete;

  // Reads `count` sectors at `first`. `skip` 0: any failure answers 0.
  // `skip` nonzero (recovery scans only): a read that meets a media error
  // costs only the sectors that fail: every sector that reads is read and
  // used, and only those that fail (with those a probe stepped over) are
  // recorded and answered as zeros (with 1). Recorded sectors are not read
  // again, by this reader or any other reader of the same bytes: such reads
  // are made one at a time, each around what the others recorded, and each
  // run of failing sectors is found whole, from its first sector to its
  // last, at a bounded cost in failed reads (FindFirstFailing,
  // RecordRunAround), whichever reader meets it. Reads past the end of the
  // disk, a missing disk and errors other than media errors answer 0 in
  // both modes. *error gets the errno of a failed read (0 otherwise).
  int ReadSector(platform::IRawDisk* disk, void* buffer, uint64_t first, uint64_t count, int skip, int* error);
  // Records one sector that could not be read (a partial last sector, say).
  void MarkUnread(uint64_t sector);

  void SetSectorSize(int bytes);
  int GetSectorSize() const { return m_sectorSize; }
  // Shares the record of unread sectors with every other reader in this
  // process of the bytes at `place` (a disk, the node of one of its
  // partitions, a window onto an image file) that reads them in sectors of
  // the same size: what one of them found is known to all of them. Without
  // a place (or before this is called) the record is this reader's own.
  void ShareWith(const platform::RawPlace& place);
  // The recorded sectors in first..last (inclusive), clipped to it and in
  // order, appended to `out` when given; answers how many there are.
  uint64_t Unread(uint64_t first, uint64_t last, std::vector<BadSectorRange>* out = nullptr) const;
  // Every recorded range that lies in sectors 0..sectors - 1, clipped to it.
  std::vector<BadSectorRange> UnreadRanges(uint64_t sectors) const;
  // Raw reads that failed, all told (the first failure of a request and
  // those spent finding its bad sectors).
  uint64_t FailedReads() const { return m_failedReads; }

 private:
  struct Shared;
  struct Read;

  // The record this reader uses now, and its sector 0 in it.
  struct Binding {
    std::shared_ptr<Shared> shared;
    uint64_t origin = 0;
  };
  Binding Bound() const;
  void Rebind(int sectorSize);

  // A recovery scan's read of [first, first + count), in its turn among
  // the readers of the record: around the recorded sectors; on a media
  // error the sectors that fail are found and recorded.
  int ReadSkipping(Read& r, uint64_t first, uint64_t count, int* error);
  // Reads [first, end) into place; once a read failed (`bounded`) in pieces
  // no longer than the disk takes as one request. On a failure, its errno,
  // with the piece that failed in [*failedFirst, *failedEnd); the pieces
  // before it were read.
  int ReadSpan(Read& r, uint64_t first, uint64_t end, bool bounded, uint64_t* failedFirst, uint64_t* failedEnd);
  // [first, end) failed as a whole and holds no recorded sector: *bad gets
  // its first sector that fails; the sectors before it are read into place.
  // Reads growing pieces from the start, sized so that few of them fail.
  int FindFirstFailing(Read& r, uint64_t first, uint64_t end, uint64_t* bad);
  // Sector `bad` failed: records the run of failing sectors around it.
  // From it, single sectors are probed at growing steps (1, 2, 4, 8, ...
  // sectors on) until one reads or the disk ends, and the last step is
  // narrowed down to the first sector that reads; likewise backwards to the
  // first sector of the run, unless the sector before `bad` is known to
  // read (`afterGood`) or is recorded. The narrowing spends at most about a
  // third of log2 of the step's length in failed reads, so that a run of L
  // failing sectors costs about 4/3 x log2(L) failed reads on each side of
  // `bad`, whatever its length. Sectors between probes that failed were not
  // tried and count as unread too.
  void RecordRunAround(Read& r, uint64_t bad, bool afterGood);
  // The errno of a read of one sector (0 when it read; EIO, without a read,
  // for a recorded one).
  int ProbeSector(Read& r, uint64_t sector);

  mutable std::mutex m_bindLock;  // m_binding, m_place
  Binding m_binding;
  std::string m_whole;  // the place shared (empty: none)
  uint64_t m_placeOffset = 0;
  int m_sectorSize = 512;
  std::atomic<uint64_t> m_failedReads{0};
};
