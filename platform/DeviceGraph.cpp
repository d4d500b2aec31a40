#include "platform/DeviceGraph.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <set>

namespace platform {

namespace {

// One step of a road: a device or a file.
struct Step {
  bool isFile = false;
  dev_t dev = 0;
  FileKey file;
  size_t parent = SIZE_MAX;
};

// Every device and file that holds or presents the scanned disk's bytes,
// each with the step it was reached from (SIZE_MAX: the disk itself).
struct ScannedParts {
  std::vector<Step> steps;
  std::map<dev_t, size_t> devices;
  std::map<FileKey, size_t> files;
  void AddDevice(dev_t d, size_t from, std::vector<size_t>& pending) {
    if (devices.count(d)) return;
    devices[d] = steps.size();
    pending.push_back(steps.size());
    steps.push_back({false, d, {}, from});
  }
  void AddFile(const FileKey& f, size_t from, std::vector<size_t>& pending) {
    if (files.count(f)) return;
    files[f] = steps.size();
    pending.push_back(steps.size());
    steps.push_back({true, 0, f, from});
  }
};

// The file a name leads to at last, through the layers of overlays.
FileKey Deepest(const DeviceGraph& graph, FileKey f) {
  for (size_t n = 0; n < graph.layerFiles.size(); ++n) {
    const auto layer = graph.layerFiles.find(f);
    if (layer == graph.layerFiles.end()) break;
    f = layer->second;
  }
  return f;
}

// A device whose roads are followed: a block device, also one of which
// something cannot be told (what is known of it still holds).
bool Followed(const DeviceNode* node) {
  return node && (node->kind == DeviceNode::Kind::Block || node->kind == DeviceNode::Kind::Unknown);
}

ScannedParts PartsOf(const DeviceGraph& graph, const ScannedDisk& disk) {
  ScannedParts parts;
  std::vector<size_t> pending;
  if (disk.kind == ScannedDisk::Kind::BlockDevice) parts.AddDevice(disk.device, SIZE_MAX, pending);
  if (disk.kind == ScannedDisk::Kind::ImageFile) parts.AddFile(disk.image, SIZE_MAX, pending);
  // Down: what the disk's bytes lie on (its disk, its slaves, a loop's
  // backing file, the layer file of a file on an overlay), never the file
  // system holding a file.
  std::vector<size_t> down;
  while (!pending.empty()) {
    const size_t i = pending.back();
    pending.pop_back();
    down.push_back(i);
    if (parts.steps[i].isFile) {
      const auto layer = graph.layerFiles.find(parts.steps[i].file);
      if (layer != graph.layerFiles.end()) parts.AddFile(layer->second, i, pending);
      continue;
    }
    const DeviceNode* node = graph.Find(parts.steps[i].dev);
    if (!Followed(node)) continue;
    if (node->whole != 0) parts.AddDevice(node->whole, i, pending);
    for (dev_t d : node->lower) parts.AddDevice(d, i, pending);
    for (const FileKey& f : node->files) parts.AddFile(f, i, pending);
  }
  // Up: whatever presents those bytes again: partitions, holders, and every
  // loop device over one of those files, by whatever name.
  pending = down;
  while (!pending.empty()) {
    const size_t i = pending.back();
    pending.pop_back();
    if (parts.steps[i].isFile) {
      const FileKey file = Deepest(graph, parts.steps[i].file);
      for (const auto& [dev, node] : graph.nodes) {
        if (!Followed(&node)) continue;
        for (const FileKey& f : node.files) {
          if (!(Deepest(graph, f) == file)) continue;
          // Reached by another name of the file: that name is a step too.
          parts.AddFile(f, i, pending);
          parts.AddDevice(dev, parts.files[f], pending);
        }
      }
      continue;
    }
    const DeviceNode* node = graph.Find(parts.steps[i].dev);
    if (Followed(node))
      for (dev_t d : node->upper) parts.AddDevice(d, i, pending);
  }
  return parts;
}

std::string StepName(const DeviceGraph& graph, const Step& s) {
  if (s.isFile) {
    const auto named = graph.fileNames.find(s.file);
    if (named != graph.fileNames.end() && !named->second.empty()) return named->second;
    return "the file with inode " + std::to_string(s.file.ino) + " on " +
           DeviceNumberText(static_cast<dev_t>(s.file.dev));
  }
  const DeviceNode* node = graph.Find(s.dev);
  return node && !node->name.empty() ? node->name : DeviceNumberText(s.dev);
}

// The names of `steps[last]` and the steps it was reached from, in the
// order they were taken.
std::vector<std::string> Names(const DeviceGraph& graph, const std::vector<Step>& steps, size_t last) {
  std::vector<std::string> names;
  for (size_t i = last; i != SIZE_MAX && names.size() < steps.size(); i = steps[i].parent)
    names.push_back(StepName(graph, steps[i]));
  std::reverse(names.begin(), names.end());
  return names;
}

// The road from the output down to the part of the scanned disk it meets,
// and on from there to the scanned disk itself.
std::string Road(const DeviceGraph& graph, const std::vector<Step>& steps, size_t last, const ScannedParts& parts,
                 size_t part) {
  std::vector<std::string> names = Names(graph, steps, last);
  const std::vector<std::string> rest = Names(graph, parts.steps, part);
  // The part met is named once.
  for (size_t i = rest.size() - 1; i-- > 0;) names.push_back(rest[i]);
  std::string road;
  for (const std::string& n : names) road += (road.empty() ? "" : " -> ") + n;
  return road;
}

// Any byte, to the end.
constexpr uint64_t kEveryByte = UINT64_MAX;
// The range walk ends after this many steps (a damaged or hostile graph
// could otherwise add ranges without end).
constexpr size_t kMaxRangeSteps = 4096;

// Bytes [from, to) of what a window of `size` bytes from `start` stands on,
// as the window's own bytes; false when they do not meet it.
bool Within(uint64_t from, uint64_t to, uint64_t start, uint64_t size, uint64_t* wFrom, uint64_t* wTo) {
  const uint64_t end = start > kEveryByte - size ? kEveryByte : start + size;
  if (from >= end || to <= start) return false;
  *wFrom = std::max(from, start) - start;
  *wTo = std::min(to, end) - start;
  return true;
}

// A window's own bytes [from, to) in what it stands on.
uint64_t Below(uint64_t at, uint64_t start) {
  return at > kEveryByte - start ? kEveryByte : at + start;
}

// The walk of ReadersOfRange: the steps (a device or a file with the bytes
// of it that show the range) and the ranges each was reached with.
class RangeWalk {
 public:
  explicit RangeWalk(const DeviceGraph& graph) : m_graph(graph) {}

