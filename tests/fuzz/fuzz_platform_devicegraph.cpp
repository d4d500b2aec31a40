// The output decision of the recovery over made-up device graphs: the bytes
// build up to 16 devices out of 8 device numbers (so that roads meet, loop
// and cross), their kinds, disks, slaves, holders and files, files' other
// names in an overlay's layers (chains and rings among them) and files whose
// layer cannot be told, the scanned disk and the output's file system; then
// the windows of the devices (a partition's or a loop's start and size), a
// range of the disk, the volume's own nodes and the mounted and busy
// devices; the rest is one mount's type, source and options, described
// through a made-up stat, whose overlay layers are read too. Whatever they
// hold, the output decision ends, names a road when it refuses one, and
// never allows the scanned device itself, its partitions or a loop over its
// image by either name; the range walk ends, lists each device once with a
// road that begins at the disk, and a mounted reader other than the own
// nodes makes the range occupied; the walk down to where the range finally
// lies ends too, with a road and no more bytes than the range.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/DeviceGraph.h"
#include "platform/DeviceGraphProbe.h"
#include "platform/MountTable.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

dev_t Device(uint8_t b) {
  // Four block device numbers and four anonymous ones.
  return (b & 4) ? makedev(0, 40 + (b & 3)) : makedev(8, b & 3);
}

