// The directory-entry side of the exFAT sector scan: raw sectors are told
// apart (boot sector, FAT start, up-case table, directory entries), and runs
// of consecutive sectors holding valid entries are gathered, with the entry
// sets read from them, into directory groups. Entry sets that run on into
// the next sector are assembled across sectors (and so across the blocks
// the device is read in); the state lives in the scanner, and the walk over
// a sector allocates nothing but the sets it finishes and the groups it
// hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "fat/ExFatCandidateSet.h"
#include "fat/ExFatDirectoryGroup.h"
#include "fat/ExFatEntrySetParser.h"

enum class ExFatSectorKind { Entries, UpcaseStart, Empty, BootSector, FatStart };

// What a raw sector of `sectorSize` bytes looks like to the scan.
ExFatSectorKind ClassifyExFatSector(const uint8_t* sector, uint32_t sectorSize);

class ExFatEntryScanner {
 public:
  // The largest exFAT cluster: 32 MiB.
  static constexpr uint32_t kClusterShift = 25;

  ExFatEntryScanner();
  void SetGeometry(uint64_t deviceSectors, uint32_t sectorSize);
  uint32_t SectorSize() const { return m_sectorSize; }

  // Walks the entries of the directory sector at `sector`. Returns the group
  // when this sector ends it and it is worth handing out, else null.
  // `available` bytes follow `bytes` in the caller's buffer (at least a
  // sector). Groups handed out must stay alive until Clear(): sets cut at a
  // group's end are joined later with the group that continues them.
  std::unique_ptr<ExFatDirectoryGroup> ScanSector(uint64_t sector, const uint8_t* bytes, size_t available);
  // Ends the open group (a sector that holds no entries); returns it when it
  // is worth handing out.
  std::unique_ptr<ExFatDirectoryGroup> EndGroup();
  // Drops the open group and the set under assembly.
  void Clear();
  // True between groups: no group open and no set under assembly.
  bool Pristine() const { return (!m_group || m_groupPristine) && m_parser.Idle(); }
  // For a scanner of its own, pristine, with the geometry of the one that
  // scans the device: scans the sector as that one would while pristine and
  // tells whether the sector is quiet, that is, handed nothing out and left
  // the scanner as it found it (a sector of no entries, or random bytes
  // whose walk ends before any set). A pristine scanner may then pass the
  // sector over unread. A sector that may continue a set cut before it is
  // never quiet: its walk depends on the heads kept. Leaves the scanner
  // pristine either way.
  bool PassesOver(uint64_t sector, const uint8_t* bytes, size_t available);
  uint64_t DeviceSectors() const { return m_deviceSectors; }

 private:
  // The group as it stands, or null when it has nothing worth keeping.
  std::unique_ptr<ExFatDirectoryGroup> HandOut();
  // Flags and fields from the label, bitmap and up-case entries; the number
  // of leading entries the walk may take (a second in-use label, bitmap or
  // up-case entry ends it).
  size_t ReadVolumeEntries(const uint8_t* bytes, bool* ends);

  // The longest entry set: a File, a Stream and 17 File Name entries.
  static constexpr size_t kLongestSet = 19 * 32;
  // The head of a set cut at the end of a group's last sector.
  struct CutHead {
    ExFatDirectoryGroup* group;
    uint64_t sector;
    uint32_t entries;  // entries of the head
    uint8_t bytes[kLongestSet];
  };
  // The first bytes of a group that begins with the continuation of a set.
  struct Continuation {
    ExFatDirectoryGroup* group;
    uint32_t length;
    uint8_t bytes[kLongestSet];
  };
  // The entry index where the walk of this sector must stop because a set
  // is cut at its end (its head kept in m_pendingHead), else `walk`.
  size_t FindCutSet(uint64_t sector, const uint8_t* bytes, size_t walk, size_t available);
  // Joins a cut head with a continuation when the set they make passes its
  // checksum and every check; the set joins the head's group.
  bool TryJoin(const CutHead& head, uint64_t continuationSector, const Continuation& tail);

  ExFatEntrySetParser m_parser;
  ExFatEntrySetParser m_joinParser;
  CutHead m_pendingHead{};
  bool m_hasPendingHead = false;
  std::map<uint64_t, CutHead> m_heads;
  std::map<uint64_t, Continuation> m_continuations;
  std::map<uint64_t, uint64_t> m_joins;
  uint8_t m_joinBuffer[kLongestSet];

