// The quick NTFS format of a wiped volume ("format X: /FS:NTFS /Q /Y").
#pragma once

#include <string>

#include "platform/VolumeLock.h"

namespace platform {

// Runs `mkntfs --quick --force` with the volume's partition start and
// sector size on its own block device (an image window through a loop
// device of our own, detached afterwards), without a shell, then marks the
// volume's partition-table entry as NTFS (MarkPartitionNtfs). Refuses a
// mounted volume, one held by a FUSE daemon, one in use through another
// road (VolumeRoads.h), and (when `expect` is given) one that is not the
// expected volume (*changed set then). True when mkntfs exited with 0 and
// the entry says NTFS (or no table names the volume); mkntfs's output lands
// in *output, with the reason when the entry could not be marked.
bool QuickFormatNtfs(char letter, const VolumeExpectation* expect = nullptr, std::string* output = nullptr,
                     bool* changed = nullptr);

// What became of a format: made; refused before anything was written,
// because another disk is in the place of the one expected or because the
// volume is in use (mounted, held by a FUSE daemon, or in use through
// another road); or failed (the node, the loop device, mkntfs or the
// table entry).
enum class FormatOutcome { kFormatted, kRefusedChanged, kRefusedInUse, kFailed };

// QuickFormatNtfs's work, with its outcome. *why gets what the outcome
// alone does not say: what changed, what holds the volume, or what failed
// (mkntfs's output, as on success).
FormatOutcome FormatVolumeNtfs(char letter, const VolumeExpectation* expect, std::string* why);

}  // namespace platform
