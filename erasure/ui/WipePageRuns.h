// What the partition and free-space page hands to a wipe run once the user
// has confirmed a volume, and the two calls that run it (modal progress
// dialog, then the run's EraseResult). Tests put their own runner in place
// of the real dialogs.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "platform/VolumeIdentity.h"
#include "storage/FileSystemTypes.h"
#include "storage/VolumeRecord.h"

class QWidget;

struct VolumeWipeTarget {
  VolumeRecord record;  // the confirmed row's record (keeps its devices alive)
  char driveLetter = 0;
  int diskNumber = -1;
  uint64_t startSector = 0;  // on the disk
  uint64_t sectorCount = 0;  // the partition-table extent
  uint64_t endSector = 0;    // start + count
  int bytesPerSector = 0;
  int sectorsPerChunk = 0;  // 4 MiB in sectors
  int extentCount = 0;
  EFileSystemType fileSystem = EFileSystemType::Unknown;
  // The volume as the user chose it (taken when the row was listed),
  // checked again by the run before it writes.
  platform::VolumeExpectation expect;
  QString description;  // "D: /dev/loop3p1 at /mnt/usb"
};

struct RunHistoryNote;

// Runs the wipe modally over `parent` and returns its EraseResult
// (partition or free-space mode); `history`, when given, gets what the
// result adds about the run's history row (SettleRunHistory).
int StartPartitionWipe(const VolumeWipeTarget& target, QWidget* parent, RunHistoryNote* history = nullptr);
int StartFreeSpaceWipe(const VolumeWipeTarget& target, QWidget* parent, RunHistoryNote* history = nullptr);

// Replaces the run of one mode (ERASE_MODE_PARTITION, ERASE_MODE_FREESPACE);
// an empty function restores the real one.
using WipeRunner = std::function<int(const VolumeWipeTarget& target, QWidget* parent)>;
void SetWipeRunner(int mode, WipeRunner runner);
// The runner in force for `mode` called on `target` (a replaced runner
// leaves `history` as it is).
int RunWipe(int mode, const VolumeWipeTarget& target, QWidget* parent, RunHistoryNote* history = nullptr);
