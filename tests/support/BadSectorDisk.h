// A disk whose reads fail at chosen sectors, for the tests: the image file a
// test made, served by the badsectors FUSE server (tools/badsectors) as a
// file that answers EIO to every read touching a bad byte range, used as it
// is or under a loop device of 512- or 4096-byte logical sectors (the
// device then fails each of its sectors that holds a bad byte). Read-only
// unless made writable: then writes reach the image, except those touching
// a bad range (a sector that takes neither reads nor writes) or a bad-write
// range (one that reads but takes no writes), which fail with EIO; through
// the loop device, each write request that meets such a range fails whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"

namespace testutil {

// `length` bytes from byte `start` of the image.
struct ByteRange {
  uint64_t start = 0, length = 0;
};

struct BadSectorOptions {
  int loopSectorSize = 0;  // 512 or 4096: a loop device over the file
  bool partitions = false;  // nodes for the partitions of the image's table
  bool writable = false;    // the file and its loop device take writes
  std::vector<ByteRange> badWrites;  // ranges that read but take no writes
};

class BadSectorDisk {
 public:
  // Serves `image` with the bad ranges `bad` (none: a healthy disk read the
  // same way) on a fresh mount folder under the build tree's tmp folder,
  // and returns once its file is there. With `loopSectorSize` (512 or
  // 4096) a read-only loop device of that logical sector size is attached
  // over the file, with nodes for the partitions of the image's table when
  // `partitions`. ok() tells whether it all came up; error() says why not.
  BadSectorDisk(const std::string& image, const std::vector<ByteRange>& bad, int loopSectorSize = 0,
                bool partitions = false);
  BadSectorDisk(const std::string& image, const std::vector<ByteRange>& bad, const BadSectorOptions& options);
  // Detaches the loop device, unmounts the file and reaps the server, also
  // when a failed assertion ended the test early.
  ~BadSectorDisk();
  BadSectorDisk(const BadSectorDisk&) = delete;
  BadSectorDisk& operator=(const BadSectorDisk&) = delete;

  // Why no such disk can be made here (not root, no /dev/fuse, no loop
  // devices, the server not built); empty when one can.
  static std::string Unavailable(int loopSectorSize = 0);

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
  // The served file (MOUNT/disk).
  const std::string& File() const { return m_file; }
  // The disk to read: the loop device when one is attached, else the file.
  std::string Path() const;
  // The loop device's node of partition `n` (a loop device must be attached).
  std::string Part(int n) const;
  // The disk's logical sector size: the loop device's, 512 for the file.
  int SectorSize() const { return m_loop ? m_loopSectorSize : 512; }
  // The reads of the file that failed since it was served (those the loop
  // device made on a reader's behalf included); -1 when the count cannot be
  // read.
  int64_t FailedReads() const;
  // The same for writes (a writable disk).
  int64_t FailedWrites() const;
  // What the server said on its standard error so far.
  std::string ServerLog() const;

 private:
  bool Stop();

  TempDir m_dir{"badsectors"};
  std::string m_mount, m_file, m_error;
  pid_t m_server = -1;
  int m_loopSectorSize = 0;
  std::unique_ptr<LoopDevice> m_loop;
  // The loop device's request limit this disk set, and its value before.
  std::string m_requestLimit, m_requestLimitBefore;
};

}  // namespace testutil

// Skips the current test with the reason when no failing disk (with a loop
// device of `sectorSize` bytes, or none for 0) can be made here.
#define VT_REQUIRE_BAD_SECTOR_DISK(sectorSize)                                               \
  do {                                                                                       \
    const std::string vtWhyNot = testutil::BadSectorDisk::Unavailable(sectorSize);           \
    if (!vtWhyNot.empty()) GTEST_SKIP() << "needs a disk with failing sectors: " << vtWhyNot; \
  } while (0)
