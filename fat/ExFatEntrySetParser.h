// Turns the 32-byte entries of an exFAT directory, one cluster at a time,
// into entry-set records: a File entry, its Stream Extension and its File
// Name entries (benign secondary entries of the set counted in). A set may
// run across clusters; the parser keeps the one being assembled between
// calls. Every entry is checked before it is trusted. A name that holds a
// character the file system forbids ("/", "\", a control character...)
// neither ends the directory nor is taken on trust: its set is kept when
// the set's checksum holds, and passed over when it does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fat/CExFatPartition.h"
#include "fat/ExFatDirEntry.h"

class ExFatEntrySetParser {
 public:
  // Sets the geometry the stream entries are checked against; resets.
  void SetGeometry(uint32_t sectorShift, uint32_t clusterShift, uint64_t volumeSectors);
  // Drops the set being assembled.
  void Reset();
  // Parses `byteCount / 32` entries found `firstOffset` bytes into sector
  // `position`. False when the directory ends here: an end-of-directory
  // entry, an entry that fails its check, or a critical entry type this
  // parser does not know. `taken`, when given, receives the number of
  // entries read before the walk ended (all of them when it did not).
  bool ParseEntries(const uint8_t* entries, size_t byteCount, uint64_t position, size_t* taken = nullptr,
                    uint32_t firstOffset = 0);
  // True while a set's secondary entries are still to come.
  bool Assembling() const { return m_set.remaining > 0 && m_set.count > 0; }
  // True when no set has been begun since the last Reset() (every way back
  // to no entries taken goes through it).
  bool Idle() const { return m_set.count == 0; }

  std::vector<ExFatEntrySetRecord>& Records() { return m_records; }
  void ClearRecords() { m_records.clear(); }
  const ExFatGeometry& Geometry() const { return m_geometry; }

 private:
  bool OnLabelEntry(const uint8_t* e);
  bool OnFileEntry(const uint8_t* e, uint64_t sector, uint32_t offset);
  bool OnStreamEntry(const uint8_t* e);
  bool OnNameEntry(const uint8_t* e);
  bool OnBenignEntry(const uint8_t* e);
  // True when a secondary entry with in-use bit `inUse` continues the set.
  bool ContinuesSet(bool inUse) const;
  // One more secondary entry taken; the set is finished when none remain.
  void TakeSecondary(const uint8_t* e);
  void FinishSet();

  struct Assembly {
    uint32_t count = 0;      // entries of the set taken so far
    uint32_t remaining = 0;  // secondary entries still to come
    ExFatEntrySetRecord record;
    bool inUse = false;
    std::vector<char16_t> units;  // the name as read so far
    ExFatSetChecksum sum;         // of the set's entries so far
    uint16_t storedSum = 0;       // the File entry's
    bool forbidden = false;       // the name holds a forbidden character
  };
  Assembly m_set;
  uint64_t m_seen = 0;  // entries since the set's File entry
  std::vector<ExFatEntrySetRecord> m_records;
  ExFatGeometry m_geometry{9, 9, 0};
};
