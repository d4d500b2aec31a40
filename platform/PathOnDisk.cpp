#include "platform/PathOnDisk.h"

#include <sys/stat.h>

#include "platform/DeviceGraphProbe.h"

namespace platform {

bool PathLiesOnDisk(const std::string& path, const DiskEntry& disk) {
  struct stat where;
  if (stat(path.c_str(), &where) != 0) return true;
  const ScannedDisk scanned = ScannedDiskOf(disk);
  const DeviceGraph graph = ProbeDeviceGraph({where.st_dev}, scanned);
  return !JudgeOutputDevice(graph, scanned, where.st_dev).Allowed();
}

}  // namespace platform
