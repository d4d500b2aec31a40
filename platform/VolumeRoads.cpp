#include "platform/VolumeRoads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "platform/DeviceGraph.h"
#include "platform/DeviceGraphProbe.h"
#include "platform/DiskTable.h"
#include "platform/MountTable.h"

namespace platform {

namespace {

// Whether the block device `dev`, known as `path`, is held open exclusively
// now (a kernel mount, ntfs-3g, swap, another program's exclusive open),
// asked by an exclusive read-only open of its own that is let go at once.
bool HeldExclusively(const std::string& path, dev_t dev) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != dev) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == EBUSY;
}

bool HasPartitions(const DeviceGraph& graph, dev_t dev) {
  const DeviceNode* node = graph.Find(dev);
  if (!node) return false;
  for (dev_t up : node->upper) {
    const DeviceNode* part = graph.Find(up);
    if (part && part->whole == dev) return true;
  }
  return false;
}

}  // namespace

std::string OccupiedUseOfVolume(const LetteredVolume& v) {
  DiskEntry entry;
  if (v.diskNumber < 0 || !GetDiskEntry(v.diskNumber, &entry) || !(entry.identity == v.disk))
    return "its disk is not in the disk table";
  const ScannedDisk disk = ScannedDiskOf(entry);
  const uint64_t sectorSize = static_cast<uint64_t>(v.diskSectorSize > 0 ? v.diskSectorSize : 512);
  DeviceGraph graph = ProbeDiskUse(disk);
  std::vector<RangeReader> readers;
  std::string unknown;
  const bool told =
      ReadersOfRange(graph, disk, v.startSector * sectorSize, v.sectorCount * sectorSize, &readers, &unknown);
  const std::set<dev_t> own = VolumeNodes(v.location);
  // A device that presents the range and is no one's but the volume's may
  // still be claimed where this process sees no mount. A whole device with
  // partitions is left out: a partition of it elsewhere holds it too.
  for (const RangeReader& r : readers) {
    const DeviceNode* node = graph.Find(r.dev);
    if (r.below || own.count(r.dev) || !node || node->kind != DeviceNode::Kind::Block || HasPartitions(graph, r.dev))
      continue;
    if (HeldExclusively(node->name, r.dev))
      graph.busy[r.dev] =
          "held open exclusively (mounted where this process does not see it, an active swap "
          "area, or in use by another program)";
  }
  const std::string use = RangeOccupied(graph, readers, own);
  if (!use.empty()) return use;
  if (!told) return "what reads its bytes cannot be told: " + unknown;
  return std::string();
}

}  // namespace platform
