// Raw, read-only access to a whole disk, a volume's block device or a byte
// window of an image file. Reads go through pread on a descriptor opened
// O_DIRECT where the kernel allows it, so that they see what raw writes
// through other nodes of the same disk put there; an aligned bounce buffer
// serves callers whose buffers, offsets or lengths are not aligned. A
// direct read goes out in the least units the node takes (a block device's
// logical sectors, what a file's file system says), and bytes whose read
// failed with a media error are not read again: a read that needs all of
// them fails at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// How the engine treats a failed read.
enum class ReadErrorClass {
  None,      // no error
  Media,     // EIO, ENODATA, EILSEQ, EBADMSG: bad sectors
  NotReady,  // ENOMEDIUM, ENXIO, ENODEV: the medium went away; re-open
  Other,     // everything else: a plain failure
};
ReadErrorClass ClassifyReadError(int error);

// One read of a batch: `length` bytes at byte `offset` into `buffer`;
// `error` is set to 0 when all of them arrived, else to the errno of the
// failure (ECANCELED: not read, a piece before it failed).
struct RawRead {
  void* buffer = nullptr;
  uint64_t offset = 0;
  size_t length = 0;
  int error = 0;
};

class DirectWriteRing;

// Where a raw disk's bytes lie, so that readers of the same bytes through
// different nodes can share what they learn of them: `whole` names the disk
// or file they belong to (the same for a disk's node, the nodes of its
// partitions and windows onto either), `offset` is the byte of it where byte
// 0 of this one lies. An empty `whole` is shared with nothing.
struct RawPlace {
  std::string whole;
  uint64_t offset = 0;
};

// The raw byte source under a disk or volume device. Tests replace it with
// a fault-injecting one.
class IRawDisk {
 public:
  virtual ~IRawDisk() = default;
  // Reads `length` bytes at byte `offset` (relative to the start of the
  // disk or window) into `buffer`. Returns 0 when every byte was read,
  // otherwise an errno value: ERANGE for a request that passes the end
  // known at open, ENXIO when the node ends early (it shrank or went away).
  virtual int ReadAt(void* buffer, uint64_t offset, size_t length) = 0;
  // Reads every piece as ReadAt reads it; the pieces may be in flight
  // together. Returns how many pieces, in order, were read before the first
  // failure; the pieces after a failed one count as not read. The default
  // reads them one after another and stops at the first failure.
  virtual size_t ReadAll(RawRead* pieces, size_t count);
  // Bytes per logical sector (512 for image files), never 0.
  virtual int SectorSize() const = 0;
  // Size in bytes as learnt when opened.
  virtual uint64_t ByteSize() const = 0;
  // Path of the node or file.
  virtual const std::string& Path() const = 0;
  // Direct reads go out in whole pages (4 KiB, or the node's unit when
  // larger) instead of the least units the node takes; a page that meets
  // a media error is read again in those units. For readers whose every
  // read must succeed (scrubs, wipes): a failure ends their work anyway,
  // and their tables and folders come in whole blocks of the disk. A disk
  // that reads no other way ignores it.
  virtual void ReadInWholePages() {}
  // Where its bytes lie; by default they are known to no other reader.
  virtual RawPlace Place() const { return {}; }
  // The longest read, in bytes, that reaches the medium as one request; 0
  // when nothing splits reads. A longer read is split below into several
  // requests, and each of them that meets a bad sector fails on its own (a
  // failing disk retries each one), so that what a failed read costs
  // depends on how the kernel split it.
  virtual size_t LargestRequestBytes() const { return 0; }
};

// The descriptor-backed raw disk.
class RawDisk : public IRawDisk {
 public:
  ~RawDisk() override;
  RawDisk(const RawDisk&) = delete;
  RawDisk& operator=(const RawDisk&) = delete;

