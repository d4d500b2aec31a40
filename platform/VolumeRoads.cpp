#include "platform/VolumeRoads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "platform/DeviceGraph.h"
#include "platform/DeviceGraphProbe.h"
#include "platform/DiskTable.h"
#include "platform/MountTable.h"
#include "platform/ProcessControl.h"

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

// The mount namespace of a process ("mnt:[4026531841]"); empty when it
// cannot be read.
std::string MountNamespaceOf(const std::string& pid) {
  char link[64] = {};
  const ssize_t n = readlink(("/proc/" + pid + "/ns/mnt").c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// Where `dev` (a block device) is mounted in a mount namespace other than
// this process's: "/mnt/x in the mount namespace of process 812 (bash)";
// empty when no namespace this process can see into mounts it. A mount
// names the device by its number, or (FUSE file systems of a device) by
// its node.
std::string MountElsewhere(dev_t dev) {
  const std::string own = MountNamespaceOf("self");
  if (own.empty()) return std::string();
  std::vector<std::string> pids;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* e = readdir(proc))
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && strspn(e->d_name, "0123456789") == strlen(e->d_name))
        pids.push_back(e->d_name);
    closedir(proc);
  }
  std::sort(pids.begin(), pids.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::set<std::string> seen{own};
  for (const std::string& pid : pids) {
    const std::string ns = MountNamespaceOf(pid);
    if (ns.empty() || !seen.insert(ns).second) continue;
    std::string text;
    if (FILE* f = fopen(("/proc/" + pid + "/mountinfo").c_str(), "re")) {
      char chunk[65536];
      for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
      fclose(f);
    }
    for (const MountEntry& m : ParseMountInfo(text)) {
      struct stat st;
      const bool named = !m.source.empty() && m.source[0] == '/' && stat(m.source.c_str(), &st) == 0 &&
                         S_ISBLK(st.st_mode) && st.st_rdev == dev;
      if (makedev(m.major, m.minor) != dev && !named) continue;
      const std::string name = ProcessName(static_cast<pid_t>(std::stol(pid)));
      return m.mountPoint + " in the mount namespace of process " + pid + (name.empty() ? "" : " (" + name + ")");
    }
  }
  return std::string();
}

// Whether `dev` is an active swap area (/proc/swaps).
bool ActiveSwap(dev_t dev) {
  FILE* f = fopen("/proc/swaps", "re");
  if (!f) return false;
  bool found = false;
  char line[4096];
  for (bool header = true; !found && fgets(line, sizeof line, f); header = false) {
    if (header) continue;
    const std::string name = DecodeMountField(std::string(line, strcspn(line, " \t\n")));
    struct stat st;
    found = stat(name.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev;
  }
  fclose(f);
  return found;
}

}  // namespace

std::string HolderOfNode(const std::string& path, dev_t dev, bool askExclusive) {
  if (ActiveSwap(dev)) return "the active swap area";
  const std::string elsewhere = MountElsewhere(dev);
  if (!elsewhere.empty()) return "mounted at " + elsewhere;
  if (askExclusive && HeldExclusively(path, dev)) return "held open exclusively by another program";
  return std::string();
}

std::string OccupiedUseOfVolume(const LetteredVolume& v, OwnNodes ownNodes) {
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
    const std::string holder = HolderOfNode(node->name, r.dev, true);
    if (!holder.empty()) graph.busy[r.dev] = holder;
  }
  const std::string use = RangeOccupied(graph, readers, own);
  if (!use.empty()) return use;
  // The volume's own node: what the lock takes away is this process's
  // mounts of it; a mount in another mount namespace, the swap area or
  // another program's exclusive open it cannot take away. While the
  // volume is mounted here, its own mount holds the node exclusively too.
  const bool mountedHere = !MountsOfVolume(v.location).empty();
  for (const RangeReader& r : readers) {
    const DeviceNode* node = graph.Find(r.dev);
    if (!own.count(r.dev) || !node || node->kind != DeviceNode::Kind::Block) continue;
    if (ActiveSwap(r.dev)) return node->name + " is the active swap area";
    if (mountedHere) continue;
    const std::string holder = HolderOfNode(node->name, r.dev, ownNodes == OwnNodes::Ask);
    if (!holder.empty()) return node->name + " is " + holder;
  }
  if (!told) return "what reads its bytes cannot be told: " + unknown;
  return std::string();
}

}  // namespace platform
