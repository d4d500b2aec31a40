#include "platform/VolumeFormat.h"

#include "libs/runlog/RunLog.h"
#include "platform/MountTable.h"
#include "platform/PartitionTypeMark.h"
#include "platform/RunCommand.h"
#include "platform/VolumeMount.h"
#include "platform/VolumeNode.h"
#include "platform/VolumeRoads.h"

namespace platform {

bool QuickFormatNtfs(char letter, const VolumeExpectation* expect, std::string* output, bool* changed) {
  std::string why;
  const FormatOutcome outcome = FormatVolumeNtfs(letter, expect, &why);
  if (changed) *changed = outcome == FormatOutcome::kRefusedChanged;
  if (output) {
    switch (outcome) {
      case FormatOutcome::kRefusedChanged:
        *output = "the disk changed since it was chosen: " + why;
        break;
      case FormatOutcome::kRefusedInUse:
        *output = "the volume is in use: " + why;
        break;
      default:
        *output = why;
        break;
    }
  }
  return outcome == FormatOutcome::kFormatted;
}

FormatOutcome FormatVolumeNtfs(char letter, const VolumeExpectation* expect, std::string* why) {
  std::string dummy;
  if (!why) why = &dummy;
  why->clear();
  std::string* output = why;
  LetteredVolume v;
  if (!GetLetteredVolume(letter, &v)) {
    *output = "no such volume";
    return FormatOutcome::kFailed;
  }
  // Held open until the format is done: meanwhile the node cannot be given
  // to another disk (a loop device to another file, a name to another
  // stick), so what is checked below is what mkntfs writes to.
  VolumeNode pin;
  if (pin.Open(v.location) != 0) {
    *output = "the volume's node did not open";
    return FormatOutcome::kFailed;
  }
  std::string changed;
  if (expect && !VerifyVolumeIdentity(v.letter, *expect, &changed)) {
    *output = changed;
    LogInfo("Format of %c: refused, the disk changed since it was chosen: %s", v.letter, changed.c_str());
    return FormatOutcome::kRefusedChanged;
  }
  if (!v.mountPoints.empty() || FuseDaemonHoldsVolume(v.location)) {
    *output = v.mountPoints.empty() ? "a FUSE file system reads it" : "it is mounted at " + v.mountPoints.front();
    LogInfo("Format of %c: refused, the volume is mounted", v.letter);
    return FormatOutcome::kRefusedInUse;
  }
  const std::string occupied = OccupiedUseOfVolume(v);
  if (!occupied.empty()) {
    *output = occupied;
    LogInfo("Format of %c: refused, %s", v.letter, occupied.c_str());
    return FormatOutcome::kRefusedInUse;
  }
  std::string device = v.location.devicePath;
  std::string ownLoop;
  if (device.empty()) {
    if (!AttachLoop(v.location.imagePath, v.location.byteOffset, v.location.byteLength, v.diskSectorSize, &ownLoop)) {
      *output = "no loop device for the volume";
      return FormatOutcome::kFailed;
    }
    device = ownLoop;
    // The loop device must lie over the image the volume was found in (the
    // one expected, whatever file bears its name now).
    bool over = false;
    for (const auto& loop : LoopsOverWindow(v.location))
      if (loop.path == ownLoop)
        over = !expect || expect->disk.kind != DiskIdentity::Kind::ImageFile ||
               (loop.backingDev == expect->disk.first && loop.backingIno == expect->disk.second);
    if (!over) {
      DetachOwnLoop(ownLoop);
      *output = "the loop device for the volume does not lie over its image";
      return FormatOutcome::kFailed;
    }
  }
  int rc = RunCommand({"mkntfs", "--quick", "--force", "--partition-start", std::to_string(v.startSector),
                       "--sector-size", std::to_string(v.diskSectorSize), device},
                      output);
  if (!ownLoop.empty()) DetachOwnLoop(ownLoop);
  if (rc != 0) {
    LogInfo("Format of %c: mkntfs failed (%d): %s", v.letter, rc, output->c_str());
    return FormatOutcome::kFailed;
  }
  // The partition table must not go on naming the file system the volume
  // held before.
  VolumeExpectation own;
  own.disk = v.disk;
  own.startSector = v.startSector;
  own.sectorCount = v.sectorCount;
  PartitionTypeMark mark = PartitionTypeMark::NoEntry;
  std::string unmarked;
  if (!MarkPartitionNtfs(v.letter, expect ? *expect : own, &mark, &unmarked)) {
    LogError("Format of %c: the partition table entry was not marked NTFS: %s", v.letter, unmarked.c_str());
    *output += "\nthe partition table entry could not be marked as NTFS: " + unmarked;
    return FormatOutcome::kFailed;
  }
  LogInfo("Format of %c: NTFS made; partition table entry %s", v.letter,
          mark == PartitionTypeMark::Marked       ? "marked NTFS"
          : mark == PartitionTypeMark::AlreadySet ? "already NTFS"
                                                  : "not found (no table names the volume)");
  return FormatOutcome::kFormatted;
}

}  // namespace platform
