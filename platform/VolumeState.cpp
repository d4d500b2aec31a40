#include "platform/VolumeState.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "libs/runlog/RunLog.h"
#include "platform/FatAllocation.h"
#include "platform/MountTable.h"
#include "platform/OwnerRecords.h"
#include "platform/RawDisk.h"

namespace platform {

namespace {

// 1 read-only, 0 writable, -1 unknown (BLKROGET of a block device node).
int BlockDeviceReadOnly(const std::string& node) {
  const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int ro = 0;
  const int rc = ioctl(fd, BLKROGET, &ro);
  close(fd);
  return rc == 0 ? (ro ? 1 : 0) : -1;
}

// syncfs of the file system holding the folder `path`.
bool SyncFileSystemOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = syncfs(fd) == 0 || errno == ENOSYS || errno == EINVAL;
  close(fd);
  return ok;
}

bool HasOption(const std::string& options, const char* wanted) {
  std::istringstream in(options);
  std::string one;
  while (std::getline(in, one, ','))
    if (one == wanted) return true;
  return false;
}

}  // namespace

bool GetMountSpace(const std::string& mountPoint, MountSpace* space) {
  struct statvfs sv;
  if (statvfs(mountPoint.c_str(), &sv) != 0) return false;
  const uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  const uint64_t blocks = geteuid() == 0 ? sv.f_bfree : sv.f_bavail;
  space->fillableBytes = unit * blocks;
  space->totalBytes = unit * static_cast<uint64_t>(sv.f_blocks);
  space->known = sv.f_blocks != 0;
  space->readOnly = (sv.f_flag & ST_RDONLY) != 0;
  space->blockBytes = std::max<uint64_t>(512, std::max<uint64_t>(sv.f_bsize, unit));
  return true;
}

bool MeasureFreeSpace(const std::string& mountPoint, const LetteredVolume& volume, bool firstFreeEnough,
                      MountSpace* space, std::string* how) {
  if (!GetMountSpace(mountPoint, space)) {
    if (how) *how = mountPoint + " cannot be asked: " + strerror(errno);
    return false;
  }
  if (space->known) return true;
  // The mount says nothing: the volume's own allocation record does, once
  // what the mount wrote has reached the volume.
  SyncVolume(mountPoint, volume);
  const VolumeLocation& where = volume.location;
  int error = 0;
  std::unique_ptr<RawDisk> disk =
      !where.devicePath.empty()
          ? RawDisk::Open(where.devicePath, &error)
          : RawDisk::OpenWindow(where.imagePath, where.byteOffset, where.byteLength, where.sectorSize, &error);
  if (!disk) {
    if (how) *how = "the volume could not be opened to count its free clusters: " + std::string(strerror(error));
    return true;
  }
  FatGeometry fat;
  uint64_t freeClusters = 0;
  std::string why;
  if (!CountFatFreeClusters(*disk, firstFreeEnough ? 1 : 0, &fat, &freeClusters, &why)) {
    if (how) *how = mountPoint + " reports no free space, and " + why;
    return true;
  }
  space->known = true;
  space->blockBytes = fat.ClusterBytes();
  space->fillableBytes = freeClusters * fat.ClusterBytes();
  space->totalBytes = fat.clusters * fat.ClusterBytes();
  if (how) *how = "counted in the file allocation table";
  return true;
}

int VolumeNodeReadOnly(const VolumeLocation& where) {
  if (!where.devicePath.empty()) return BlockDeviceReadOnly(where.devicePath);
  if (where.imagePath.empty()) return -1;
  struct stat st;
  if (stat(where.imagePath.c_str(), &st) != 0) return -1;
  if (S_ISBLK(st.st_mode)) return BlockDeviceReadOnly(where.imagePath);
  return access(where.imagePath.c_str(), W_OK) == 0 ? 0 : 1;
}

bool IsReadOnlyFrom(const std::vector<std::string>& mountOptions, bool anyMountStatRdonly, int deviceReadOnly) {
  if (anyMountStatRdonly || deviceReadOnly == 1) return true;
  for (const auto& options : mountOptions)
    if (HasOption(options, "ro")) return true;
  return false;
}

