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

#include <sys/types.h>

#include <string>

#include "platform/DriveLetters.h"

namespace platform {

// What holds the block device `dev` (known as `path`) where this process's
// mount table does not show it: "the active swap area", "mounted at /mnt/x
// in the mount namespace of process 812 (bash)" (the process's whole name,
// ProcessName), or, when `askExclusive`
// and nothing more can be told, "held open exclusively by another program".
// Empty when none of these is so.
std::string HolderOfNode(const std::string& path, dev_t dev, bool askExclusive);

// Whether the volume's own nodes are asked for an exclusive opener: not
// while this process holds them so itself (the lock, once it opened them).
enum class OwnNodes { Ask, HeldByUs };

// Why the volume is occupied: a device that reads any byte of its range
// (other than its own nodes, VolumeNodes, whose mounts a lock takes away) is
// mounted, held by a holder, or held open exclusively (mounted in another
// mount namespace, an active swap area, another program); or a FUSE file
// system reads its range; or its own node is held by a holder, is the
// active swap area, or, while this process does not mount it, is mounted in
// another mount namespace or held open exclusively by another program (the
// holder named). Also when what reads its range cannot be told. Empty when
// none of these is so. Gathered now (sysfs, the loop devices' status, the
// mount tables, the FUSE daemons' open files, /proc/swaps).
std::string OccupiedUseOfVolume(const LetteredVolume& v, OwnNodes ownNodes = OwnNodes::Ask);

}  // namespace platform
