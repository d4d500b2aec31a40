#include "platform/DeviceGraph.h"

#include <sys/sysmacros.h>

#include <algorithm>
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
