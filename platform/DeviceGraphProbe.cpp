#include "platform/DeviceGraphProbe.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace platform {

namespace {

// A damaged or hostile system cannot make the walk endless.
constexpr size_t kMaxNodes = 1024;
// Overlays over overlays are followed this deep.
constexpr int kMaxLayers = 8;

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

// The partitions the kernel shows below a disk's sysfs folder. The kernel
// names a partition after its disk ("sda1", "loop3p1", "nvme0n1p2"), so the
// disk's other folders (queue, holders, power ...) are not looked into.
std::vector<dev_t> PartitionsIn(const std::string& diskFolder) {
  std::vector<dev_t> out;
  DIR* dir = opendir(diskFolder.c_str());
  if (!dir) return out;
  const std::string disk = BaseName(diskFolder);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || disk.empty() || std::strncmp(e->d_name, disk.c_str(), disk.size()) != 0) continue;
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

// The folders of an overlay's lower layers in a lowerdir= value: ':'
// between two, and a ':' or backslash of a name written after a backslash.
// A "::" starts the data-only layers, which no name reaches: left out.
std::vector<std::string> LowerFolders(const std::string& value) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      out.back() += value[++i];
    } else if (value[i] != ':') {
      out.back() += value[i];
    } else if (out.back().empty()) {
      break;
    } else {
      out.emplace_back();
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// The value of an overlay's mark (trusted.overlay.NAME, or user.overlay.NAME
// on an overlay mounted with userxattr) on `path`; false when it has none.
bool OverlayMark(const std::string& path, const char* name, std::string* value = nullptr) {
  for (const char* prefix : {"trusted.overlay.", "user.overlay."}) {
    const std::string key = prefix + std::string(name);
    char text[256];
    const ssize_t n = lgetxattr(path.c_str(), key.c_str(), text, sizeof text);
    if (n < 0 && errno != ERANGE) continue;
    if (value) *value = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    return true;
  }
  return false;
}

// The file of the layers (in look-up order) that holds the bytes of the
// overlay's file `rel` (its path from the overlay's root), which the
// overlay shows as `shown`. Each layer is taken where its name leads now,
// and the file found there must be the very file the overlay shows. Empty
// with `layer` and `layerPath` set, or why it cannot be told.
std::string FindInLayers(const std::vector<std::string>& layers, const std::string& rel, const struct stat& shown,
                         FileKey* layer, std::string* layerPath) {
  std::vector<std::string> names;
  for (size_t from = 0; from < rel.size();) {
    const size_t slash = std::min(rel.find('/', from), rel.size());
    if (slash > from) names.push_back(rel.substr(from, slash - from));
    from = slash + 1;
  }
  if (names.empty()) return "'" + rel + "' names no file";
  for (const std::string& named : layers) {
    char resolved[PATH_MAX];
    if (!realpath(named.c_str(), resolved)) return "its layer folder '" + named + "' is not there";
    std::string at = resolved;
    if (at == "/") at.clear();
    bool here = true, deepest = false;
    for (size_t i = 0; i + 1 < names.size() && here; ++i) {
      at += "/" + names[i];
      struct stat st;
      if (lstat(at.c_str(), &st) != 0) {
        if (errno != ENOENT) return "'" + at + "' cannot be read: " + strerror(errno);
        here = false;
      } else if (!S_ISDIR(st.st_mode)) {
        // A whiteout or a file hides the layers below.
        here = false;
        deepest = true;
      } else {
        if (OverlayMark(at, "redirect")) return "its folder '" + at + "' was moved, which is not followed here";
        std::string opaque;
        if (OverlayMark(at, "opaque", &opaque) && opaque == "y") deepest = true;
      }
    }
    if (here) {
      const std::string file = at + "/" + names.back();
      struct stat st;
      if (lstat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || OverlayMark(file, "whiteout"))
          return "its layer holds no plain file at '" + file + "'";
        if (OverlayMark(file, "metacopy"))
          return "'" + file + "' holds only what is known of the file; its bytes lie in a lower layer";
        if (!IsShownObject(shown, st, file))
          return "'" + file +
                 "' is not the file the overlay shows (a layer folder's name leads elsewhere since it "
                 "was mounted?)";
        *layer = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        *layerPath = file;
        return std::string();
      }
      if (errno != ENOENT) return "'" + file + "' cannot be read: " + strerror(errno);
    }
    if (deepest) break;
  }
  return "no layer folder holds '" + rel + "'";
}