  bool Run(const ScannedDisk& disk, uint64_t offset, uint64_t length, std::vector<RangeReader>* readers,
           std::string* why) {
    const uint64_t end = Below(offset, length);
    if (disk.kind == ScannedDisk::Kind::BlockDevice) Add(false, disk.device, {}, offset, end, SIZE_MAX);
    if (disk.kind == ScannedDisk::Kind::ImageFile) Add(true, 0, disk.image, offset, end, SIZE_MAX);
    // Down: what the disk's bytes lie on.
    while (!m_pending.empty()) {
      const size_t i = m_pending.back();
      m_pending.pop_back();
      m_below.push_back(i);
      Down(i);
    }
    // Up: whatever presents those bytes again, from each of them. The disk
    // and what it lies on are not met again: the rest of their bytes is
    // not the range.
    for (size_t i : m_below)
      if (!m_steps[i].isFile) m_belowDevices.insert(m_steps[i].dev);
    m_pending = m_below;
    while (!m_pending.empty()) {
      const size_t i = m_pending.back();
      m_pending.pop_back();
      Up(i);
    }
    std::set<size_t> below(m_below.begin(), m_below.end());
    std::set<dev_t> listed;
    for (size_t i = 0; i < m_steps.size(); ++i) {
      const Step& s = m_steps[i];
      if (s.isFile || !listed.insert(s.dev).second) continue;
      RangeReader reader;
      reader.dev = s.dev;
      reader.below = below.count(i) != 0;
      if (s.parent != SIZE_MAX) {
        if (!m_steps[s.parent].isFile) reader.via = m_steps[s.parent].dev;
        reader.over = StepName(m_graph, m_steps[s.parent]);
      }
      const std::vector<std::string> names = Names(m_graph, m_steps, i);
      for (const std::string& n : names) reader.road += (reader.road.empty() ? "" : " -> ") + n;
      readers->push_back(reader);
    }
    if (!m_graph.cut.empty()) {
      *why = m_graph.cut;
      return false;
    }
    if (m_full) {
      *why = "the walk over the devices stopped after " + std::to_string(kMaxRangeSteps) + " steps";
      return false;
    }
    return true;
  }