platform::FileKey File(uint8_t b) {
  return {static_cast<uint64_t>(Device(b >> 4)), static_cast<uint64_t>(b & 3)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  platform::DeviceGraph graph;
  const int count = in.Next() & 15;
  for (int i = 0; i < count; ++i) {
    platform::DeviceNode& node = graph.nodes[Device(in.Next())];
    const uint8_t shape = in.Next();
    node.kind = static_cast<platform::DeviceNode::Kind>(shape & 3);
    node.name = std::string(1, static_cast<char>('a' + i));
    if (shape & 4) node.whole = Device(in.Next());
    for (int j = 0; j < ((shape >> 3) & 3); ++j) node.lower.push_back(Device(in.Next()));
    for (int j = 0; j < ((shape >> 5) & 1); ++j) node.files.push_back(File(in.Next()));
    for (int j = 0; j < ((shape >> 6) & 3); ++j) node.upper.push_back(Device(in.Next()));
  }
  const uint8_t names = in.Next();
  for (int i = 0; i < (names & 7); ++i) graph.layerFiles[File(in.Next())] = File(in.Next());
  for (int i = 0; i < ((names >> 3) & 3); ++i) graph.hiddenFiles[File(in.Next())] = "overlay at /x (why)";
  platform::ScannedDisk disk;
  const uint8_t scanned = in.Next();
  disk.kind = static_cast<platform::ScannedDisk::Kind>(scanned % 3);
  disk.device = Device(scanned >> 2);
  disk.image = File(in.Next());
  const dev_t output = Device(in.Next());
  const uint8_t createdByte = in.Next();
  const platform::FileKey created = File(createdByte);
  const platform::OutputVerdict v =
      platform::JudgeOutputDevice(graph, disk, output, (createdByte & 8) ? &created : nullptr);
  if (v.kind == platform::OutputVerdict::Kind::OnScannedDisk && v.reason.empty()) abort();
  if (v.kind == platform::OutputVerdict::Kind::Allowed && !v.reason.empty()) abort();
  // The scanned device itself, and what presents its bytes again, are never
  // allowed.
  if (disk.kind == platform::ScannedDisk::Kind::BlockDevice) {
    if (platform::JudgeOutputDevice(graph, disk, disk.device).kind != platform::OutputVerdict::Kind::OnScannedDisk)
      abort();
    const platform::DeviceNode* node = graph.Find(disk.device);
    if (node && node->kind == platform::DeviceNode::Kind::Block)
      for (dev_t up : node->upper)
        if (platform::JudgeOutputDevice(graph, disk, up).kind != platform::OutputVerdict::Kind::OnScannedDisk) abort();
  }
  if (disk.kind == platform::ScannedDisk::Kind::ImageFile)
    for (const auto& [dev, node] : graph.nodes)
      for (const platform::FileKey& f : node.files)
        if (node.kind == platform::DeviceNode::Kind::Block &&
            (f == disk.image || (graph.layerFiles.count(f) && graph.layerFiles.at(f) == disk.image) ||
             (graph.layerFiles.count(disk.image) && graph.layerFiles.at(disk.image) == f)) &&
            platform::JudgeOutputDevice(graph, disk, dev).kind != platform::OutputVerdict::Kind::OnScannedDisk)
          abort();

  // The devices' windows, a range of the disk and what has its readers.
  for (auto& [dev, node] : graph.nodes) {
    const uint8_t window = in.Next();
    node.ranged = (window & 1) != 0;
    node.start = static_cast<uint64_t>((window >> 1) & 7) << 16;
    node.size = (window & 0x80) ? ~uint64_t{0} - node.start / 2 : static_cast<uint64_t>((window >> 4) & 7) << 17;
  }
  const uint64_t offset = static_cast<uint64_t>(in.Next()) << 14;
  const uint8_t lengthByte = in.Next();
  const uint64_t length = lengthByte == 255 ? ~uint64_t{0} : static_cast<uint64_t>(lengthByte) << 15;
  std::set<dev_t> own;
  const uint8_t uses = in.Next();
  for (int i = 0; i < (uses & 3); ++i) own.insert(Device(in.Next()));
  for (int i = 0; i < ((uses >> 2) & 3); ++i) graph.mountPoints[Device(in.Next())].push_back("/m");
  for (int i = 0; i < ((uses >> 4) & 3); ++i) graph.busy[Device(in.Next())] = "busy";
  if (uses & 0x40) graph.cut = "cut";
  std::vector<platform::RangeReader> readers;
  std::string unknown;
  const bool told = platform::ReadersOfRange(graph, disk, offset, length, &readers, &unknown);
  if (told != unknown.empty()) abort();
  std::set<dev_t> listed;
  for (const platform::RangeReader& r : readers) {
    if (r.road.empty() || !listed.insert(r.dev).second) abort();
    if (disk.kind == platform::ScannedDisk::Kind::BlockDevice &&
        r.road.compare(0, graph.Find(disk.device) ? graph.Find(disk.device)->name.size() : 0,
                       graph.Find(disk.device) ? graph.Find(disk.device)->name : "") != 0)
      abort();
  }
  if (disk.kind == platform::ScannedDisk::Kind::BlockDevice && (readers.empty() || readers[0].dev != disk.device))
    abort();
  // Where the range finally lies: the walk ends, and a landing has a road
  // and bytes, no more than the range asked for.
  platform::RangeLanding landing;
  std::string lost;
  if (platform::LandingOfRange(graph, disk, offset, length, &landing, &lost)) {
    if (landing.road.empty() || !lost.empty() || landing.length == 0) abort();
    if (length != 0 && landing.length > length) abort();
  } else if (lost.empty()) {
    abort();
  }
  const std::string use = platform::RangeOccupied(graph, readers, own);
  // A FUSE file system over an own node is the lock's to take away.
  for (const platform::RangeReader& r : readers) {
    const platform::DeviceNode* node = graph.Find(r.dev);
    const bool stacked = node && node->kind == platform::DeviceNode::Kind::Stacked;
    if (!stacked && !own.count(r.dev) && graph.mountPoints.count(r.dev) && use.empty()) abort();
  }

  // One mount line's fields from the rest, separated by newlines.
  const std::string rest(reinterpret_cast<const char*>(data) + in.at, size - in.at);
  platform::MountEntry mount;
  size_t from = 0;
  std::string* fields[] = {&mount.fsType, &mount.source, &mount.superOptions};
  for (std::string* field : fields) {
    const size_t end = rest.find('\n', from);
    *field = rest.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (end == std::string::npos) break;
    from = end + 1;
  }
  const platform::PathProbe probe = [](const std::string& path, platform::PathFacts* out) {
    if (path.empty()) return false;
    const uint8_t b = static_cast<uint8_t>(path.back());
    const mode_t modes[] = {S_IFBLK, S_IFREG, S_IFDIR, S_IFIFO};
    out->mode = modes[b & 3];
    out->dev = Device(b >> 2);
    out->rdev = Device(b >> 4);
    out->ino = b;
    return (b & 64) == 0;
  };
  platform::FuseDaemonHold daemon;
  daemon.devices.insert(Device(static_cast<uint8_t>(size)));
  const platform::DeviceNode node = platform::DescribeMount(mount, probe, (size & 1) ? &daemon : nullptr);
  if (node.kind == platform::DeviceNode::Kind::Unknown && node.why.empty()) abort();
  std::vector<std::string> layers;
  std::string why;
  if (platform::OverlayLayers(mount.superOptions, &layers, &why)) {
    if (layers.empty()) abort();
    for (const std::string& folder : layers)
      if (folder.empty() || folder[0] != '/') abort();
  } else if (why.empty()) {
    abort();
  }
  return 0;
}
