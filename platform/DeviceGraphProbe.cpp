#include "platform/DeviceGraphProbe.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace platform {

namespace {

// A damaged or hostile system cannot make the walk endless.
constexpr size_t kMaxNodes = 1024;

// File systems kept in memory: nothing written there reaches a disk.
const std::set<std::string> kMemoryTypes = {
    "tmpfs",    "ramfs",   "hugetlbfs", "devtmpfs",   "mqueue",      "proc",       "sysfs",
    "cgroup",   "cgroup2", "devpts",    "debugfs",    "tracefs",     "pstore",     "bpf",
    "configfs", "fusectl", "nsfs",      "securityfs", "binfmt_misc", "rpc_pipefs", "efivarfs"};
// File systems whose storage is another machine's (or can be this one's
// through the network): where their writes land cannot be told here.
const std::set<std::string> kNetworkTypes = {"nfs",  "nfs4",      "cifs", "smb3",  "smbfs",    "9p",
                                             "ceph", "glusterfs", "afs",  "ncpfs", "virtiofs", "fuse.sshfs"};

bool ReadDevFile(const std::string& path, dev_t* out) {
  unsigned ma = 0, mi = 0;
  if (sscanf(ReadSysLine(path).c_str(), "%u:%u", &ma, &mi) != 2) return false;
  *out = makedev(ma, mi);
  return true;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The device numbers of the entries of a sysfs folder of block devices
// (slaves/, holders/).
std::vector<dev_t> ListedDevices(const std::string& folder) {
  std::vector<dev_t> out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    dev_t d = 0;
    if (ReadDevFile("/sys/class/block/" + std::string(e->d_name) + "/dev", &d)) out.push_back(d);
  }
  closedir(dir);
  return out;
}

// The partitions the kernel shows below a disk's sysfs folder.
std::vector<dev_t> PartitionsIn(const std::string& diskFolder) {
  std::vector<dev_t> out;
  DIR* dir = opendir(diskFolder.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string sub = diskFolder + "/" + e->d_name;
    dev_t d = 0;
    if (Exists(sub + "/partition") && ReadDevFile(sub + "/dev", &d)) out.push_back(d);
  }
  closedir(dir);
  return out;
}

bool StatPath(const std::string& path, PathFacts* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  out->mode = st.st_mode;
  out->dev = st.st_dev;
  out->rdev = st.st_rdev;
  out->ino = static_cast<uint64_t>(st.st_ino);
  return true;
}

// The value of `key=` among comma-separated mount options, escapes undone.
bool OptionValue(const std::string& options, const std::string& key, std::string* value) {
  size_t from = 0;
  while (from <= options.size()) {
    size_t comma = options.find(',', from);
    if (comma == std::string::npos) comma = options.size();
    const std::string option = options.substr(from, comma - from);
    if (option.compare(0, key.size() + 1, key + "=") == 0) {
      *value = DecodeMountField(option.substr(key.size() + 1));
      return true;
    }
    from = comma + 1;
  }
  return false;
}

// The members of the btrfs file system that has `device` among them.
std::vector<dev_t> BtrfsMembers(dev_t device) {
  DIR* all = opendir("/sys/fs/btrfs");
  if (!all) return {};
  std::vector<dev_t> found;
  while (dirent* fs = readdir(all)) {
    if (fs->d_name[0] == '.') continue;
    const std::vector<dev_t> members = [&] {
      std::vector<dev_t> out;
      const std::string folder = "/sys/fs/btrfs/" + std::string(fs->d_name) + "/devices";
      DIR* dir = opendir(folder.c_str());
      if (!dir) return out;
      while (dirent* e = readdir(dir)) {
        dev_t d = 0;
        if (e->d_name[0] != '.' && ReadDevFile(folder + "/" + e->d_name + "/dev", &d)) out.push_back(d);
      }
      closedir(dir);
      return out;
    }();
    for (dev_t d : members)
      if (d == device) found = members;
  }
  closedir(all);
  return found;
}

class Prober {
 public:
  explicit Prober(DeviceGraph& graph) : m_graph(graph), m_mounts(ReadMountTable()) {
    for (const LoopInfo& loop : ListLoopDevices()) m_loops[loop.rdev] = loop;
  }

