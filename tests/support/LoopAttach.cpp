#include "tests/support/LoopAttach.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/CommandRun.h"

namespace testutil {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds of the waits, by the clock: on a loaded machine each pause lasts
// longer than asked, so counting pauses would cut a wait short.
constexpr int kAttachMs = 20000;      // finding a free device and attaching
constexpr int kPartitionsMs = 15000;  // the partition nodes
constexpr int kSyncEveryMs = 500;     // synced again while they differ
constexpr int kDetachMs = 5000;       // the kernel letting the device go

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

std::string Errno(const std::string& what) {
  return what + ": " + strerror(errno);
}

std::string SysBlock(const AttachedLoop& loop) {
  return "/sys/block/" + loop.Name();
}

// A partition by number: its start in 512-byte units and, for the
// kernel's, its device number.
struct PartitionEntry {
  uint64_t start = 0;
  dev_t rdev = 0;
};
using Partitions = std::map<int, PartitionEntry>;

// The partitions the kernel has on the device now.
Partitions KernelPartitions(const AttachedLoop& loop) {
  Partitions out;
  const std::string sys = SysBlock(loop);
  const std::string prefix = loop.Name() + "p";
  if (DIR* dir = opendir(sys.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const int number = atoi(name.c_str() + prefix.size());
      if (number <= 0) continue;
      PartitionEntry p;
      p.start = strtoull(ReadLine(sys + "/" + name + "/start").c_str(), nullptr, 10);
      unsigned major = 0, minor = 0;
      if (sscanf(ReadLine(sys + "/" + name + "/dev").c_str(), "%u:%u", &major, &minor) == 2)
        p.rdev = makedev(major, minor);
      out[number] = p;
    }
    closedir(dir);
  }
  return out;
}

// The partitions the table on the device holds (partx reads it; starts in
// 512-byte units, as the kernel gives them). Empty when there is no table.
Partitions TablePartitions(const AttachedLoop& loop, std::string* output) {
  Partitions out;
  const CommandResult r = RunCommand({"partx", "-g", "-o", "NR,START", loop.path});
  *output = r.output;
  if (r.exitCode != 0) return out;
  std::istringstream lines(r.output);
  int number = 0;
  uint64_t start = 0;
  while (lines >> number >> start) out[number].start = start;
  return out;
}

// Every partition of `table` is the kernel's, at the same start, and its
// node in /dev is the kernel's device; no other partition is there.
bool PartitionsInPlace(const Partitions& table, const Partitions& kernel, const AttachedLoop& loop) {
  if (table.size() != kernel.size()) return false;
  for (const auto& [number, entry] : table) {
    const auto k = kernel.find(number);
    if (k == kernel.end() || k->second.start != entry.start) return false;
    struct stat st;
    if (stat(loop.Partition(number).c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != k->second.rdev)
      return false;
  }
  return true;
}

std::string Describe(const Partitions& partitions) {
  std::string text;
  for (const auto& [number, entry] : partitions)
    text += (text.empty() ? "" : ", ") + std::to_string(number) + "@" + std::to_string(entry.start);
  return text.empty() ? "none" : text;
}

// Takes partition `number` off the device open as `fd` (BLKPG).
bool DropPartition(int fd, const AttachedLoop& loop, int number, std::string* error) {
  blkpg_partition part{};
  part.pno = number;
  blkpg_ioctl_arg arg{};
  arg.op = BLKPG_DEL_PARTITION;
  arg.datalen = sizeof part;
  arg.data = &part;
  if (ioctl(fd, BLKPG, &arg) == 0 || errno == ENXIO) return true;
  *error = Errno("cannot take partition " + std::to_string(number) + " off " + loop.path);
  return false;
}

// Takes every partition off the device open as `fd`: partitions a user
// added by hand to a device without a partition scan stay when it is
// detached, and would come with the next file attached to that number.
bool DropPartitions(int fd, const AttachedLoop& loop, std::string* error) {
  for (const auto& entry : KernelPartitions(loop))
    if (!DropPartition(fd, loop, entry.first, error)) return false;
  return true;
}

// Brings the kernel's partitions in line with `table`: those it should not
// have (or has elsewhere) go, then `partx -a` adds what it lacks. (`partx
// -u` leaves logical partitions out; a re-read of the table would drop
// every node on a kernel without the table's parser.) Says what failed.
std::string SyncPartitions(const AttachedLoop& loop, const Partitions& table, const Partitions& kernel) {
  std::string failed;
  const int fd = open(loop.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno("cannot open " + loop.path);
  bool missing = false;
  for (const auto& [number, entry] : kernel) {
    const auto t = table.find(number);
    if (t == table.end() || t->second.start != entry.start) DropPartition(fd, loop, number, &failed);
  }
  close(fd);
  for (const auto& entry : table)
    if (!kernel.count(entry.first)) missing = true;
  // partx -a also names every partition the kernel has already: not a failure.
  if (missing) failed += RunCommand({"partx", "-a", loop.path}).output;
  return failed;
}

// The loop status of the device open as `fd`, matched against the file.
bool StatusNames(int fd, const AttachedLoop& loop) {
  loop_info64 info{};
  return ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_device == loop.fileDev && info.lo_inode == loop.fileIno;
}

// What keeps `device` (or one of its partitions) busy outside this
// process: a mount, or another process with it open. Empty when nothing.
std::string HolderElsewhere(const std::string& device) {
  const auto isOurs = [&](const std::string& node) { return node == device || (node.rfind(device + "p", 0) == 0); };
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // "... mount-point ... - fstype source options"
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    tail >> type >> source;
    if (isOurs(source)) return source + " is mounted";
  }
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return std::string();
  std::string holder;
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (!dir) continue;
    while (dirent* fd = readdir(dir)) {
      char target[4096];
      const ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (isOurs(target)) {
        holder = "open in process " + pid + " (" + ReadLine("/proc/" + pid + "/comm") + ")";
        break;
      }
    }
    closedir(dir);
    if (!holder.empty()) break;
  }
  closedir(proc);
  return holder;
}

// LOOP_CONFIGURE on the free device `path`: the file, its window, the
// sector size and the flags in one step. EBUSY: another process took it.
int Configure(int deviceFd, int fileFd, const LoopRequest& request) {
  loop_config config{};
  config.fd = static_cast<uint32_t>(fileFd);
  config.block_size = static_cast<uint32_t>(request.sectorSize);
  config.info.lo_offset = request.offset;
  config.info.lo_sizelimit = request.sizeLimit;
  config.info.lo_flags = (request.readOnly ? LO_FLAGS_READ_ONLY : 0) | (request.partitions ? LO_FLAGS_PARTSCAN : 0) |
                         (request.directIo ? LO_FLAGS_DIRECT_IO : 0);
  strncpy(reinterpret_cast<char*>(config.info.lo_file_name), request.image.c_str(), LO_NAME_SIZE - 1);
  if (ioctl(deviceFd, LOOP_CONFIGURE, &config) == 0) return 0;
  if (errno != EINVAL && errno != ENOTTY) return errno;
  // A kernel before LOOP_CONFIGURE (5.8): the file, then its status.
  if (ioctl(deviceFd, LOOP_SET_FD, fileFd) != 0) return errno;
  if (ioctl(deviceFd, LOOP_SET_STATUS64, &config.info) != 0) {
    const int failed = errno;
    ioctl(deviceFd, LOOP_CLR_FD, 0);
    return failed;
  }
  return 0;
}

// The device open as `fd` reports the sector size, read-only state and
// direct I/O asked for; set again where the kernel did not take them.
bool Settle(int fd, const LoopRequest& request, AttachedLoop* loop, std::string* error) {
  const auto since = Clock::now();
  for (;;) {
    int sectorSize = 0;
    if (ioctl(fd, BLKSSZGET, &sectorSize) != 0) {
      *error = Errno("BLKSSZGET on " + loop->path);
      return false;
    }
    const std::string sysSize = ReadLine(SysBlock(*loop) + "/queue/logical_block_size");
    if (sectorSize == request.sectorSize && sysSize == std::to_string(request.sectorSize)) break;
    if (ElapsedMs(since) > kAttachMs) {
      *error = loop->path + " keeps sectors of " + std::to_string(sectorSize) + " bytes (" + sysSize +
               " in sysfs), not " + std::to_string(request.sectorSize);
      return false;
    }
    // A kernel that took the file but not the sector size: set it alone.
    // It refuses (EAGAIN) while the device's cache holds pages.
    ioctl(fd, BLKFLSBUF, 0);
    ioctl(fd, LOOP_SET_BLOCK_SIZE, static_cast<unsigned long>(request.sectorSize));
    Sleep(20);
  }
  int readOnly = 0;
  if (ioctl(fd, BLKROGET, &readOnly) != 0 || (readOnly != 0) != request.readOnly) {
    *error = loop->path + (request.readOnly ? " is writable, asked read-only" : " is read-only, asked writable");
    return false;
  }
  uint64_t bytes = 0;
  if (ioctl(fd, BLKGETSIZE64, &bytes) != 0 || bytes == 0) {
    *error = loop->path + " has no size over " + request.image;
    return false;
  }
  if (request.directIo && ReadLine(SysBlock(*loop) + "/loop/dio") != "1") {
    ioctl(fd, LOOP_SET_DIRECT_IO, 1UL);
    if (ReadLine(SysBlock(*loop) + "/loop/dio") != "1")
      loop->note =
          "the file system of " + request.image + " takes no direct I/O: " + loop->path + " reads through the cache";
  }
  return true;
}

}  // namespace

