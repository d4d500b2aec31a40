// Loop devices over image files, for the tests and the benchmarks: the one
// place that attaches, settles and detaches them. testutil::LoopDevice wraps
// it for the tests; the bench scripts reach it through the `vtloop` tool.
// No GoogleTest, no Qt.
//
// What it guards against, learnt on machines without udev and on kernels
// built without partition-table parsers:
// - another process may take the free device between the look-up and the
//   attach: the attach goes to the next free one;
// - the sector size is part of the attach (LOOP_CONFIGURE), then checked
//   against what the kernel reports, and set again where a kernel ignored it;
// - the kernel may find no partitions at all (no parser for the table), and
//   a re-read of the table then takes away the nodes added by hand: the
//   kernel's partitions are brought in line with the table read by partx
//   (BLKPG), never by a re-read, and each node is awaited (start, device
//   number, /dev node) within a bounded wait measured by the clock;
// - a device number keeps what its last user left: partitions added by hand
//   to a device attached without a partition scan outlive the detach, and
//   the device's cache may still hold pages of the earlier file. Both are
//   cleared when a device is attached and again before it is detached;
// - only the device attached here is ever detached, and only while the
//   kernel still names this image behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace testutil {

struct LoopRequest {
  std::string image;
  int sectorSize = 512;     // the device's logical sector size
  bool partitions = false;  // nodes for the partitions of the image's table
  bool readOnly = false;
  bool directIo = false;   // the device reaches its file with O_DIRECT
  uint64_t offset = 0;     // a window of the file: its first byte
  uint64_t sizeLimit = 0;  // and its length; 0: to the end of the file
  std::string device;      // this free /dev/loopN rather than the first free one
};

struct AttachedLoop {
  std::string path;     // /dev/loopN; empty: nothing attached
  std::string backing;  // the file behind it, as the kernel names it
  uint64_t fileDev = 0, fileIno = 0;
  bool partitions = false;
  std::string note;  // what was asked and could not be had (direct I/O)
  std::string Name() const { return path.substr(path.rfind('/') + 1); }
  std::string Partition(int n) const { return path + "p" + std::to_string(n); }
};

// Attaches `request.image`; returns once the kernel reports the device as
// asked (file, sector size, read-only, size) and, with `partitions`, the
// nodes of every partition the image's table holds. False with the reason
// in `error`; nothing stays attached then.
bool AttachLoop(const LoopRequest& request, AttachedLoop* loop, std::string* error);

// Brings the kernel's partitions of `loop` in line with the table on the
// device (written through it after the attach, say) and waits for their
// nodes; false when the table holds no partition `number` (0: none is
// asked for) or the nodes did not come within the wait.
bool SettleLoopPartitions(const AttachedLoop& loop, int number, std::string* error);

// Whether the kernel still has `loop` attached over its file.
bool LoopStillAttached(const AttachedLoop& loop);

// Detaches `loop` when it is still attached over its file, and waits until
// the kernel has let it go. A device still open in another process (udev's
// probe, a FUSE driver closing) is waited for a few seconds; one still
// mounted or open elsewhere after that fails, naming the holder. One held
// only by this process is left to the kernel, which lets it go when this
// process closes it. `pause` is called between looks (a GUI test passes its
// event pump); by default the thread sleeps. Clears `loop.path` on success.
bool DetachLoop(AttachedLoop* loop, std::string* error, const std::function<void(int ms)>& pause = nullptr);

// The loop device `path` as attached over `image` now; false when it is
// not (the vtloop tool's way back to a device an earlier call attached).
bool FindAttachedLoop(const std::string& path, const std::string& image, AttachedLoop* loop);

}  // namespace testutil
