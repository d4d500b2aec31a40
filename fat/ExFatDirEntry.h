// Checks of exFAT directory entries, the entry-set checksum, the volume
// label search and timestamp conversion. Every exFAT reader checks each
// 32-byte entry with these before it trusts it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct ExFatGeometry {
  uint32_t sectorShift = 9;    // FloorLog2(bytes per sector)
  uint32_t clusterShift = 12;  // FloorLog2(bytes per cluster)
  uint64_t volumeLength = 0;   // in sectors
};

bool IsValidExFatTimestamp(uint32_t timestamp);
bool IsValidExFatFileEntry(const uint8_t* entry);
bool IsValidExFatStreamEntry(const uint8_t* entry, const ExFatGeometry& geometry);
bool IsValidExFatFileNameEntry(const uint8_t* entry);
// The File Name entry's own fields hold (no flags, a first character), what
// its characters are aside: a name may hold characters the file system
// forbids ("/", "\", control characters...) when its set's checksum holds.
bool IsExFatFileNameEntryShape(const uint8_t* entry);
// Whether every character of the File Name entry is one a name may hold.
bool ExFatFileNameCharactersAllowed(const uint8_t* entry);
bool IsValidExFatVolumeLabelEntry(const uint8_t* entry);
bool IsValidExFatBitmapEntry(const uint8_t* entry, const ExFatGeometry& geometry);
bool IsValidExFatUpcaseEntry(const uint8_t* entry, const ExFatGeometry& geometry);
// True when `stored` matches the set's checksum (or, for a deleted set, the
// checksum it had while in use).
bool ExFatEntrySetChecksum(const uint8_t* set, size_t length, uint16_t stored);

// The entry-set checksum taken as the set's bytes come, one entry (or less)
// at a time: the sum of the bytes as they are, and the sum they had while
// the set was in use (every entry's type with its in-use bit set).
class ExFatSetChecksum {
 public:
  void Add(const uint8_t* bytes, size_t length);
  // `stored` is the sum, or for a deleted set the sum it had in use.
  bool Matches(uint16_t stored, bool deleted) const { return stored == m_sum || (deleted && stored == m_inUseSum); }

 private:
  uint16_t m_sum = 0;
  uint16_t m_inUseSum = 0;
  size_t m_count = 0;  // bytes taken
};

enum class ExFatWalkEnd { AllRead, EndOfDirectory, InvalidEntry };
// Walks `byteCount / 32` entries looking for the volume label; a valid label
// in use is copied to `label` (11 units and a terminating 0). True when the
// walk stopped before the last entry; `how` says why.
bool FindExFatVolumeLabel(const uint8_t* entries, size_t byteCount, char16_t label[12], const ExFatGeometry& geometry,
                          ExFatWalkEnd* how = nullptr);

// Walks `byteCount / 32` entries of a root directory for its (first)
// allocation bitmap entry: true with its first cluster and length in bytes,
// false when the directory ends (an end entry) before one.
bool FindExFatBitmapEntry(const uint8_t* entries, size_t byteCount, const ExFatGeometry& geometry,
                          uint32_t& firstCluster, uint64_t& length);

// 100-nanosecond intervals since 1 January 1601 (UTC, as the DOS time is
// taken), or 0 when the timestamp is not a valid date.
uint64_t ExFatDosTimeToFileTime(uint32_t timestamp);

// 1 where a character code below 256 may stand in a name or label.
extern const std::array<uint8_t, 256> ExFatNameCharTable;
