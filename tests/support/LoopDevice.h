// A loop device a test attaches over an image file it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/LoopAttach.h"

namespace testutil {

// Attached in the constructor, detached when it goes, also when a failed
// assertion ends the test early; both through LoopAttach (the benchmarks'
// vtloop tool shares it). The constructor returns once the kernel reports
// the device as asked: its sector size and, with kPartitions, a node for
// every partition of the image's table. Loop devices are shared with other
// work on the machine: only the one attached here is ever detached, and
// only while the kernel still names this image behind it. A device still
// mounted or open in another process a few seconds after the detach fails
// the test; one held only by this process goes when this process closes it.
class LoopDevice {
 public:
  enum Flags {
    kPartitions = 1,  // nodes for the partitions of the image's table
    kReadOnly = 2,
  };

  explicit LoopDevice(const std::string& image, int sectorSize = 512, int flags = kPartitions);
  // As asked in full (a given free /dev/loopN, say).
  explicit LoopDevice(const LoopRequest& request);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  bool ok() const { return !m_loop.path.empty(); }
  // /dev/loopN; empty when the attach failed (error() says why).
  const std::string& Path() const { return m_loop.path; }
  const std::string& error() const { return m_error; }
  std::string Part(int n) const { return m_loop.Partition(n); }
  // Whether the kernel still has this device attached over the image.
  bool StillAttached() const { return LoopStillAttached(m_loop); }
  std::string Part1() const { return Part(1); }

  // `length` bytes at byte `offset` of the device as a program reads them
  // with O_DIRECT: whole sectors of the device's logical size into an
  // aligned buffer, past the device's page cache. Empty, with the reason in
  // `error`, when the read fails.
  std::string ReadDirect(uint64_t offset, size_t length, std::string* error) const;

  // Brings the kernel's partitions in line with the table on the device
  // (written through it since the attach, say) and waits for their nodes;
  // false when partition `n` is not among them in the bounded wait.
  bool WaitForPartition(int n = 1);

  // Detaches now; true once the kernel has let the device go, or only this
  // process still holds it. `pause` is called between tries (a GUI test
  // passes its event pump); by default the thread sleeps.
  bool Detach(const std::function<void(int ms)>& pause = nullptr);

 private:
  AttachedLoop m_loop;
  std::string m_error;
};

}  // namespace testutil
