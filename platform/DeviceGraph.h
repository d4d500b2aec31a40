// What stands under a file system, down to the block devices and files its
// writes reach, and whether a new file on it could land on a scanned disk.
//
// The graph holds one node per device number: a block device (its disk when
// it is a partition, its slaves when it is built on others, a loop device's
// backing file, the partitions and holders built on it), or a file system
// without a device of its own (an overlay writes into the file system of
// its upper folder, a FUSE file system into its source device or image
// file, tmpfs into memory). The decision is pure: tests hand it made-up
// graphs; ProbeDeviceGraph (DeviceGraphProbe.h) gathers the real one.
//
// A file written on the file system F can land on the scanned disk when any
// road from F down (a partition to its disk, a device to its slaves, a loop
// to its backing file, a file to the file system holding it, a stacked file
// system to what it writes to) meets the scanned disk: the disk, or what its
// bytes lie on (its disk, its slaves, a loop's backing file), or whatever
// presents those bytes again (partitions, holders, and every loop over the
// same file). A file system holding the scanned image file is no road: a new
// file there takes free blocks, never the image's.
//
// A file on an overlay has a device number and inode the overlay gives it,
// not those of the file in the layer that holds its bytes: `layerFiles`
// leads from the one to the other, so that both names of one file meet, and
// writes into the one are writes into the other. A file on an overlay whose
// layer cannot be told (`hiddenFiles`) may be any file: a road that meets it,
// or meets any file while the scanned disk's bytes lie in one, is unknown.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform {

