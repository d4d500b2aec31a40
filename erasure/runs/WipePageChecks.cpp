#include "erasure/runs/WipePageChecks.h"

#include "platform/VolumeMount.h"

namespace wipecheck {

std::string WhyFreeSpaceCannotBeWiped(const platform::LetteredVolume& volume) {
  return platform::WhyVolumeCannotBeMounted(volume);
}

}  // namespace wipecheck