 private:
  struct Range {
    uint64_t from, to;
  };

  // A step to a device or file with the bytes [from, to) of it; nothing
  // when a step to it already covers them.
  size_t Add(bool isFile, dev_t dev, const FileKey& file, uint64_t from, uint64_t to, size_t parent) {
    std::vector<Range>& seen = isFile ? m_fileRanges[file] : m_deviceRanges[dev];
    for (const Range& r : seen)
      if (r.from <= from && to <= r.to) return SIZE_MAX;
    if (m_steps.size() >= kMaxRangeSteps) {
      m_full = true;
      return SIZE_MAX;
    }
    seen.push_back({from, to});
    m_steps.push_back({isFile, dev, file, parent});
    m_ranges.push_back({from, to});
    m_pending.push_back(m_steps.size() - 1);
    return m_steps.size() - 1;
  }

  void Down(size_t i) {
    const Step s = m_steps[i];
    const Range r = m_ranges[i];
    if (s.isFile) {
      const auto layer = m_graph.layerFiles.find(s.file);
      if (layer != m_graph.layerFiles.end()) Add(true, 0, layer->second, r.from, r.to, i);
      return;
    }
    const DeviceNode* node = m_graph.Find(s.dev);
    if (!Followed(node)) return;
    // A partition's bytes lie in its disk, a loop's in its backing device
    // or file at its offset; device mapper's and md's anywhere in theirs.
    const uint64_t from = node->ranged ? Below(r.from, node->start) : 0;
    const uint64_t to = node->ranged ? Below(r.to, node->start) : kEveryByte;
    if (node->whole != 0) Add(false, node->whole, {}, from, to, i);
    for (dev_t d : node->lower) Add(false, d, {}, from, to, i);
    for (const FileKey& f : node->files) Add(true, 0, f, from, to, i);
  }

  // A step to `dev`, which stands on step `i`'s bytes: ranged, the bytes of
  // its window that meet them; otherwise any of its bytes.
  void AddAbove(dev_t dev, const DeviceNode& node, size_t i) {
    if (m_belowDevices.count(dev)) return;
    const Range r = m_ranges[i];
    if (!node.ranged || node.kind == DeviceNode::Kind::Stacked) {
      Add(false, dev, {}, 0, kEveryByte, i);
      return;
    }
    uint64_t from = 0, to = 0;
    if (Within(r.from, r.to, node.start, node.size, &from, &to)) Add(false, dev, {}, from, to, i);
  }