bool AttachLoop(const LoopRequest& request, AttachedLoop* loop, std::string* error) {
  *loop = AttachedLoop();
  struct stat st;
  if (stat(request.image.c_str(), &st) != 0) {
    *error = Errno("no image " + request.image);
    return false;
  }
  const bool readOnly = request.readOnly;
  const int fileFd = open(request.image.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fileFd < 0) {
    *error = Errno("cannot open " + request.image);
    return false;
  }
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    *error = Errno("cannot open /dev/loop-control");
    close(fileFd);
    return false;
  }
  AttachedLoop attached;
  attached.fileDev = st.st_dev;
  attached.fileIno = st.st_ino;
  attached.partitions = request.partitions;
  int deviceFd = -1;
  const auto since = Clock::now();
  std::string lastError;
  while (deviceFd < 0) {
    if (ElapsedMs(since) > kAttachMs) {
      *error = "no loop device could be attached over " + request.image + " within " + std::to_string(kAttachMs) +
               " ms: " + lastError;
      break;
    }
    if (request.device.empty()) {
      const int number = ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) {
        lastError = Errno("LOOP_CTL_GET_FREE");
        Sleep(50);
        continue;
      }
      attached.path = "/dev/loop" + std::to_string(number);
    } else {
      attached.path = request.device;
    }
    // Opened for writing unless asked read-only: the kernel makes a device
    // read-only when the opener that configures it cannot write.
    const int fd = open(attached.path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
      lastError = Errno("cannot open " + attached.path);
      if (!request.device.empty()) {
        *error = lastError;
        break;
      }
      Sleep(20);
      continue;
    }
    const int failed = Configure(fd, fileFd, request);
    if (failed == 0) {
      deviceFd = fd;
    } else {
      // EBUSY: another process configured it first; the next look-up
      // gives another device.
      errno = failed;
      lastError = Errno("configuring " + attached.path);
      close(fd);
      if (failed != EBUSY || !request.device.empty()) {
        *error = lastError;
        break;
      }
      Sleep(10);
    }
  }
  close(control);
  close(fileFd);
  if (deviceFd < 0) return false;

  attached.backing = ReadLine(SysBlock(attached) + "/loop/backing_file");
  bool ok = StatusNames(deviceFd, attached);
  if (!ok) *error = attached.path + " is not attached over " + request.image + " after its configuration";
  ok = ok && Settle(deviceFd, request, &attached, error);
  // Whatever an earlier user of this device number left: pages of its file
  // in the device's cache, partitions added by hand to it.
  ioctl(deviceFd, BLKFLSBUF, 0);
  if (ok && !request.partitions) ok = DropPartitions(deviceFd, attached, error);
  close(deviceFd);
  if (ok && request.partitions) ok = SettleLoopPartitions(attached, 0, error);
  if (!ok) {
    std::string ignored;
    DetachLoop(&attached, &ignored);
    return false;
  }
  *loop = attached;
  return true;
}

