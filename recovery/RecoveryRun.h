// One recovery as `vtctl recover` runs it: the complete recovery of a disk
// or a volume's extent, or the deleted-file recovery of a volume, then the
// listing (RecoveryListing.h) on `out` and, when asked, the extraction of
// one listed file to a new file outside the scanned disk. The searches and
// the builder come from the registry (RegisterRecoveryEngines); nothing is
// written to the scanned device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/DiskTable.h"
#include "storage/FileSystemTypes.h"

class CRawBackedDevice;
class IStorageDevice;

// Exit codes.
enum : int {
  kRecoverListed = 0,
  kRecoverNothing = 1,
  kRecoverUsage = 2,
  kRecoverEngineError = 3,
  // The run gave only part of what it found: a cap left found partitions
  // without their trees, some carved files were written and at least
  // one could not be, or sectors of the disk could not be read and the
  // search took them for zeros.
  kRecoverPartial = 4,
  // The file to extract lies in clusters a live file now holds.
  kRecoverOverwritten = 5,
  // The file was written only in part (its size exceeds its runs, its
  // clusters cannot be known past a point, or part of its compressed
  // content does not decode: zeros stand in for it), or it is a carved
  // file marked damaged (a limit cut it, or it fails its format's check).
  kRecoverIncomplete = 6,
};

struct RecoveryRequest {
  // The disk, or the volume's extent on it; opened read-only by the caller.
  IStorageDevice* device = nullptr;
  // The disk the device reads (an extracted file may not land on it).
  platform::DiskEntry disk;
  // The disk device the reads go through (`device` itself, or the disk a
  // volume's window reads), whose bad ranges the run reports: a read that
  // failed there answered zeros for a whole range. Null: `device` when it
  // is one.
  CRawBackedDevice* diskDevice = nullptr;
  // The deleted-file recovery of a volume of `fileSystem` when false.
  bool complete = true;
  EFileSystemType fileSystem = EFileSystemType::Unknown;
  std::string volumeName;
  bool raw = false;
  // With `raw`: the RAW file-type ids to carve (empty: the default
  // selection), and the folder that receives every carved file as
  // <start offset>.<ext> (empty: none are written).
  std::vector<int> rawTypes;
  std::string extractCarvedDir;
  // The extraction: the listed file `extractPath` of tree `extractTree`
  // (0: the first tree that lists it), or with `extractById` the listed
  // file whose id is `extractId`, to the new file `extractOut`.
  bool extract = false;
  int extractTree = 0;
  std::string extractPath;
  bool extractById = false;
  int64_t extractId = 0;
  std::string extractOut;
  // Writes into a folder even when what its file system writes to cannot
  // be told (a FUSE file system of unknown source, a network share).
  bool allowUnknownTarget = false;
  // Called once the scan is over, before anything is written.
  std::function<void()> afterScan;
  // The process ends once the run returns: what the run found is not freed
  // piece by piece (the exit hands the memory back at once).
  bool processEndsAfter = false;
};

// Runs the recovery and answers an exit code: kRecoverListed when a tree
// (for a volume's deleted-file recovery: a deleted file) or a carved file
// was listed, kRecoverNothing when nothing was found (or the file to extract
// was not found or did not read), kRecoverUsage for an extraction target
// that is refused (before the scan, or after it when its folder was
// replaced), kRecoverEngineError when no engine could run or an engine
// failed (its code, and the text the run's error record holds for it, go
// to `err`), or a found partition's engine cannot read its file system
// (said on `err`; what the others hold is listed), kRecoverPartial when a
// cap left found partitions without their trees or a carved file could not
// be written,
// kRecoverOverwritten when the file to extract is marked
// overwritten (nothing is written), kRecoverIncomplete when the extracted
// file was written only in part or is a carved file marked damaged. The
// caps the builder noted are listed too.
//
// The output folders are opened before the scan and every file is created
// in them and judged on its descriptor (platform/OutputFolder.h): nothing is
// written where it could land on the scanned disk. No file is written
// longer than its runs hold (CFileDataReader::HeldBytes); a listed file
// whose recorded size is larger is marked kRecoveryMarkSizeDamaged, and one
// whose compressed content does not decode, in part or at all,
// kRecoveryMarkUndecoded.
int RunRecovery(const RecoveryRequest& request, FILE* out, FILE* err);

// The name a carved file starting at byte `offset` gets in the extraction
// folder: "<offset>.<ext>", "bin" for no extension; any character of the
// extension but a letter or digit becomes '_'.
std::string CarvedFileName(uint64_t offset, const std::string& ext);
