// The questions the partition and free-space page asks of a lettered volume
// before it offers a wipe; the runs ask them too. None of them writes
// anything. (Whether a volume is read-only is platform::IsVolumeReadOnly,
// which the runs ask too.)
#pragma once

#include <string>

#include "platform/DriveLetters.h"

namespace wipecheck {

// Why the free space of the volume cannot be wiped: no mount can open it
// (nothing recognised on it, a swap area, a file system with no driver
// here or one that is only read). Empty when it is mounted, or can be.
std::string WhyFreeSpaceCannotBeWiped(const platform::LetteredVolume& volume);

}  // namespace wipecheck