  void Up(size_t i) {
    const Step s = m_steps[i];
    if (s.isFile) {
      // Every loop device or FUSE file system over the file, by any name.
      const FileKey file = Deepest(m_graph, s.file);
      for (const auto& [dev, node] : m_graph.nodes) {
        if (!Followed(&node) && node.kind != DeviceNode::Kind::Stacked) continue;
        for (const FileKey& f : node.files) {
          if (!(Deepest(m_graph, f) == file)) continue;
          size_t from = i;
          if (!(f == s.file)) {
            // Reached by another name of the file: that name is a step too.
            const size_t named = Add(true, 0, f, m_ranges[i].from, m_ranges[i].to, i);
            if (named == SIZE_MAX) continue;
            from = named;
          }
          AddAbove(dev, node, from);
        }
      }
      return;
    }
    const DeviceNode* self = m_graph.Find(s.dev);
    // A file system with no device of its own presents nothing further.
    if (self && self->kind == DeviceNode::Kind::Stacked) return;
    std::set<dev_t> met;
    for (const auto& [dev, node] : m_graph.nodes) {
      if (!Followed(&node) && node.kind != DeviceNode::Kind::Stacked) continue;
      const bool partition = node.whole == s.dev && node.kind != DeviceNode::Kind::Stacked;
      const bool onIt = std::find(node.lower.begin(), node.lower.end(), s.dev) != node.lower.end();
      if (!partition && !onIt) continue;
      met.insert(dev);
      AddAbove(dev, node, i);
    }
    // A holder sysfs names whose own entry says nothing of it.
    if (Followed(self))
      for (dev_t d : self->upper)
        if (!met.count(d) && !m_belowDevices.count(d)) Add(false, d, {}, 0, kEveryByte, i);
  }

  const DeviceGraph& m_graph;
  std::vector<Step> m_steps;
  std::vector<Range> m_ranges;
  std::vector<size_t> m_pending;
  std::vector<size_t> m_below;
  std::set<dev_t> m_belowDevices;
  std::map<dev_t, std::vector<Range>> m_deviceRanges;
  std::map<FileKey, std::vector<Range>> m_fileRanges;
  bool m_full = false;
};

std::string DeviceName(const DeviceGraph& graph, dev_t dev) {
  const DeviceNode* node = graph.Find(dev);
  return node && !node->name.empty() ? node->name : DeviceNumberText(dev);
}

}  // namespace

const DeviceNode* DeviceGraph::Find(dev_t dev) const {
  const auto it = nodes.find(dev);
  return it == nodes.end() ? nullptr : &it->second;
}

std::string DeviceNumberText(dev_t dev) {
  return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

OutputVerdict JudgeOutputDevice(const DeviceGraph& graph, const ScannedDisk& disk, dev_t fileSystem,
                                const FileKey* created) {
  OutputVerdict verdict;
  if (disk.kind == ScannedDisk::Kind::Unknown) {
    verdict.kind = OutputVerdict::Kind::Unknown;
    verdict.reason = "the scanned disk's device or image file cannot be told";
    return verdict;
  }
  const ScannedParts parts = PartsOf(graph, disk);
  std::vector<Step> steps;
  std::set<dev_t> seenDevices;
  std::set<FileKey> seenFiles;
  auto addDevice = [&](dev_t d, size_t parent) {
    if (seenDevices.insert(d).second) steps.push_back({false, d, {}, parent});
  };
  auto addFile = [&](const FileKey& f, size_t parent) {
    if (seenFiles.insert(f).second) steps.push_back({true, 0, f, parent});
  };
  if (created) addFile(*created, SIZE_MAX);
  addDevice(fileSystem, SIZE_MAX);
  // A part of the scanned disk that lies on an overlay whose layer cannot
  // be told may be any file met on the way.
  std::string hiddenPart;
  for (const auto& [file, at] : parts.files) {
    const auto hidden = graph.hiddenFiles.find(file);
    if (hidden != graph.hiddenFiles.end()) {
      hiddenPart = StepName(graph, parts.steps[at]) + " lies on " + hidden->second;
      break;
    }
  }
  std::string unknown;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step s = steps[i];
    if (s.isFile) {
      const auto part = parts.files.find(s.file);
      if (part != parts.files.end()) {
        verdict.kind = OutputVerdict::Kind::OnScannedDisk;
        verdict.reason = Road(graph, steps, i, parts, part->second);
        return verdict;
      }
      // The same file by the name of the layer that holds it, into which
      // its writes go.
      const auto layer = graph.layerFiles.find(s.file);
      if (layer != graph.layerFiles.end()) addFile(layer->second, i);
      // The created file is new: it is no other name of an existing one.
      const bool isCreated = created && i == 0;
      const auto hidden = graph.hiddenFiles.find(s.file);
      if (unknown.empty() && !isCreated && hidden != graph.hiddenFiles.end() && !parts.files.empty())
        unknown = StepName(graph, s) + " lies on " + hidden->second + ", and may be the scanned disk's file";
      if (unknown.empty() && !isCreated && !hiddenPart.empty())
        unknown = hiddenPart + ", and " + StepName(graph, s) + " may be that file";
      // Writes into a file are writes into the file system holding it.
      if (layer == graph.layerFiles.end()) addDevice(static_cast<dev_t>(s.file.dev), i);
      continue;
    }
    const auto part = parts.devices.find(s.dev);
    if (part != parts.devices.end()) {
      verdict.kind = OutputVerdict::Kind::OnScannedDisk;
      verdict.reason = Road(graph, steps, i, parts, part->second);
      return verdict;
    }
    const DeviceNode* node = graph.Find(s.dev);
    if (!node) {
      // A device number of a block device is itself and nothing more; an
      // anonymous one (major 0) belongs to a file system nothing described.
      if (major(s.dev) == 0 && unknown.empty())
        unknown = "nothing tells what the file system " + DeviceNumberText(s.dev) + " writes to";
      continue;
    }
    if (node->kind == DeviceNode::Kind::Memory) continue;
    if (node->kind == DeviceNode::Kind::Unknown && unknown.empty())
      unknown = (node->name.empty() ? DeviceNumberText(s.dev) : node->name) + ": " + node->why;
    if (node->whole != 0) addDevice(node->whole, i);
    for (dev_t d : node->lower) addDevice(d, i);
    for (const FileKey& f : node->files) addFile(f, i);
  }
  if (!unknown.empty()) {
    verdict.kind = OutputVerdict::Kind::Unknown;
    verdict.reason = unknown;
  }
  return verdict;
}

}  // namespace platform