class Prober {
 public:
  explicit Prober(DeviceGraph& graph) : m_graph(graph), m_mounts(ReadMountTable()) {
    for (const LoopInfo& loop : ListLoopDevices()) m_loops[loop.rdev] = loop;
  }

  void Explore(dev_t dev) { Explore(std::vector<dev_t>{dev}); }

  void ExploreLoops() {
    for (const auto& [rdev, loop] : m_loops) Explore(rdev);
  }

  // Every mounted file system without a block device of its own (FUSE,
  // btrfs, overlays: what they read), and where each file system is
  // mounted.
  void ExploreMounts() {
    for (const MountEntry& m : m_mounts) {
      const dev_t dev = makedev(m.major, m.minor);
      m_graph.mountPoints[dev].push_back(m.mountPoint);
      if (m.major == 0 && !kMemoryTypes.count(m.fsType)) Explore(dev);
    }
  }

  // The scanned image, when it lies on an overlay: the file of the layer
  // that holds its bytes.
  void NoteImage(const FileKey& image, const std::string& path) {
    if (!path.empty()) m_graph.fileNames.emplace(image, path);
    std::vector<dev_t> pending;
    NoteFile(image, &pending);
    Explore(pending);
  }

 private:
  void Explore(std::vector<dev_t> pending) {
    while (!pending.empty()) {
      const dev_t d = pending.back();
      pending.pop_back();
      if (m_graph.nodes.count(d)) continue;
      if (m_graph.nodes.size() >= kMaxNodes) {
        DeviceNode& left = m_graph.nodes[d];
        left.name = DeviceNumberText(d);
        left.why = "the walk stopped after " + std::to_string(kMaxNodes) + " devices";
        m_graph.cut = left.why;
        continue;
      }
      DeviceNode node = Describe(d);
      if (node.whole != 0) pending.push_back(node.whole);
      pending.insert(pending.end(), node.lower.begin(), node.lower.end());
      pending.insert(pending.end(), node.upper.begin(), node.upper.end());
      for (const FileKey& f : node.files) {
        NoteFile(f, &pending);
        // Writes into a file on an overlay land in its layer file.
        if (!m_graph.layerFiles.count(f)) pending.push_back(static_cast<dev_t>(f.dev));
      }
      m_graph.nodes[d] = std::move(node);
    }
  }

  // The mount whose device number is `dev`, or null.
  const MountEntry* MountOf(uint64_t dev) const {
    for (const MountEntry& m : m_mounts)
      if (makedev(m.major, m.minor) == dev) return &m;
    return nullptr;
  }

