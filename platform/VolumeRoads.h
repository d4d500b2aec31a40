// Whether a volume's bytes are in use through a road other than its own
// nodes. A loop device over the disk's image file, over the disk's node (or
// a node of it since removed), over a partition node, at any offset and
// size limit, presents some of the volume's bytes under a device number of
// its own: a mount of it claims nothing of the volume's own node, so the
// exclusive open of that node does not see it, yet a wipe under it would be
// undone (or the file system ruined) when it writes its cache back. The
// same holds for partitions of such a loop, device mapper and md over any of
// them, and FUSE file systems reading them or the image itself.
#pragma once

#include <string>

#include "platform/DriveLetters.h"

namespace platform {

// Why the volume is occupied: a device that reads any byte of its range
// (other than its own nodes, VolumeNodes, whose mounts a lock takes away) is
// mounted, held by a holder, or held open exclusively (mounted in another
// mount namespace, an active swap area, another program); or a FUSE file
// system reads its range; or its own node is held by a holder. Also when
// what reads its range cannot be told. Empty when none of these is so.
// Gathered now (sysfs, the loop devices' status, the mount table, the FUSE
// daemons' open files).
std::string OccupiedUseOfVolume(const LetteredVolume& v);

}  // namespace platform
