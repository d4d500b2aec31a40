// Whether a volume is one the running system lives on: it carries "/",
// /boot, /boot/efi, /usr or /home (as a mount or a bind mount of it), or an
// active swap area (a swap partition on it, or a swap file in a file system
// on it). Such a volume is never wiped or locked: a lock would unmount what
// the system needs (an idle /boot/efi unmounts without complaint).
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "platform/MountTable.h"
#include "platform/VolumeLocation.h"

namespace platform {

// The folders whose volume the system runs from.
const std::vector<std::string>& SystemMountPoints();

// What of the running system a volume holds: one of its folders, its
// active swap area (the volume is a swap partition) or an active swap file.
struct SystemUse {
  enum class Kind { kNone, kFolder, kSwapArea, kSwapFile };
  Kind kind = Kind::kNone;
  std::string name;  // the folder ("/boot"), the swap area's node or the swap file
  // "it holds /boot", "it holds the active swap area /dev/sda3", "it holds
  // the active swap file /mnt/x/swapfile"; empty for kNone.
  std::string Text() const;
};

// Why the volume is in the system's use ("it holds /boot", "it holds the
// active swap area /dev/sda3"); empty when it is not. Reads
// /proc/self/mountinfo and /proc/swaps now.
std::string SystemUseOfVolume(const VolumeLocation& where);
// The same, by its parts.
SystemUse SystemUseDetail(const VolumeLocation& where);

// The same from given tables: `volumeMounts` are the mounts of the volume
// (MountsOfVolume), `nodes` the device numbers of the nodes that present its
// bytes (VolumeNodes), `swapsText` the contents of /proc/swaps. Swap
// partitions are matched by the device number of their node, swap files by
// the device of their file system or by lying under a mount of the volume.
std::string SystemUseOf(const std::vector<MountEntry>& volumeMounts, const std::set<dev_t>& nodes,
                        const std::string& swapsText);
SystemUse SystemUseDetailOf(const std::vector<MountEntry>& volumeMounts, const std::set<dev_t>& nodes,
                            const std::string& swapsText);

}  // namespace platform
