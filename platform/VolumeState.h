// What a volume's mounts and nodes say about writing to it: the space a run
// may fill, whether it is read-only, and flushing what was written through
// a mount down to the volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DriveLetters.h"
#include "platform/VolumeLocation.h"

namespace platform {

// The file system mounted at a folder, as statvfs reports it.
struct MountSpace {
  // Free bytes this process may fill: root fills the blocks reserved for it
  // too (deleted data lies there as well).
  uint64_t fillableBytes = 0;
  // The file system's size.
  uint64_t totalBytes = 0;
  // False when the file system reports no block counts at all (fusefat).
  bool known = true;
  bool readOnly = false;  // ST_RDONLY
  // The file system's block (a FAT or NTFS cluster as the driver reports
  // it; fusefat reports 1024).
  uint64_t blockBytes = 512;
};
// False when the folder cannot be asked.
bool GetMountSpace(const std::string& mountPoint, MountSpace* space);

// The free space of `volume`, mounted at `mountPoint`, as its file system
// counts it: statvfs where the mount reports counts; where it reports none
// (fusefat), the clusters the volume's FAT marks free, read strictly from
// the volume's own bytes once what the mount wrote was flushed down to them
// (SyncVolume). `known` is false when neither tells (no counts, and no FAT
// that reads), and `how` then says why. With `firstFreeEnough` a FAT is
// counted only until a free cluster was found: enough to tell a volume that
// is not full, and `fillableBytes` is then a lower bound. False when the
// mount cannot be asked at all.
bool MeasureFreeSpace(const std::string& mountPoint, const LetteredVolume& volume, bool firstFreeEnough,
                      MountSpace* space, std::string* how = nullptr);

// Whether the node holding the volume refuses writes: 1 read-only (BLKROGET
// of its block device, or an image file this process may not write), 0
// writable, -1 unknown.
int VolumeNodeReadOnly(const VolumeLocation& where);

// Why the volume cannot be written, or empty when it can: a mount of it is
// read-only (statvfs ST_RDONLY or an "ro" mount option), its block device
// is read-only (BLKROGET), or the image file holding it is not writable.
// Every run that writes to a volume asks this before it locks or mounts it.
std::string ReadOnlyUseOfVolume(const LetteredVolume& volume);
inline bool IsVolumeReadOnly(const LetteredVolume& volume) {
  return !ReadOnlyUseOfVolume(volume).empty();
}
// The same decision from given facts: the options of every mount of the
// volume (per-mount and super-block), whether statvfs called one of them
// read-only, and VolumeNodeReadOnly's answer.
bool IsReadOnlyFrom(const std::vector<std::string>& mountOptions, bool anyMountStatRdonly, int deviceReadOnly);

// Flushes what was written through the mount at `mountPoint` down to the
// volume: syncfs of the file system (FUSE file systems that do not know the
// request have written through fsync already), then fsync of the volume's
// device node, where a FUSE file system's data sits until the node is
// flushed; without a device node (an image window behind a loop device of
// the mount's own) sync(). False when a flush failed.
bool SyncVolume(const std::string& mountPoint, const LetteredVolume& volume);

// The block devices a mount of `volume` writes through (its own node, or
// the loop devices laid exactly over its window of an image), held open
// from construction. A write the kernel could not put on the disk after it
// was taken (a failed writeback, which a FUSE file system that wrote
// through the device's cache may never hear of) is told to each descriptor
// that was open when it failed: Flush tells it once.
class VolumeWriteWatch {
 public:
  explicit VolumeWriteWatch(const LetteredVolume& volume);
  ~VolumeWriteWatch();
  VolumeWriteWatch(const VolumeWriteWatch&) = delete;
  VolumeWriteWatch& operator=(const VolumeWriteWatch&) = delete;
  // Writes down what the nodes hold in their caches (fsync); false, with
  // the errno in *error, when a write to one of them failed since it was
  // opened or last flushed.
  bool Flush(int* error);
  // How many nodes are watched (0: none could be opened).
  size_t Nodes() const { return m_fds.size(); }

 private:
  std::vector<int> m_fds;
};

// The errors the file system mounted at `mountPoint` has recorded since it
// was made: ext4 counts each in sysfs (a block bitmap it could not read, for
// one, after which it stops counting that group's free clusters as free, and
// a fill meets "full" before it reached them). False where the file system
// keeps no such count.
bool FileSystemErrorCount(const std::string& mountPoint, uint64_t* count);

// ext4 keeps some free clusters from every writer, root included (its
// reserved clusters, 2% of the volume up to 4096): a free-space fill ends
// before them, and deleted data there would stay. While this lives the
// file system mounted at `mountPoint` keeps none back (its sysfs
// reserved_clusters is 0); it gets its number back when this goes. Other
// file systems have nothing to release.
class ReservedClustersRelease {
 public:
  explicit ReservedClustersRelease(const std::string& mountPoint);
  ~ReservedClustersRelease();
  ReservedClustersRelease(const ReservedClustersRelease&) = delete;
  ReservedClustersRelease& operator=(const ReservedClustersRelease&) = delete;
  // Whether clusters were held back and are released now.
  bool Released() const { return !m_before.empty(); }

 private:
  std::string m_attribute;  // /sys/fs/ext4/<device>/reserved_clusters
  std::string m_before;     // its number before
};

}  // namespace platform