namespace platform {

bool ReadersOfRange(const DeviceGraph& graph, const ScannedDisk& disk, uint64_t offset, uint64_t length,
                    std::vector<RangeReader>* readers, std::string* why) {
  readers->clear();
  why->clear();
  if (disk.kind == ScannedDisk::Kind::Unknown) {
    *why = "the disk's device or image file cannot be told";
    return false;
  }
  return RangeWalk(graph).Run(disk, offset, length, readers, why);
}

bool LandingOfRange(const DeviceGraph& graph, const ScannedDisk& disk, uint64_t offset, uint64_t length,
                    RangeLanding* out, std::string* why) {
  *out = RangeLanding();
  why->clear();
  if (disk.kind == ScannedDisk::Kind::Unknown) {
    *why = "the disk's device or image file cannot be told";
    return false;
  }
  uint64_t at = offset, bytes = std::max<uint64_t>(length, 1);
  std::vector<std::string> road;
  FileKey file = disk.image;
  if (disk.kind == ScannedDisk::Kind::BlockDevice) {
    std::set<dev_t> seen;
    for (dev_t dev = disk.device;;) {
      const std::string name = DeviceName(graph, dev);
      road.push_back(name);
      if (!seen.insert(dev).second || seen.size() > kMaxRangeSteps) {
        *why = "the devices under " + road.front() + " lead round to " + name;
        return false;
      }
      const DeviceNode* node = graph.Find(dev);
      const bool stands = node && (node->whole != 0 || !node->lower.empty() || !node->files.empty());
      if (node && node->kind == DeviceNode::Kind::Unknown) {
        *why = name + ": " + node->why;
        return false;
      }
      if (node && node->kind != DeviceNode::Kind::Block) {
        *why = name + " is no block device";
        return false;
      }
      // A device of its own bytes: nothing under it, or a mapping of what
      // is under it (device mapper, md).
      if (!stands || (!node->ranged && node->whole == 0 && node->files.empty())) {
        out->dev = dev;
        break;
      }
      if (!node->ranged) {
        *why = "where the bytes of " + name + " lie in what it reads cannot be told";
        return false;
      }
      if ((node->whole != 0) + node->lower.size() + node->files.size() != 1) {
        *why = name + " reads more than one device or file";
        return false;
      }
      // Bytes past a window's end are none of the range's.
      if (node->size != 0 && at < node->size) bytes = std::min(bytes, node->size - at);
      at = Below(at, node->start);
      if (node->files.empty()) {
        dev = node->whole != 0 ? node->whole : node->lower.front();
        continue;
      }
      file = node->files.front();
      out->isFile = true;
      break;
    }
  } else {
    out->isFile = true;
  }
  if (out->isFile) {
    // Through an overlay's names to the layer file that holds the bytes.
    std::set<FileKey> seen{file};
    road.push_back(StepName(graph, {true, 0, file, SIZE_MAX}));
    for (auto layer = graph.layerFiles.find(file); layer != graph.layerFiles.end();
         layer = graph.layerFiles.find(file)) {
      file = layer->second;
      road.push_back(StepName(graph, {true, 0, file, SIZE_MAX}));
      if (!seen.insert(file).second) {
        *why = "the layers under " + road.front() + " lead round to " + road.back();
        return false;
      }
    }
    out->file = file;
  }
  out->offset = at;
  out->length = bytes;
  for (const std::string& n : road) out->road += (out->road.empty() ? "" : " -> ") + n;
  return true;
}

std::string RangeOccupied(const DeviceGraph& graph, const std::vector<RangeReader>& readers,
                          const std::set<dev_t>& own) {
  std::set<dev_t> below;
  for (const RangeReader& r : readers)
    if (r.below) below.insert(r.dev);
  auto road = [](const RangeReader& r) { return " (it reads the volume's bytes: " + r.road + ")"; };
  // Mounted: the most telling reason first.
  for (const RangeReader& r : readers) {
    const DeviceNode* node = graph.Find(r.dev);
    if (node && node->kind == DeviceNode::Kind::Stacked) {
      // A FUSE file system on the volume's own node is the lock's to take away.
      if (r.via == 0 || !own.count(r.via)) return r.over + " is mounted by " + DeviceName(graph, r.dev) + road(r);
      continue;
    }
    const auto mounted = graph.mountPoints.find(r.dev);
    if (own.count(r.dev) || mounted == graph.mountPoints.end() || mounted->second.empty()) continue;
    std::string points;
    for (const std::string& p : mounted->second) points += (points.empty() ? "" : ", ") + p;
    return DeviceName(graph, r.dev) + " is mounted at " + points + road(r);
  }
  // Held by what is built on it (not by what the disk itself is made of).
  for (const RangeReader& r : readers) {
    const DeviceNode* node = graph.Find(r.dev);
    if (!node) continue;
    for (dev_t up : node->upper) {
      const DeviceNode* holder = graph.Find(up);
      if ((holder && holder->whole == r.dev) || below.count(up)) continue;  // a partition, or the disk's own
      return DeviceName(graph, r.dev) + " is held by " + DeviceName(graph, up) + road(r);
    }
  }
  for (const RangeReader& r : readers) {
    const auto busy = graph.busy.find(r.dev);
    if (!own.count(r.dev) && !r.below && busy != graph.busy.end())
      return DeviceName(graph, r.dev) + " is " + busy->second + road(r);
  }
  return std::string();
}

}  // namespace platform