  // A file the graph holds: when it lies on an overlay, the file of the
  // layer that holds its bytes (and so on down, where that layer lies on an
  // overlay too), whose file system joins `pending`; or why that cannot be
  // told. A file on an overlay need not have the overlay's device number
  // (with layers on several file systems each layer has one of its own,
  // which no mount shows), so the file is placed by its name, taken only
  // while it still leads to the file itself.
  void NoteFile(const FileKey& key, std::vector<dev_t>* pending) {
    FileKey at = key;
    const auto named = m_graph.fileNames.find(key);
    std::string name = named == m_graph.fileNames.end() ? std::string() : named->second;
    for (int depth = 0; m_notedFiles.insert(at).second; ++depth) {
      char resolved[PATH_MAX];
      struct stat shown;
      const bool placed = !name.empty() && realpath(name.c_str(), resolved) && stat(resolved, &shown) == 0 &&
                          S_ISREG(shown.st_mode) && static_cast<uint64_t>(shown.st_dev) == at.dev &&
                          static_cast<uint64_t>(shown.st_ino) == at.ino;
      if (!placed) {
        // Without a name: a file of a block device's or a mounted file
        // system's is no overlay's; on an overlay, or on a device number
        // no mount shows, it may be.
        const MountEntry* mount = MountOf(at.dev);
        if ((mount && mount->fsType == "overlay") || (!mount && major(static_cast<dev_t>(at.dev)) == 0))
          m_graph.hiddenFiles[at] =
              (mount ? "overlay at " + mount->mountPoint : std::string("a file system no mount shows")) + " (" +
              (name.empty() ? "its name is not known" : "'" + name + "' no longer names it") + ")";
        return;
      }
      OverlayPlace place;
      if (!PlaceOnOverlay(m_mounts, resolved, &place)) return;
      FileKey layer;
      std::string layerPath, why = place.why;
      if (depth >= kMaxLayers)
        why = "overlays over overlays are followed " + std::to_string(kMaxLayers) + " deep";
      else if (why.empty())
        why = FindInLayers(place.layers, place.inside, shown, &layer, &layerPath);
      if (!why.empty()) {
        m_graph.hiddenFiles[at] =
            "overlay at " + place.overlay->mountPoint + " (its file in the layers cannot be told: " + why + ")";
        return;
      }
      m_graph.layerFiles[at] = layer;
      m_graph.fileNames.emplace(layer, layerPath);
      pending->push_back(static_cast<dev_t>(layer.dev));
      at = layer;
      name = layerPath;
    }
  }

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
      DeviceNode node = DescribeMount(m, StatPath, daemon, &m_graph.fileNames);
      if (m.fsType == "overlay" && node.kind == DeviceNode::Kind::Stacked) {
        // Its upper folder is followed by name: the name must still lead
        // to the folder the overlay writes to.
        std::string upper;
        char resolved[PATH_MAX];
        if (OptionValue(m.superOptions, "upperdir", &upper) && realpath(UnescapeOverlayName(upper).c_str(), resolved)) {
          OverlayPlace place;
          place.overlay = &m;
          place.inside = m.root == "/" ? std::string() : m.root;
          const std::string why = ProveUpperFolder(place, m.mountPoint, resolved);
          if (!why.empty()) {
            node.kind = DeviceNode::Kind::Unknown;
            node.why = why;
          }
        }
      }
      return node;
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
    // sysfs counts 512-byte units, whatever the sector size.
    uint64_t sectors = 0, start = 0;
    if (ReadSysNumber(sys + "/size", &sectors) && sectors <= UINT64_MAX / 512) node.size = sectors * 512;
    if (Exists(sys + "/partition")) {
      dev_t whole = 0;
      if (ReadDevFile(sys + "/../dev", &whole)) node.whole = whole;
      node.ranged = node.size != 0 && ReadSysNumber(sys + "/start", &start) && start <= UINT64_MAX / 512;
      node.start = node.ranged ? start * 512 : 0;
    } else {
      node.upper = PartitionsIn(sys);
    }
    node.lower = ListedDevices(sys + "/slaves");
    const std::vector<dev_t> holders = ListedDevices(sys + "/holders");
    node.upper.insert(node.upper.end(), holders.begin(), holders.end());
    auto loop = m_loops.find(d);
    const bool attached = !ReadSysLine(sys + "/loop/backing_file").empty();
    if (loop == m_loops.end() && attached && !m_loopsReread) {
      // Attached since the loop devices were listed.
      m_loopsReread = true;
      for (const LoopInfo& l : ListLoopDevices()) m_loops.emplace(l.rdev, l);
      loop = m_loops.find(d);
    }
    if (loop != m_loops.end()) {
      // What the loop reads, as the kernel holds it: a block device's node
      // leads to that device, whatever the node is named now or whether it
      // is there at all; a file is taken by its device and inode, its name
      // only shown.
      node.ranged = true;
      node.start = loop->second.offset;
      node.size = loop->second.byteSize;
      if (loop->second.backingRdev != 0) {
        node.lower.push_back(loop->second.backingRdev);
      } else {
        const FileKey backing{loop->second.backingDev, loop->second.backingIno};
        node.files.push_back(backing);
        const std::string name = ReadSysLine(sys + "/loop/backing_file");
        if (!name.empty()) m_graph.fileNames[backing] = name;
      }
    } else if (attached) {
      node.kind = DeviceNode::Kind::Unknown;
      node.why = "a loop device whose status cannot be read, so what it reads cannot be told";
    }
    return node;
  }

  DeviceGraph& m_graph;
  std::vector<MountEntry> m_mounts;
  std::map<dev_t, LoopInfo> m_loops;
  std::map<unsigned, FuseDaemonHold> m_daemons;
  bool m_daemonsRead = false;
  bool m_loopsReread = false;
  std::set<FileKey> m_notedFiles;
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
      folder = UnescapeOverlayName(folder);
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
      if (fileNames)
        for (const auto& [key, name] : daemon->fileNames) (*fileNames)[{key.first, key.second}] = name;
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

