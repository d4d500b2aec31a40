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
  std::string dummy;
  if (!output) output = &dummy;
  bool unchanged = false;
  if (!changed) changed = &unchanged;
  *changed = false;
  LetteredVolume v;
  if (!GetLetteredVolume(letter, &v)) {
    *output = "no such volume";
    return false;
  }
  // Held open until the format is done: meanwhile the node cannot be given
  // to another disk (a loop device to another file, a name to another
  // stick), so what is checked below is what mkntfs writes to.
  VolumeNode pin;
  if (pin.Open(v.location) != 0) {
    *output = "the volume's node did not open";
    return false;
  }
  std::string why;
  if (expect && !VerifyVolumeIdentity(v.letter, *expect, &why)) {
    *output = "the disk changed since it was chosen: " + why;
    *changed = true;
    LogInfo("Format of %c: refused, %s", v.letter, why.c_str());
    return false;
  }
  if (!v.mountPoints.empty() || FuseDaemonHoldsVolume(v.location)) {
    *output = "the volume is in use";
    LogInfo("Format of %c: refused, the volume is mounted", v.letter);
    return false;
  }
  const std::string occupied = OccupiedUseOfVolume(v);
  if (!occupied.empty()) {
    *output = "the volume is in use: " + occupied;
    LogInfo("Format of %c: refused, %s", v.letter, occupied.c_str());
    return false;
  }
  std::string device = v.location.devicePath;
  std::string ownLoop;
  if (device.empty()) {
    if (!AttachLoop(v.location.imagePath, v.location.byteOffset, v.location.byteLength, v.diskSectorSize, &ownLoop)) {
      *output = "no loop device for the volume";
      return false;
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
      return false;
    }
  }
  int rc = RunCommand({"mkntfs", "--quick", "--force", "--partition-start", std::to_string(v.startSector),
                       "--sector-size", std::to_string(v.diskSectorSize), device},
                      output);
  if (!ownLoop.empty()) DetachOwnLoop(ownLoop);
  if (rc != 0) {
    LogInfo("Format of %c: mkntfs failed (%d): %s", v.letter, rc, output->c_str());
    return false;
  }
  // The partition table must not go on naming the file system the volume
  // held before.
  VolumeExpectation own;
  own.disk = v.disk;
  own.startSector = v.startSector;
  own.sectorCount = v.sectorCount;
  PartitionTypeMark mark = PartitionTypeMark::NoEntry;
  why.clear();
  if (!MarkPartitionNtfs(v.letter, expect ? *expect : own, &mark, &why)) {
    LogError("Format of %c: the partition table entry was not marked NTFS: %s", v.letter, why.c_str());
    *output += "\nthe partition table entry could not be marked as NTFS: " + why;
    return false;
  }
  LogInfo("Format of %c: NTFS made; partition table entry %s", v.letter,
          mark == PartitionTypeMark::Marked       ? "marked NTFS"
          : mark == PartitionTypeMark::AlreadySet ? "already NTFS"
                                                  : "not found (no table names the volume)");
  return true;
}

}  // namespace platform
