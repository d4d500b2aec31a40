// Gathers the device graph of DeviceGraph.h from the system as it is now:
// block devices from /sys/dev/block (partitions, slaves, holders), what loop
// devices read (LOOP_GET_STATUS64: the backing file's device and inode, or
// the block device behind a device node, also once the name is gone; sysfs
// only names them), the layer files of files on an overlay, and file
// systems without a device from /proc/self/mountinfo (an overlay's upper
// and work folders; a FUSE file system's source, else what its daemon holds
// open; tmpfs and the other memory file systems). Network file systems and
// FUSE file systems that name nothing they write to are Unknown.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/DeviceGraph.h"
#include "platform/DiskTable.h"
#include "platform/MountTable.h"

namespace platform {

// The scanned disk of a disk-table entry, by its identity (or, without one,
// by what its path is now).
ScannedDisk ScannedDiskOf(const DiskEntry& disk);

// The graph under each file system (st_dev) of `from` and around the
// scanned disk, with every loop device attached now.
DeviceGraph ProbeDeviceGraph(const std::vector<dev_t>& from, const ScannedDisk& disk);

// The graph around a disk for the decision whether a range of it is in use
// (ReadersOfRange, RangeOccupied): the disk, every loop device, every
// mounted file system without a block device of its own (a FUSE file
// system's source and what its daemon holds open), each block device with
// where its bytes lie (a partition's start and size, a loop's offset and
// size), and where each file system is mounted.
DeviceGraph ProbeDiskUse(const ScannedDisk& disk);

// What stat() tells of a path a mount names.
struct PathFacts {
  mode_t mode = 0;
  dev_t dev = 0;   // st_dev
  dev_t rdev = 0;  // st_rdev
  uint64_t ino = 0;
};
using PathProbe = std::function<bool(const std::string& path, PathFacts* out)>;

// The file system of a mountinfo entry without a block device of its own,
// as the graph holds it: `probe` stats the paths it names (a FUSE source,
// an overlay's folders), `daemon` is what its FUSE daemon holds open (null:
// nothing known). Files it writes into get their names in `fileNames`.
// Pure, so that the rules can be tested on made-up mount tables.
DeviceNode DescribeMount(const MountEntry& mount, const PathProbe& probe, const FuseDaemonHold* daemon,
                         std::map<FileKey, std::string>* fileNames = nullptr);

// The folders of an overlay's layers, named by its super options
// (upperdir=, lowerdir= with ':' between folders, lowerdir+=), in the order
// a name is looked up in them: its upper folder when it has one, then its
// lower folders (data-only layers, which no name reaches, left out). The
// names are as the options spell them, the overlay's own escapes undone
// ("\,", "\:", "\\" in upperdir= and lowerdir=); links and ".." in them are
// not resolved. False with `why` when they cannot be told: no lower folder
// named (options not shown), or a folder given relative to where it was
// mounted. `hasUpper` tells whether the first is the upper folder.
bool OverlayLayers(const std::string& superOptions, std::vector<std::string>* layers, std::string* why,
                   bool* hasUpper = nullptr);

// A folder named in an overlay's upperdir=, workdir= or lowerdir= option
// with the overlay's escapes undone: a backslash stands for the character
// after it.
std::string UnescapeOverlayName(const std::string& name);

// Where a path lies in the layers of the overlay that holds it: the mount,
// and either its layer folders (OverlayLayers' order, as named) with the
// path below each of them ("" for the overlay's root folder, else beginning
// with '/'), or why they cannot be told.
struct OverlayPlace {
  const MountEntry* overlay = nullptr;  // an entry of the table given
  std::vector<std::string> layers;
  bool hasUpper = false;  // layers[0] is the upper folder
  std::string inside;
  std::string why;
};
// False when no overlay of `table` holds `path` (absolute, its links
// resolved).
bool PlaceOnOverlay(const std::vector<MountEntry>& table, const std::string& path, OverlayPlace* place);

// The names of an overlay's options tell what the folders were called when
// it was mounted; a link among them may lead elsewhere now. What the kernel
// uses is told by identity: an object the overlay shows carries the status
// of the object in the layer that holds it (its times, owner, mode and size;
// a file's inode number too, unless it was copied up, or the layers lie on
// several file systems and the overlay maps the number).
//
// Whether `real` (lstat of `realPath`, in a layer) is the object the overlay
// shows as `shown`.
bool IsShownObject(const struct stat& shown, const struct stat& real, const std::string& realPath);

// Whether `upper`, a folder resolved now from an overlay's upperdir= name,
// is the folder the overlay writes to. Proved on the overlay's folder
// `shown` (of `place`, whose `inside` is its path in the layers) or, where
// `upper` holds no folder of that name, on the nearest folder above it that
// it holds, up to the overlay's mount point: that folder must be the very
// one the overlay shows. Empty when proved; otherwise why not.
std::string ProveUpperFolder(const OverlayPlace& place, const std::string& shown, const std::string& upper);

}  // namespace platform