std::string UnescapeOverlayName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size()) ++i;
    out += name[i];
  }
  return out;
}

bool OverlayLayers(const std::string& superOptions, std::vector<std::string>* layers, std::string* why,
                   bool* hasUpper) {
  std::string upper;
  std::vector<std::string> lower;
  for (size_t from = 0; from <= superOptions.size();) {
    const size_t comma = std::min(superOptions.find(',', from), superOptions.size());
    const std::string option = DecodeMountField(superOptions.substr(from, comma - from));
    from = comma + 1;
    const size_t equals = option.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = option.substr(0, equals), value = option.substr(equals + 1);
    if (key == "upperdir") {
      upper = UnescapeOverlayName(value);
    } else if (key == "lowerdir") {
      lower = LowerFolders(value);
    } else if (key == "lowerdir+") {
      // One folder an option, taken as it stands.
      lower.push_back(value);
    }
  }
  layers->clear();
  if (hasUpper) *hasUpper = !upper.empty();
  if (!upper.empty()) layers->push_back(upper);
  layers->insert(layers->end(), lower.begin(), lower.end());
  if (lower.empty()) {
    *why = "its mount options name no lower folder";
    return false;
  }
  for (const std::string& folder : *layers) {
    if (folder[0] != '/') {
      *why = "its layer folder '" + folder + "' is no absolute path";
      return false;
    }
  }
  return true;
}

bool PlaceOnOverlay(const std::vector<MountEntry>& table, const std::string& path, OverlayPlace* place) {
  *place = OverlayPlace();
  const MountEntry* overlay = MountHoldingPath(table, path);
  if (!overlay || overlay->fsType != "overlay") return false;
  place->overlay = overlay;
  const std::string& point = overlay->mountPoint;
  const std::string below = point == "/" ? (path == "/" ? std::string() : path) : path.substr(point.size());
  place->inside = (overlay->root == "/" ? std::string() : overlay->root) + below;
  if (!OverlayLayers(overlay->superOptions, &place->layers, &place->why, &place->hasUpper)) {
    place->layers.clear();
    place->hasUpper = false;
  }
  return true;
}