  // Opens a block device or a whole image file read-only. Null (and the
  // errno in *error) when it cannot.
  static std::unique_ptr<RawDisk> Open(const std::string& path, int* error = nullptr);
  // Opens a window of `length` bytes at `offset` of a block device or image
  // file; the window must lie inside it (EINVAL otherwise). `sectorSize` 0
  // takes the device's (512 for files).
  static std::unique_ptr<RawDisk> OpenWindow(const std::string& path, uint64_t offset, uint64_t length,
                                             int sectorSize = 0, int* error = nullptr);

  int ReadAt(void* buffer, uint64_t offset, size_t length) override;
  // The pieces whose buffers, offsets and lengths are aligned go out
  // together through a read ring on the direct descriptor, the others one
  // by one; a piece the ring did not read whole is read again the plain
  // way, which decides.
  size_t ReadAll(RawRead* pieces, size_t count) override;
  int SectorSize() const override { return m_sectorSize; }
  uint64_t ByteSize() const override { return m_length; }
  const std::string& Path() const override { return m_path; }
  void ReadInWholePages() override;
  // A file: its device and inode numbers. A block device: the whole disk's
  // device number and the sequence number of its medium, and where a
  // partition's node starts on it (sysfs).
  RawPlace Place() const override { return m_place; }
  // A block device: the most its request queue takes in one request
  // (max_sectors_kb), and no more pages than it takes segments (less one,
  // for a buffer that does not start on a page). 0 for a file.
  size_t LargestRequestBytes() const override { return m_requestBytes; }
  bool IsBlockDevice() const { return m_isBlockDevice; }
  bool IsDirect() const { return m_direct; }

 private:
  RawDisk() = default;
  int ReadOnce(void* buffer, uint64_t offset, size_t length, size_t* got);
  int ReadBounced(uint8_t* buffer, uint64_t offset, size_t length, uint64_t align);
  // One direct read of [node, node + length) of the node, in m_unit units
  // (first in m_pageUnit units when those are larger).
  int ReadDirect(void* buffer, uint64_t node, size_t length);
  // The same in units of `unit` bytes.
  int ReadUnits(void* buffer, uint64_t node, size_t length, uint64_t unit);
  // Whether the node's bytes [from, to) hold all of a span whose read
  // failed with a media error: then their read fails too.
  bool KnownUnreadable(uint64_t from, uint64_t to) const;
  void NoteUnreadable(uint64_t from, uint64_t to);
  bool SwitchToBuffered();

  int m_fd = -1;
  bool m_direct = false;
  bool m_isBlockDevice = false;
  int m_sectorSize = 512;
  // Direct reads go out from buffers aligned to m_align bytes, in whole
  // units of m_unit bytes: the least the node takes, so that a read never
  // spans a bad sector beside the bytes it was asked for. A file system that
  // does not say (statx) is tried in 512-byte units; one that refuses them
  // is read in whole units of m_align (pages).
  int m_align = 4096;
  int m_unit = 512;
  // Whole pages, for a reader in pages (ReadInWholePages); else m_unit.
  int m_pageUnit = 0;
  // The spans (byte ranges [first, second) of the node, whole units) whose
  // direct read failed with a media error; none holds another.
  std::multimap<uint64_t, uint64_t> m_unreadable;
  RawPlace m_place;
  size_t m_requestBytes = 0;
  uint64_t m_base = 0;    // window start on the node, bytes
  uint64_t m_length = 0;  // window length, bytes
  std::string m_path;
  std::mutex m_lock;  // guards the bounce buffer and the ring
  uint8_t* m_bounce = nullptr;
  size_t m_bounceBytes = 0;
  std::unique_ptr<DirectWriteRing> m_ring;
  bool m_ringRefused = false;  // the kernel offers no ring
};

// Sector size and byte size of an open node: BLKSSZGET and BLKGETSIZE64 for
// block devices, 512 and st_size for files. False when neither applies.
bool QueryGeometry(int fd, int* sectorSize, uint64_t* byteSize, bool* isBlockDevice);

}  // namespace platform