bool SettleLoopPartitions(const AttachedLoop& loop, int number, std::string* error) {
  if (loop.path.empty()) {
    *error = "no loop device";
    return false;
  }
  // The table as the file holds it now, also when it was written to the
  // file behind the device's back: the device's cache goes first.
  const int fd = open(loop.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ioctl(fd, BLKFLSBUF, 0);
    close(fd);
  }
  const auto since = Clock::now();
  long long lastSync = -kSyncEveryMs;
  std::string tableOutput, syncOutput;
  for (;;) {
    const Partitions table = TablePartitions(loop, &tableOutput);
    const Partitions kernel = KernelPartitions(loop);
    const bool inPlace = PartitionsInPlace(table, kernel, loop);
    if (inPlace && (number <= 0 || table.count(number))) return true;
    if (!inPlace && ElapsedMs(since) - lastSync >= kSyncEveryMs) {
      lastSync = ElapsedMs(since);
      syncOutput = SyncPartitions(loop, table, kernel);
    }
    // Every partition of the table in place, and the one asked not among
    // them: the table is read whole, no wait brings it.
    if (inPlace || ElapsedMs(since) > kPartitionsMs) {
      *error = "the partitions of " + loop.path +
               (inPlace ? "" : " did not settle within " + std::to_string(kPartitionsMs) + " ms") +
               ": the table holds " + Describe(table) + ", the kernel has " + Describe(kernel) +
               (number > 0 && !table.count(number) ? " (partition " + std::to_string(number) + " asked)" : "") +
               (table.empty() ? "; partx -g: " + tableOutput : "") +
               (syncOutput.empty() ? "" : "; the last sync: " + syncOutput);
      return false;
    }
    Sleep(20);
  }
}