bool IsShownObject(const struct stat& shown, const struct stat& real, const std::string& realPath) {
  const auto sameTime = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  if (shown.st_mode != real.st_mode || shown.st_uid != real.st_uid || shown.st_gid != real.st_gid ||
      !sameTime(shown.st_mtim, real.st_mtim) || !sameTime(shown.st_ctim, real.st_ctim))
    return false;
  // A folder's number is the overlay's own where its layers lie on several
  // file systems: its times stand for it.
  if (S_ISDIR(real.st_mode)) return true;
  if (shown.st_size != real.st_size) return false;
  const uint64_t a = static_cast<uint64_t>(shown.st_ino), b = static_cast<uint64_t>(real.st_ino);
  // With layers on several file systems the overlay may put the layer's
  // number in the top bits of the inode number.
  if (a == b || (b >> 56 == 0 && (a & ((uint64_t{1} << 56) - 1)) == b)) return true;
  // A file copied up keeps the number of the lower file it came from.
  return OverlayMark(realPath, "origin");
}

std::string ProveUpperFolder(const OverlayPlace& place, const std::string& shown, const std::string& upper) {
  if (!place.overlay) return "no overlay holds it";
  const std::string& point = place.overlay->mountPoint;
  const std::string root = place.overlay->root == "/" ? std::string() : place.overlay->root;
  std::string folder = shown, inside = place.inside;
  const std::string top = upper == "/" ? std::string() : upper;
  for (int step = 0; step < 4096; ++step) {
    const std::string layer = top + inside;
    struct stat there;
    if (lstat(layer.empty() ? "/" : layer.c_str(), &there) == 0) {
      // Read the overlay's side around the layer's, so that a change made
      // between the two is not taken for another folder.
      for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat before, after;
        if (stat(folder.c_str(), &before) != 0) return "'" + folder + "' cannot be read: " + strerror(errno);
        if (lstat(layer.empty() ? "/" : layer.c_str(), &there) != 0) break;
        if (IsShownObject(before, there, layer)) return std::string();
        if (stat(folder.c_str(), &after) == 0 && IsShownObject(before, after, folder)) break;
      }
      return "its upper folder's name leads to '" + (top.empty() ? std::string("/") : top) +
             "', which is not the folder the overlay writes to (moved since it was mounted?)";
    }
    if (errno != ENOENT) return "'" + layer + "' cannot be read: " + strerror(errno);
    if (folder == point || inside.size() <= root.size()) break;
    // A folder only the lower layers hold: the upper one shows on a folder
    // above it.
    const size_t cut = inside.rfind('/'), up = folder.rfind('/');
    if (cut == std::string::npos || up == std::string::npos) break;
    inside.erase(cut);
    folder = up == 0 ? "/" : folder.substr(0, up);
  }
  return "its upper folder's name leads to '" + (top.empty() ? std::string("/") : top) +
         "', which does not hold the overlay's folders (moved since it was mounted?)";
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
      out.imagePath = disk.path;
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
    out.imagePath = disk.path;
  }
  return out;
}

DeviceGraph ProbeDeviceGraph(const std::vector<dev_t>& from, const ScannedDisk& disk) {
  DeviceGraph graph;
  Prober prober(graph);
  // The image by the name it was scanned under, before a loop's name for it.
  if (disk.kind == ScannedDisk::Kind::ImageFile) prober.NoteImage(disk.image, disk.imagePath);
  for (dev_t d : from) prober.Explore(d);
  if (disk.kind == ScannedDisk::Kind::BlockDevice) prober.Explore(disk.device);
  // Loops over the scanned disk's image (or over its backing file) present
  // its bytes again, whichever way they were attached.
  prober.ExploreLoops();
  return graph;
}

DeviceGraph ProbeDiskUse(const ScannedDisk& disk) {
  DeviceGraph graph;
  Prober prober(graph);
  if (disk.kind == ScannedDisk::Kind::ImageFile) prober.NoteImage(disk.image, disk.imagePath);
  if (disk.kind == ScannedDisk::Kind::BlockDevice) prober.Explore(disk.device);
  prober.ExploreLoops();
  prober.ExploreMounts();
  return graph;
}

}  // namespace platform
