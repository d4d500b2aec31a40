// The one change the program makes to a partition table: once the quick
// format has made NTFS on a wiped partition, the partition's own entry is
// marked as holding NTFS, so that the table no longer names the file
// system the partition held before (a FAT32 partition whose entry still
// says FAT32 over an NTFS volume).
//
// MBR: the type byte of the entry becomes 0x07, in the master boot record
// (a primary entry) or in the extended boot record that holds a logical
// entry. GPT: the entry's type becomes Microsoft basic data (the type of
// NTFS and FAT volumes alike, so a basic-data entry stays as it is), in
// both copies of the table, with the checksums of their entry arrays and
// headers.
//
// Guarded like the other disk writes: the disk must still be the one the
// run confirmed (identity, and the volume's start and size), the volume
// must not be mounted, the entry must describe exactly the volume's extent
// (its start and size), and every sector written is one read strictly
// from the disk in this call, changed in that entry's type (and the GPT
// checksums) alone, written back whole and read back. Nothing else of the
// disk is written; a table that does not check out is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/VolumeLock.h"

namespace platform {

enum class PartitionTypeMark {
  Marked,      // the entry now says NTFS
  AlreadySet,  // it said so already: nothing written
  NoEntry,     // no table entry describes the volume (no table, or a volume not in one): nothing written
};

// One sector the marking writes: its number and its whole new bytes.
struct TableSectorEdit {
  uint64_t lba = 0;
  std::vector<uint8_t> bytes;
};
// Reads `count` sectors from `lba` into *out (whole sectors); false, with
// the reason in *why, when the read failed or lies outside the disk.
using TableSectorReader =
    std::function<bool(uint64_t lba, uint64_t count, std::vector<uint8_t>* out, std::string* why)>;

// The marking's plan on a disk of `diskSectors` sectors of `sectorSize`
// bytes, read through `read`: the sectors to write, in order, for the
// entry that describes exactly `sectorCount` sectors from `startSector`.
// Each edit is a sector as read, changed in that entry's type (and, for
// GPT, the checksums of the copy it belongs to) alone. No edits when the
// entry says NTFS already or no entry describes the extent (*mark says
// which). False when a table that names the extent does not check out.
bool PlanNtfsTypeMark(const TableSectorReader& read, uint32_t sectorSize, uint64_t diskSectors, uint64_t startSector,
                      uint64_t sectorCount, PartitionTypeMark* mark, std::vector<TableSectorEdit>* edits,
                      std::string* why);

// Marks the table entry of the volume of `letter` as NTFS (see above).
// False, with the reason in *why, when the volume is not the expected one,
// is mounted, a read or write failed, or the table is damaged; *mark says
// what was done.
bool MarkPartitionNtfs(char letter, const VolumeExpectation& expect, PartitionTypeMark* mark, std::string* why);

// The CRC-32 of GPT headers and entry arrays (IEEE 802.3, reflected).
uint32_t GptCrc32(const uint8_t* data, size_t size);

}  // namespace platform
