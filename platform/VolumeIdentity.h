// What a destructive run checks its target against: the disk and the volume
// the user chose, as they were when chosen. A node, a letter and a size say
// little on their own: a loop device detached and attached over another
// image of the same size, or a USB stick swapped for another of the same
// size that the kernel names alike, keeps all three. So the expectation
// also holds what the disk and the volume say of themselves: the disk's
// hardware serial numbers (sysfs), the file behind a loop device (device,
// inode, offset, size limit), the partition table's own identity (MBR disk
// signature, GPT disk GUID), and the volume's file system, serial number and
// label (for content no file system is known in, a digest of its first
// bytes, unless it was mounted when chosen: its own unmount may rewrite
// them). The same image attached again at the same node, or the same
// stick plugged in again, is the same disk.
//
// Every read here is read-only and strict (a failed read is recorded as
// such and compared as such); the disk is read O_DIRECT where it allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/DiskTable.h"
#include "platform/DriveLetters.h"
#include "platform/VolumeLocation.h"

namespace platform {

// What a whole disk says of itself beyond its node and size.
struct DiskMarks {
  // Serial numbers and names of the hardware, as sysfs gives them
  // ("serial=...;model=..."); empty for image files and virtual disks.
  std::string hardware;
  // A loop device: the file behind it (st_dev, st_ino) and its window.
  bool loop = false;
  uint64_t backingDev = 0, backingIno = 0, backingOffset = 0, backingLimit = 0;
  // The table's marks below are compared (not when the volume itself holds
  // the disk's first sectors and was overwritten: DiskOnly).
  bool table = true;
  // The first two sectors were read (they hold the partition table).
  bool tableRead = false;
  bool mbr = false;  // sector 0 ends in 55 AA
  uint32_t mbrSignature = 0;
  bool gpt = false;  // sector 1 is a GPT header
  uint8_t gptGuid[16] = {};
};

// What a volume's first bytes say of its file system.
struct VolumeMarks {
  bool taken = false;      // compared only when taken
  bool read = false;       // the first bytes were read
  std::string fileSystem;  // "FAT", "NTFS", "exFAT", "ext", "XFS", "HFS+"; empty: none known
  std::string serial;      // hex: a number's digits as blkid shows them, a UUID's bytes as stored
  std::string label;       // where the boot sector or superblock holds it
  // Of the first bytes, when no file system is known in them (0: not
  // compared; a mounted file system not known here is not told by it).
  uint64_t digest = 0;
};

// The target a run expects.
struct VolumeExpectation {
  DiskIdentity disk;
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  // Taken by TakeVolumeExpectation; an expectation of the three fields above
  // alone checks those.
  bool marked = false;
  int sectorSize = 0;
  DiskMarks diskMarks{};
  VolumeMarks volumeMarks{};

  // The same expectation without the volume's own marks (and without the
  // table's when the volume holds the disk's first sectors, as a file system
  // on a whole disk does): what a run checks once it has overwritten the
  // volume itself (before its format).
  VolumeExpectation DiskOnly() const;
};

// What a check found.
enum class TargetState {
  kSame,     // the letter leads to the expected volume
  kGone,     // its disk is not there (detached, unplugged, no medium)
  kChanged,  // another disk or volume is there now
};

// Takes the expectation of the volume `v` (or of the letter's volume) as it
// is now, reading its disk's and its own marks. False when the volume's
// disk is not there.
bool TakeVolumeExpectation(const LetteredVolume& v, VolumeExpectation* out);
bool TakeVolumeExpectation(char letter, VolumeExpectation* out);

// Checks, just before a volume is opened for writing (and again on the
// opened device), that the letter's volume still lies on the disk with that
// identity and marks, at that start and with that size, that the node it
// would be written through is that volume now, and that the volume holds
// what it held. The reason of any other answer lands in *why.
TargetState CheckVolumeIdentity(char letter, const VolumeExpectation& expect, std::string* why = nullptr);
// CheckVolumeIdentity == kSame.
bool VerifyVolumeIdentity(char letter, const VolumeExpectation& expect, std::string* why = nullptr);

// Whether the disk the letter's volume was found on is still there: its
// node opens, is that disk (identity) and has a size. A disk taken away
// since (a detached loop device, an unplugged stick, an image file removed)
// is gone, whatever lists still show it. False with the reason in *why.
bool VolumeDiskPresent(char letter, std::string* why = nullptr);

// The marks of the disk at `diskPath` (sector size `sectorSize`) now.
void TakeDiskMarks(const std::string& diskPath, int sectorSize, DiskMarks* out);
// The marks of the volume at `where` now.
void TakeVolumeMarks(const VolumeLocation& where, VolumeMarks* out);

// The partition table's marks from the disk's first bytes (`size` of them
// from sector 0; sector 1 starts at `sectorSize`).
void ParseTableMarks(const uint8_t* head, size_t size, int sectorSize, DiskMarks* out);
// The file system's marks from the volume's first bytes.
void ParseVolumeMarks(const uint8_t* head, size_t size, VolumeMarks* out);
// How many of a volume's first bytes ParseVolumeMarks looks at.
constexpr size_t kVolumeMarkBytes = 4096;

// What differs between two sets of marks ("its serial number", "the file
// behind the loop device", ...); empty when nothing does.
std::string DiskMarksDifference(const DiskMarks& chosen, const DiskMarks& now);
std::string VolumeMarksDifference(const VolumeMarks& chosen, const VolumeMarks& now);
// What differs between two expectations (the disk, the extent, the marks
// each holds); empty when nothing does. `withVolume` false leaves the
// volumes' own marks out.
std::string ExpectationDifference(const VolumeExpectation& chosen, const VolumeExpectation& now,
                                  bool withVolume = true);

}  // namespace platform
