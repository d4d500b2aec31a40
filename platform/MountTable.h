// The mount table (/proc/self/mountinfo) and which of its mounts belong to
// a volume.
//
// A mount belongs to a volume when its source device (major:minor) is one
// of the nodes that present the volume's bytes (its own block device, or a
// loop device or loop partition laid exactly over its image window), or
// when it is a FUSE mount whose daemon holds one of those nodes open (FUSE
// mounts such as fusefat name neither the device nor its number; the
// daemon's /dev/fuse descriptor tells its connection, which is the mount's
// minor number).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/VolumeLocation.h"

namespace platform {

struct MountEntry {
  int id = 0;
  int parentId = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;          // the mounted folder of the file system
  std::string mountPoint;    // escapes decoded
  std::string options;       // per-mount options: rw,nosuid,relatime
  std::string fsType;        // ext2, fuseblk, fuse.fusefat
  std::string source;        // /dev/loop3p1, fusefat
  std::string superOptions;  // rw,errors=continue
  bool IsFuse() const;       // fuse, fuseblk, fuse.*
};

// The first line of a small system file (sysfs, procfs), trailing blanks
// dropped unless `keepBlanks`; empty when it cannot be read.
std::string ReadSysLine(const std::string& path, bool keepBlanks = false);
// The decimal number on that line; false when there is none.
bool ReadSysNumber(const std::string& path, uint64_t* out);

// fuse, fuseblk and fuse.* mounts.
bool IsFuseType(const std::string& fsType);

// Undoes the octal escapes (\040 and the like) of a mountinfo field.
std::string DecodeMountField(const std::string& field);
// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// The mounts of this process now.
std::vector<MountEntry> ReadMountTable();
// The mount of `table` that holds `path` (absolute, its links resolved), as
// the kernel's walk of the path finds it; null when the table has no root.
const MountEntry* MountHoldingPath(const std::vector<MountEntry>& table, const std::string& path);

// A loop device: its node, backing file (st_dev, st_ino), offset and limit.
// The kernel tells them from the file it holds, also once its name is gone.
struct LoopInfo {
  std::string path;  // /dev/loop3
  dev_t rdev = 0;
  uint64_t backingDev = 0;
  uint64_t backingIno = 0;
  dev_t backingRdev = 0;  // over a block device's node: that device; else 0
  uint64_t offset = 0;
  uint64_t sizeLimit = 0;  // 0: to the end of the backing file
  uint64_t byteSize = 0;   // the loop device's size now
};
std::vector<LoopInfo> ListLoopDevices();

// The partition nodes the kernel has for a whole-disk node, from sysfs
// (whose start and size count 512-byte units whatever the sector size).
struct PartitionNode {
  std::string path;  // /dev/loop3p1
  dev_t rdev = 0;
  uint64_t startByte = 0;
  uint64_t byteLength = 0;
};
std::vector<PartitionNode> PartitionNodesOf(const std::string& diskNodePath);

// The device numbers of every block node that presents exactly the
// volume's bytes now.
std::set<dev_t> VolumeNodes(const VolumeLocation& where);
// Loop devices (whole or by a partition) whose bytes overlap the image
// window of `where`; empty for a volume with its own block device.
std::vector<LoopInfo> LoopsOverWindow(const VolumeLocation& where);

// What the daemon serving one FUSE connection holds open.
struct FuseDaemonHold {
  std::set<dev_t> devices;                                         // block nodes (st_rdev)
  std::set<std::pair<uint64_t, uint64_t>> files;                   // regular files (st_dev, st_ino)
  std::map<std::pair<uint64_t, uint64_t>, std::string> fileNames;  // the names the kernel gives them
  std::set<dev_t> folders;                                         // the file systems of the folders it holds
  std::set<int> processes;                                         // the daemon's process ids
};
// FUSE connections (the minor number of their mounts) mapped to what their
// daemons hold open.
std::map<unsigned, FuseDaemonHold> FuseDaemonHolds();
// The same, the block nodes only.
std::map<unsigned, std::set<dev_t>> FuseDaemonDevices();
// Whether a FUSE daemon holds one of the volume's nodes open, or, for an
// image window, the image file itself (a FUSE mount of the file).
bool FuseDaemonHoldsVolume(const VolumeLocation& where);

// The mounts of `table` that belong to the volume.
std::vector<MountEntry> MountsOfVolume(const VolumeLocation& where, const std::vector<MountEntry>& table);
std::vector<MountEntry> MountsOfVolume(const VolumeLocation& where);

}  // namespace platform