  void Explore(dev_t dev) {
    std::vector<dev_t> pending{dev};
    while (!pending.empty()) {
      const dev_t d = pending.back();
      pending.pop_back();
      if (m_graph.nodes.count(d)) continue;
      if (m_graph.nodes.size() >= kMaxNodes) {
        DeviceNode& left = m_graph.nodes[d];
        left.name = DeviceNumberText(d);
        left.why = "the walk stopped after " + std::to_string(kMaxNodes) + " devices";
        continue;
      }
      DeviceNode node = Describe(d);
      if (node.whole != 0) pending.push_back(node.whole);
      pending.insert(pending.end(), node.lower.begin(), node.lower.end());
      pending.insert(pending.end(), node.upper.begin(), node.upper.end());
      for (const FileKey& f : node.files) pending.push_back(static_cast<dev_t>(f.dev));
      m_graph.nodes[d] = std::move(node);
    }
  }

  void ExploreLoops() {
    for (const auto& [rdev, loop] : m_loops) Explore(rdev);
  }

 private:
  DeviceNode Describe(dev_t d) {
    const std::string sys = RealPath("/sys/dev/block/" + DeviceNumberText(d));
    if (!sys.empty()) return DescribeBlock(d, sys);
    for (const MountEntry& m : m_mounts) {
      if (makedev(m.major, m.minor) != d) continue;
      const FuseDaemonHold* daemon = nullptr;
      if (m.IsFuse()) {
        if (!m_daemonsRead) {
          m_daemons = FuseDaemonHolds();
          m_daemonsRead = true;
        }
        const auto it = m_daemons.find(m.minor);
        if (it != m_daemons.end()) daemon = &it->second;
      }
      return DescribeMount(m, StatPath, daemon, &m_graph.fileNames);
    }
    DeviceNode node;
    node.name = DeviceNumberText(d);
    if (major(d) != 0) {
      // A block device sysfs does not show: itself, nothing more known.
      node.kind = DeviceNode::Kind::Block;
    } else {
      node.kind = DeviceNode::Kind::Unknown;
      node.why = "no mount of this process has this device number";
    }
    return node;
  }