 public:
  // Joins found: the sector of a cut set's head -> the first sector of the
  // group that continues it.
  const std::map<uint64_t, uint64_t>& Joins() const { return m_joins; }

 private:
  std::unique_ptr<ExFatDirectoryGroup> m_group;
  bool m_groupPristine = false;  // m_group as new: nothing of a sector in it
  uint64_t m_deviceSectors = 0;
  uint32_t m_sectorSize = 512;
  uint32_t m_entriesPerSector = 16;
};

using ExFatGroupSink = std::function<void(std::unique_ptr<ExFatDirectoryGroup>)>;

// Scans `count` sectors that begin at device sector `first` and stand at
// `bytes`, which holds `available` bytes in all (at least the sectors):
// boot sectors and FAT starts go to `candidates`, up-case table starts are
// recorded there too, and every group handed out goes to `onGroup`. With
// `quiet` (a flag per sector, from PassesOver with the same `available`
// after each), a quiet sector met while the scanner is pristine is passed
// over: its scan would change nothing.
void ScanExFatSectors(ExFatEntryScanner& scanner, ExFatCandidateSet& candidates, uint64_t first,
                      const uint8_t* bytes, uint64_t count, size_t available, const ExFatGroupSink& onGroup,
                      const uint8_t* quiet = nullptr);

// The scan buffer of the complete search: each block is read behind the
// last two sectors of the one before, and the sectors are scanned from two
// before the block's start, so that a set that runs on past a block's end is
// read whole with its next sectors (the two carried sectors scale with the
// sector size). The first block's carried sectors are zeros and add nothing.
class ExFatScanBuffer {
 public:
  static constexpr uint32_t kCarried = 2;
  // A zeroed buffer for blocks of up to `blockSectors` sectors.
  void Reset(uint32_t sectorSize, uint64_t blockSectors);
  // Moves the carried sectors to the front; the block of `count` sectors is
  // to be read at the returned address. Null when `count` is too long.
  uint8_t* Prepare(uint64_t count);
  // Scans the carried sectors and the block without its last two sectors.
  // A block that failed to read is scanned as zeros, never as the bytes of
  // an earlier block.
  void Analyze(uint64_t first, uint64_t count, bool readOk, ExFatEntryScanner& scanner,
               ExFatCandidateSet& candidates, const ExFatGroupSink& onGroup);
  // The same for a block read whole that lies elsewhere (the read-ahead's
  // buffer): it is scanned where it lies, and only the carried sectors and
  // the block's first two are joined here. False, with nothing scanned, for
  // a block shorter than the carried sectors (read it in instead).
  bool AnalyzeInPlace(uint64_t first, uint64_t count, const uint8_t* block, ExFatEntryScanner& scanner,
                      ExFatCandidateSet& candidates, const ExFatGroupSink& onGroup);
  // Scans the sectors still carried (the device's last two) and ends the
  // open group.
  void Finish(ExFatEntryScanner& scanner, ExFatCandidateSet& candidates, const ExFatGroupSink& onGroup);
  // Whether a block scanned in place is first sorted, in pieces of
  // `pieceSectors` spread over the shared helper pool, into quiet sectors
  // that the scan then passes over. The answer is the same either way; by
  // default blocks of two pieces or more are sorted when the pool has
  // helpers (alone, the caller would walk those sectors twice).
  enum class QuietSort { Never, WithHelpers, Always };
  void SetSortQuiet(QuietSort when, uint32_t pieceSectors = 256) {
    m_sortQuiet = when;
    m_pieceSectors = pieceSectors ? pieceSectors : 1;
  }

 private:
  // Sorts the `count` sectors at `bytes` (`available` bytes in all) into
  // quiet or not, in pieces spread over the helper pool.
  const uint8_t* SortQuiet(const ExFatEntryScanner& model, uint64_t first, const uint8_t* bytes, uint64_t count,
                           size_t available);

  std::vector<uint8_t> m_bytes;
  uint32_t m_sectorSize = 512;
  uint64_t m_blockSectors = 0;
  uint64_t m_lastCount = 0;   // sectors of the last block, 0 before the first
  uint64_t m_carriedAt = 0;   // device sector of the first carried sector
  bool m_started = false;
  bool m_carriedInFront = false;  // the carried sectors stand at the buffer's start
  QuietSort m_sortQuiet = QuietSort::WithHelpers;
  uint32_t m_pieceSectors = 256;
  std::vector<uint8_t> m_quiet;  // a flag per sector of the block sorted
  std::vector<std::unique_ptr<ExFatEntryScanner>> m_sorters;  // one per piece
};