// A file by its st_dev and st_ino.
struct FileKey {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator<(const FileKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
  bool operator==(const FileKey& o) const { return dev == o.dev && ino == o.ino; }
};

struct DeviceNode {
  enum class Kind {
    Block,    // a block device
    Memory,   // a file system in memory (tmpfs, ramfs): nothing under it
    Stacked,  // a file system without a device: it writes to `lower` and `files`
    Unknown,  // what it writes to cannot be told: `why` (what is known of it
              // is followed all the same)
  };
  Kind kind = Kind::Unknown;
  std::string name;  // "loop3", "sdb1", "overlay at /mnt/o": shown in reasons
  std::string why;   // Unknown: what could not be told
  dev_t whole = 0;   // a partition's disk; 0 for none
  // What it writes to: a block device's slaves (device mapper, md); the
  // devices and file systems a stacked file system writes into.
  std::vector<dev_t> lower;
  // A loop device's backing file; the image a FUSE file system writes into.
  std::vector<FileKey> files;
  // A block device's partitions and holders.
  std::vector<dev_t> upper;
  // Where its bytes lie in what it reads, for a partition (in `whole`) and
  // a loop device (in its backing file or device): `size` bytes from byte
  // `start`. Without `ranged` (device mapper, md, a file system) it may
  // read any byte of what it stands on.
  bool ranged = false;
  uint64_t start = 0;
  uint64_t size = 0;
};

struct DeviceGraph {
  std::map<dev_t, DeviceNode> nodes;
  std::map<FileKey, std::string> fileNames;  // shown in reasons
  // A file as an overlay shows it, and the file of the layer holding it.
  std::map<FileKey, FileKey> layerFiles;
  // Files on an overlay whose layer cannot be told, and why.
  std::map<FileKey, std::string> hiddenFiles;
  // Where each file system is mounted, by its device number (gathered for
  // the decision whether a disk's range is in use).
  std::map<dev_t, std::vector<std::string>> mountPoints;
  // Block devices held open exclusively by something no mount of this
  // process shows (a mount in another mount namespace, an active swap
  // area, another program): what is known of it.
  std::map<dev_t, std::string> busy;
  // Why devices were left out of the graph; empty when none was.
  std::string cut;
  const DeviceNode* Find(dev_t dev) const;
};

// The disk a recovery scans: a block device or an image file.
struct ScannedDisk {
  enum class Kind { Unknown, BlockDevice, ImageFile };
  Kind kind = Kind::Unknown;
  dev_t device = 0;       // BlockDevice: st_rdev
  FileKey image;          // ImageFile
  std::string imagePath;  // ImageFile: the path it was named by
};

struct OutputVerdict {
  enum class Kind {
    Allowed,
    OnScannedDisk,  // a road reaches the scanned disk
    Unknown,        // no road reaches it, but some road cannot be followed
  };
  Kind kind = Kind::Allowed;
  // OnScannedDisk: the road, as "overlay at /o -> sdb1"; Unknown: what
  // could not be told.
  std::string reason;
  bool Allowed() const { return kind == Kind::Allowed; }
};

// Whether a new file on the file system `fileSystem` (st_dev of the output
// folder or of the created file) can land on `disk`. `created`, when not
// null, is the created file itself, which must not be the scanned image.
// A road that reaches the disk wins over one that cannot be followed.
OutputVerdict JudgeOutputDevice(const DeviceGraph& graph, const ScannedDisk& disk, dev_t fileSystem,
                                const FileKey* created = nullptr);

// A device that reads some of a disk's bytes, and the road to it from the
// disk ("/dev/loop5 -> /images/disk.img -> /dev/loop7").
struct RangeReader {
  dev_t dev = 0;
  std::string road;
  // The disk itself, or what its bytes lie on (a partition's disk, a
  // loop's backing device, device mapper's slaves), rather than what
  // presents them again.
  bool below = false;
  // The device it was reached from (0 for the disk, or from a file), and
  // the name of what it was reached from.
  dev_t via = 0;
  std::string over;
};

// Every device that reads a byte of [offset, offset + length) of `disk`,
// each once: the disk, what its bytes lie on, and whatever presents those
// bytes again (partitions by their start and size, loop devices by their
// offset and size limit, over the image by any of its names or over a
// device whatever its node is called, holders, and the file systems without
// a device of their own that read them: FUSE). False with `why` when the
// walk could not be finished (the graph was cut, or the walk took too many
// steps); the readers found so far are given all the same.
bool ReadersOfRange(const DeviceGraph& graph, const ScannedDisk& disk, uint64_t offset, uint64_t length,
                    std::vector<RangeReader>* readers, std::string* why);

// Why the range whose readers these are is occupied: a reader other than
// the volume's `own` nodes (whose mounts a lock takes away) is mounted (a
// file system of `mountPoints`, or one without a device of its own that
// reads it: "/dev/loop7 is mounted by fuseblk at /mnt"); a reader is held by
// a holder (device mapper, md) that is not what the disk itself is made of;
// or a reader other than the own nodes and the disk's underlayers is
// `busy`. Each with its road. Empty when none is.
std::string RangeOccupied(const DeviceGraph& graph, const std::vector<RangeReader>& readers,
                          const std::set<dev_t>& own);

// Where a range of a disk's bytes finally lies: the block device or file
// that holds them at last, and where in it. The walk goes down from the
// disk through partitions (to their disk, from their start), loop devices
// (to the device or file they read, from their offset, within their size
// limit) and files shown by an overlay (to the layer file that holds their
// bytes). It ends at a block device that lies on nothing the graph knows (a
// whole disk) or that maps the devices under it as it likes (device mapper,
// md: their own bytes, which a road below them reaches only as their
// holder), or at a file. One volume reached by any of these roads lands at
// one place: its partition node, a loop over that node, a loop over the
// disk's node at the partition's offset, a loop over the image file at it,
// and the image's window itself.
struct RangeLanding {
  bool isFile = false;
  dev_t dev = 0;     // the block device, without isFile
  FileKey file;      // the file, with isFile
  uint64_t offset = 0;
  uint64_t length = 0;  // cut at the end of each window it went through; at least 1
  // The road down: "/dev/loop5 -> /dev/loop3p1 -> /dev/loop3 -> /images/disk.img".
  std::string road;
};
// False with `why` when the road down cannot be told: a device whose status
// could not be read, a partition or loop whose place in what it reads is not
// known, a device that reads several others at an offset, a ring.
bool LandingOfRange(const DeviceGraph& graph, const ScannedDisk& disk, uint64_t offset, uint64_t length,
                    RangeLanding* out, std::string* why);

// "8:17" for a device number.
std::string DeviceNumberText(dev_t dev);

}  // namespace platform