std::string ReadOnlyUseOfVolume(const LetteredVolume& volume) {
  for (const MountEntry& m : MountsOfVolume(volume.location)) {
    MountSpace space;
    const bool statRdonly = GetMountSpace(m.mountPoint, &space) && space.readOnly;
    if (IsReadOnlyFrom({m.options, m.superOptions}, statRdonly, 0)) return "it is mounted read-only at " + m.mountPoint;
  }
  if (VolumeNodeReadOnly(volume.location) == 1) {
    const std::string& node =
        volume.location.devicePath.empty() ? volume.location.imagePath : volume.location.devicePath;
    return "its device " + node + " is read-only";
  }
  return std::string();
}

bool SyncVolume(const std::string& mountPoint, const LetteredVolume& volume) {
  bool ok = SyncFileSystemOf(mountPoint);
  if (volume.location.devicePath.empty()) {
    sync();
    return ok;
  }
  const int fd = open(volume.location.devicePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) ok = false;
  if (fd >= 0) close(fd);
  return ok;
}

VolumeWriteWatch::VolumeWriteWatch(const LetteredVolume& volume) {
  std::vector<std::string> nodes;
  if (!volume.location.devicePath.empty()) {
    nodes.push_back(volume.location.devicePath);
  } else {
    for (const LoopInfo& loop : LoopsOverWindow(volume.location))
      if (loop.offset == volume.location.byteOffset && loop.byteSize == volume.location.byteLength)
        nodes.push_back(loop.path);
  }
  for (const std::string& node : nodes) {
    const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
      m_fds.push_back(fd);
    else
      LogError("free space: %s cannot be watched for failed writes (errno %d)", node.c_str(), errno);
  }
}

VolumeWriteWatch::~VolumeWriteWatch() {
  for (int fd : m_fds) close(fd);
}

bool VolumeWriteWatch::Flush(int* error) {
  bool ok = true;
  for (int fd : m_fds)
    if (fsync(fd) != 0 && ok) {
      *error = errno;
      ok = false;
    }
  return ok;
}

namespace {

bool WriteSysLine(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// The sysfs folder of the ext4 file system mounted at `mountPoint`
// (/sys/fs/ext4/<device>/, named after its block device); empty when the
// mount has no block device. The folder is there only for ext4.
std::string Ext4SysFolder(const std::string& mountPoint) {
  struct stat st;
  if (stat(mountPoint.c_str(), &st) != 0) return std::string();
  char link[64];
  snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return std::string();
  target[n] = '\0';
  const char* name = strrchr(target, '/');
  return std::string("/sys/fs/ext4/") + (name ? name + 1 : target) + "/";
}

}  // namespace

bool FileSystemErrorCount(const std::string& mountPoint, uint64_t* count) {
  const std::string folder = Ext4SysFolder(mountPoint);
  return !folder.empty() && ReadSysNumber(folder + "errors_count", count);
}

ReservedClustersRelease::ReservedClustersRelease(const std::string& mountPoint) {
  const std::string folder = Ext4SysFolder(mountPoint);
  if (folder.empty()) return;
  m_attribute = folder + "reserved_clusters";
  const std::string before = ReadSysLine(m_attribute);
  if (before.empty() || before == "0") return;
  // Written down first: a run killed before it sets the number back leaves
  // it to the next start.
  RecordReleasedReserve(m_attribute, before);
  if (!WriteSysLine(m_attribute, "0")) {
    ForgetReleasedReserve(m_attribute);
    LogError("free space: %s keeps %s clusters back, and they cannot be released (errno %d)", mountPoint.c_str(),
             before.c_str(), errno);
    return;
  }
  m_before = before;
  LogInfo("free space: the %s clusters %s keeps back are released for the fill", before.c_str(), mountPoint.c_str());
}

ReservedClustersRelease::~ReservedClustersRelease() {
  if (m_before.empty()) return;
  if (WriteSysLine(m_attribute, m_before))
    ForgetReleasedReserve(m_attribute);
  else
    LogError("free space: %s could not be set back to %s (errno %d)", m_attribute.c_str(), m_before.c_str(), errno);
}

}  // namespace platform