  DeviceNode DescribeBlock(dev_t d, const std::string& sys) {
    DeviceNode node;
    node.kind = DeviceNode::Kind::Block;
    node.name = "/dev/" + BaseName(sys);
    if (Exists(sys + "/partition")) {
      dev_t whole = 0;
      if (ReadDevFile(sys + "/../dev", &whole)) node.whole = whole;
    } else {
      node.upper = PartitionsIn(sys);
    }
    node.lower = ListedDevices(sys + "/slaves");
    const std::vector<dev_t> holders = ListedDevices(sys + "/holders");
    node.upper.insert(node.upper.end(), holders.begin(), holders.end());
    const auto loop = m_loops.find(d);
    if (loop != m_loops.end()) {
      const FileKey backing{loop->second.backingDev, loop->second.backingIno};
      node.files.push_back(backing);
      const std::string name = ReadSysLine(sys + "/loop/backing_file");
      if (!name.empty()) m_graph.fileNames[backing] = name;
      // A loop over a block device's node presents that device's bytes.
      struct stat st;
      if (!name.empty() && stat(name.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
          static_cast<uint64_t>(st.st_dev) == backing.dev && static_cast<uint64_t>(st.st_ino) == backing.ino)
        node.lower.push_back(st.st_rdev);
    }
    return node;
  }

  DeviceGraph& m_graph;
  std::vector<MountEntry> m_mounts;
  std::map<dev_t, LoopInfo> m_loops;
  std::map<unsigned, FuseDaemonHold> m_daemons;
  bool m_daemonsRead = false;
};

}  // namespace

DeviceNode DescribeMount(const MountEntry& m, const PathProbe& probe, const FuseDaemonHold* daemon,
                         std::map<FileKey, std::string>* fileNames) {
  DeviceNode node;
  node.name = m.fsType + " at " + m.mountPoint;
  const std::string from = m.source.empty() ? std::string("nothing") : "'" + m.source + "'";
  if (kMemoryTypes.count(m.fsType)) {
    node.kind = DeviceNode::Kind::Memory;
    return node;
  }
  if (kNetworkTypes.count(m.fsType)) {
    node.why = "a network file system from " + from;
    return node;
  }
  // A path the mount names: a block device is written to, a file written
  // into, a folder's file system written to.
  auto follow = [&](const std::string& path) {
    PathFacts facts;
    if (path.empty() || path[0] != '/' || !probe(path, &facts)) return false;
    if (S_ISBLK(facts.mode)) {
      node.lower.push_back(facts.rdev);
    } else if (S_ISREG(facts.mode)) {
      const FileKey key{static_cast<uint64_t>(facts.dev), facts.ino};
      node.files.push_back(key);
      if (fileNames) (*fileNames)[key] = path;
    } else if (S_ISDIR(facts.mode)) {
      node.lower.push_back(facts.dev);
    } else {
      return false;
    }
    return true;
  };
  node.kind = DeviceNode::Kind::Stacked;
  if (m.fsType == "overlay") {
    // Writes go to the upper folder (and the work folder beside it); the
    // lower folders are only read. Without an upper folder nothing is
    // written at all.
    for (const char* key : {"upperdir", "workdir"}) {
      std::string folder;
      if (!OptionValue(m.superOptions, key, &folder)) continue;
      if (!follow(folder)) {
        node.kind = DeviceNode::Kind::Unknown;
        node.why =
            std::string("its ") + (key[0] == 'u' ? "upper" : "work") + " folder '" + folder + "' cannot be found";
        return node;
      }
    }
    return node;
  }
  if (m.IsFuse()) {
    follow(m.source);
    if (daemon) {
      node.lower.insert(node.lower.end(), daemon->devices.begin(), daemon->devices.end());
      node.lower.insert(node.lower.end(), daemon->folders.begin(), daemon->folders.end());
      for (const auto& [dev, ino] : daemon->files) node.files.push_back({dev, ino});
    }
    if (node.lower.empty() && node.files.empty()) {
      node.kind = DeviceNode::Kind::Unknown;
      node.why = "a FUSE file system from " + from + " that names no device or file it writes to";
    }
    return node;
  }
  // A file system with an anonymous device number (btrfs and the like):
  // its source device, and for btrfs every member of it.
  PathFacts facts;
  if (!m.source.empty() && m.source[0] == '/' && probe(m.source, &facts) && S_ISBLK(facts.mode)) {
    node.lower.push_back(facts.rdev);
    if (m.fsType == "btrfs")
      for (dev_t d : BtrfsMembers(facts.rdev))
        if (d != facts.rdev) node.lower.push_back(d);
    return node;
  }
  node.kind = DeviceNode::Kind::Unknown;
  node.why = "a " + m.fsType + " file system from " + from + " that names no device it writes to";
  return node;
}

ScannedDisk ScannedDiskOf(const DiskEntry& disk) {
  ScannedDisk out;
  switch (disk.identity.kind) {
    case DiskIdentity::Kind::BlockDevice:
      out.kind = ScannedDisk::Kind::BlockDevice;
      out.device = static_cast<dev_t>(disk.identity.first);
      return out;
    case DiskIdentity::Kind::ImageFile:
      out.kind = ScannedDisk::Kind::ImageFile;
      out.image = {disk.identity.first, disk.identity.second};
      return out;
    case DiskIdentity::Kind::None:
      break;
  }
  struct stat st;
  if (disk.path.empty() || stat(disk.path.c_str(), &st) != 0) return out;
  if (S_ISBLK(st.st_mode)) {
    out.kind = ScannedDisk::Kind::BlockDevice;
    out.device = st.st_rdev;
  } else if (S_ISREG(st.st_mode)) {
    out.kind = ScannedDisk::Kind::ImageFile;
    out.image = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  return out;
}

DeviceGraph ProbeDeviceGraph(const std::vector<dev_t>& from, const ScannedDisk& disk) {
  DeviceGraph graph;
  Prober prober(graph);
  for (dev_t d : from) prober.Explore(d);
  if (disk.kind == ScannedDisk::Kind::BlockDevice) prober.Explore(disk.device);
  // Loops over the scanned disk's image (or over its backing file) present
  // its bytes again, whichever way they were attached.
  prober.ExploreLoops();
  return graph;
}

}  // namespace platform