bool LoopStillAttached(const AttachedLoop& loop) {
  // The kernel adds " (deleted)" once the file is removed while attached.
  const auto withoutDeleted = [](std::string name) {
    const std::string mark = " (deleted)";
    if (name.size() > mark.size() && name.compare(name.size() - mark.size(), mark.size(), mark) == 0)
      name.resize(name.size() - mark.size());
    return name;
  };
  return !loop.path.empty() && !loop.backing.empty() &&
         withoutDeleted(ReadLine(SysBlock(loop) + "/loop/backing_file")) == withoutDeleted(loop.backing);
}

bool DetachLoop(AttachedLoop* loop, std::string* error, const std::function<void(int ms)>& pause) {
  if (loop->path.empty()) return true;
  const std::function<void(int)> wait = pause ? pause : std::function<void(int)>(Sleep);
  // Cleared on the descriptor that checked it is still ours: another
  // process may attach its own file to this number once ours is gone.
  const auto since = Clock::now();
  bool cleared = false;
  while (!cleared) {
    const int fd = open(loop->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !StatusNames(fd, *loop)) {
      if (fd >= 0) close(fd);
      cleared = true;  // gone already, or another file behind it now
      break;
    }
    if (!loop->partitions) {
      std::string ignored;
      DropPartitions(fd, *loop, &ignored);
    }
    ioctl(fd, BLKFLSBUF, 0);
    cleared = ioctl(fd, LOOP_CLR_FD, 0) == 0;
    const int failed = errno;
    close(fd);
    if (cleared) break;
    if (ElapsedMs(since) > kDetachMs) {
      errno = failed;
      *error = Errno("LOOP_CLR_FD on " + loop->path + " kept failing; the device is still attached");
      return false;
    }
    wait(50);
  }
  // While anyone still holds the device open the kernel only marks it to be
  // cleared on the last close: wait for that. Held only by this process (an
  // object of the test not destroyed yet), it goes when that closes it, at
  // the latest when the process ends: no use waiting longer.
  const auto clearedAt = Clock::now();
  bool askedForHolder = false;
  while (ElapsedMs(clearedAt) < kDetachMs && LoopStillAttached(*loop)) {
    if (!askedForHolder && ElapsedMs(clearedAt) >= 1000) {
      askedForHolder = true;
      if (HolderElsewhere(loop->path).empty()) break;
    }
    wait(20);
  }
  if (LoopStillAttached(*loop)) {
    const std::string holder = HolderElsewhere(loop->path);
    if (!holder.empty()) {
      *error = loop->path + " is still held " + std::to_string(kDetachMs / 1000) + " s after its detach: " + holder;
      return false;
    }
  }
  loop->path.clear();
  return true;
}

bool FindAttachedLoop(const std::string& path, const std::string& image, AttachedLoop* loop) {
  struct stat st;
  if (stat(image.c_str(), &st) != 0 || path.rfind("/dev/loop", 0) != 0) return false;
  AttachedLoop found;
  found.path = path;
  found.fileDev = st.st_dev;
  found.fileIno = st.st_ino;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ours = StatusNames(fd, found);
  close(fd);
  if (!ours) return false;
  found.backing = ReadLine(SysBlock(found) + "/loop/backing_file");
  found.partitions = ReadLine(SysBlock(found) + "/loop/partscan") == "1";
  *loop = found;
  return true;
}

}  // namespace testutil
