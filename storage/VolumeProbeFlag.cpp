#include "storage/VolumeProbeFlag.h"

std::atomic<int> VolumeProbeActive{0};
