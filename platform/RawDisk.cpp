#include "platform/RawDisk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/DirectWriteRing.h"
#include "platform/MountTable.h"
#include "libs/runlog/RunLog.h"

namespace platform {

namespace {
constexpr size_t kBounceBytes = 4u << 20;  // 4 MiB, as the disk device always used
constexpr unsigned kReadRingDepth = 64;

uint64_t AlignDown(uint64_t v, uint64_t a) {
  return v - v % a;
}
uint64_t AlignUp(uint64_t v, uint64_t a) {
  return AlignDown(v + a - 1, a);
}

std::string DeviceNumberText(dev_t d) {
  return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

// Where the bytes of the open node `st` lie (RawPlace, window start aside),
// and for a block device the longest read its queue takes as one request
// (in whole `unit`s; 0 when sysfs does not tell).
void DescribeNode(const struct stat& st, int unit, RawPlace* place, size_t* requestBytes) {
  *requestBytes = 0;
  if (!S_ISBLK(st.st_mode)) {
    place->whole = "file " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
    place->offset = 0;
    return;
  }
  place->whole = "block " + DeviceNumberText(st.st_rdev);
  place->offset = 0;
  char real[PATH_MAX];
  if (!realpath(("/sys/dev/block/" + DeviceNumberText(st.st_rdev)).c_str(), real)) return;
  std::string disk = real;
  uint64_t start = 0;
  // A partition's node: its disk's folder is the one above, and sysfs
  // counts its start in 512-byte units, whatever the sector size.
  if (access((disk + "/partition").c_str(), F_OK) == 0) {
    const std::string parent = disk.substr(0, disk.rfind('/'));
    unsigned ma = 0, mi = 0;
    if (!ReadSysNumber(disk + "/start", &start) || start > UINT64_MAX / 512 ||
        sscanf(ReadSysLine(parent + "/dev").c_str(), "%u:%u", &ma, &mi) != 2)
      return;  // a partition whose disk cannot be told: its own place
    place->whole = "block " + std::to_string(ma) + ":" + std::to_string(mi);
    place->offset = start * 512;
    disk = parent;
  }
  // A disk's device number outlives its medium (a stick swapped for
  // another, a loop device attached to another file): the medium's sequence
  // number tells them apart, so that nothing learnt of one is taken for the
  // other.
  uint64_t medium = 0;
  if (ReadSysNumber(disk + "/diskseq", &medium)) place->whole += " medium " + std::to_string(medium);
  uint64_t kib = 0, segments = 0;
  if (!ReadSysNumber(disk + "/queue/max_sectors_kb", &kib) || kib == 0 || kib > (SIZE_MAX >> 10)) return;
  uint64_t bytes = kib << 10;
  const long page = sysconf(_SC_PAGESIZE);
  if (ReadSysNumber(disk + "/queue/max_segments", &segments) && segments > 1 && page > 0)
    bytes = std::min<uint64_t>(bytes, (segments - 1) * static_cast<uint64_t>(page));
  bytes = AlignDown(bytes, static_cast<uint64_t>(unit));
  *requestBytes = static_cast<size_t>(std::max<uint64_t>(bytes, static_cast<uint64_t>(unit)));
}
}  // namespace

ReadErrorClass ClassifyReadError(int error) {
  switch (error) {
    case 0:
      return ReadErrorClass::None;
    case EIO:
    case ENODATA:
    case EILSEQ:
    case EBADMSG:
      return ReadErrorClass::Media;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return ReadErrorClass::NotReady;
    default:
      return ReadErrorClass::Other;
  }
}

bool QueryGeometry(int fd, int* sectorSize, uint64_t* byteSize, bool* isBlockDevice) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISBLK(st.st_mode)) {
    int ss = 0;
    uint64_t bytes = 0;
    if (ioctl(fd, BLKSSZGET, &ss) != 0 || ss <= 0) ss = 512;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
    *sectorSize = ss;
    *byteSize = bytes;
    *isBlockDevice = true;
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    *sectorSize = 512;
    *byteSize = static_cast<uint64_t>(st.st_size);
    *isBlockDevice = false;
    return true;
  }
  return false;
}

size_t IRawDisk::ReadAll(RawRead* pieces, size_t count) {
  size_t whole = 0;
  for (size_t i = 0; i < count; ++i) {
    RawRead& p = pieces[i];
    p.error = whole < i ? ECANCELED : ReadAt(p.buffer, p.offset, p.length);
    if (p.error == 0) ++whole;
  }
  return whole;
}

RawDisk::~RawDisk() {
  if (m_fd >= 0) close(m_fd);
  free(m_bounce);
}

std::unique_ptr<RawDisk> RawDisk::Open(const std::string& path, int* error) {
  return OpenWindow(path, 0, UINT64_MAX, 0, error);
}

std::unique_ptr<RawDisk> RawDisk::OpenWindow(const std::string& path, uint64_t offset, uint64_t length, int sectorSize,
                                             int* error) {
  int dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  bool direct = true;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (fd < 0 && errno == EINVAL) {  // the file system refuses O_DIRECT
    direct = false;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  std::unique_ptr<RawDisk> disk(new RawDisk);
  disk->m_fd = fd;
  disk->m_direct = direct;
  disk->m_path = path;
  uint64_t bytes = 0;
  int ss = 512;
  if (!QueryGeometry(fd, &ss, &bytes, &disk->m_isBlockDevice)) {
    *error = ENODEV;
    return nullptr;
  }
  if (length == UINT64_MAX && offset == 0) length = bytes;
  if (offset > bytes || length > bytes - offset) {
    *error = EINVAL;
    return nullptr;
  }
  disk->m_sectorSize = sectorSize > 0 ? sectorSize : ss;
  // A block device takes direct reads of its logical sectors; a file, of
  // what its file system says, else of 512 bytes until it refuses them.
  disk->m_align = disk->m_isBlockDevice ? ss : std::max(4096, ss);
  disk->m_unit = disk->m_isBlockDevice ? ss : 512;
  struct statx sx;
  if (!disk->m_isBlockDevice && statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 &&
      (sx.stx_mask & STATX_DIOALIGN) && sx.stx_dio_offset_align > 0 && sx.stx_dio_offset_align <= 4096)
    disk->m_unit = static_cast<int>(sx.stx_dio_offset_align);
  struct stat st;
  if (fstat(fd, &st) == 0) DescribeNode(st, std::max(disk->m_sectorSize, ss), &disk->m_place, &disk->m_requestBytes);
  disk->m_place.offset += offset;
  disk->m_base = offset;
  disk->m_length = length;
  return disk;
}

void RawDisk::ReadInWholePages() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pageUnit = std::max(4096, m_unit);
}

bool RawDisk::SwitchToBuffered() {
  int flags = fcntl(m_fd, F_GETFL);
  if (flags < 0 || fcntl(m_fd, F_SETFL, flags & ~O_DIRECT) != 0) return false;
  m_direct = false;
  LogInfo("Raw reads of %s fall back to buffered I/O", m_path.c_str());
  return true;
}

// One pread loop over EINTR and partial transfers. *got is what arrived.
int RawDisk::ReadOnce(void* buffer, uint64_t offset, size_t length, size_t* got) {
  *got = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (*got < length) {
    ssize_t n = pread(m_fd, p + *got, length - *got, static_cast<off_t>(offset + *got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;  // end of the node
    *got += static_cast<size_t>(n);
    // O_DIRECT transfers stop only at the end or in whole aligned units.
    if (m_direct && (*got % static_cast<size_t>(m_align)) != 0) break;
  }
  return 0;
}

// Reads through the aligned bounce buffer, in aligned pieces. The buffer
// grows with the reads up to kBounceBytes: most reads through it are a
// sector or a table, and a buffer is cleared in whole pages when first
// touched, so one sized for the largest read would cost that on every
// small one.
int RawDisk::ReadBounced(uint8_t* buffer, uint64_t offset, size_t length, uint64_t align) {
  const uint64_t span = AlignUp(offset + length, align) - AlignDown(offset, align);
  const size_t need = static_cast<size_t>(std::min<uint64_t>(span, kBounceBytes));
  if (!m_bounce || m_bounceBytes < need) {
    void* mem = nullptr;
    if (posix_memalign(&mem, static_cast<size_t>(std::max<uint64_t>(align, 4096)), need) != 0) return ENOMEM;
    free(m_bounce);
    m_bounce = static_cast<uint8_t*>(mem);
    m_bounceBytes = need;
  }
  uint64_t pos = offset;
  const uint64_t end = offset + length;
  while (pos < end) {
    uint64_t from = AlignDown(pos, align);
    uint64_t to = std::min<uint64_t>(AlignUp(end, align), from + m_bounceBytes);
    size_t got = 0;
    int err = ReadOnce(m_bounce, from, static_cast<size_t>(to - from), &got);
    if (err) return err;
    uint64_t want = std::min(end, to) - pos;
    if (from + got < pos + want) return ENXIO;  // the node ended early
    memcpy(buffer + (pos - offset), m_bounce + (pos - from), static_cast<size_t>(want));
    pos += want;
  }
  return 0;
}

bool RawDisk::KnownUnreadable(uint64_t from, uint64_t to) const {
  for (auto it = m_unreadable.lower_bound(from); it != m_unreadable.end() && it->first < to; ++it)
    if (it->second <= to) return true;
  return false;
}

void RawDisk::NoteUnreadable(uint64_t from, uint64_t to) {
  // A span that holds this one says no more than it does.
  for (auto it = m_unreadable.begin(); it != m_unreadable.end() && it->first <= from;)
    it = it->second >= to ? m_unreadable.erase(it) : std::next(it);
  m_unreadable.emplace(from, to);
}

int RawDisk::ReadUnits(void* buffer, uint64_t node, size_t length, uint64_t unit) {
  const uint64_t from = AlignDown(node, unit), to = AlignUp(node + length, unit);
  // Bytes that failed fail again: they are not read again.
  if (KnownUnreadable(from, to)) return EIO;
  int err;
  if (reinterpret_cast<uintptr_t>(buffer) % static_cast<uint64_t>(m_align) != 0 || from != node ||
      to != node + length) {
    err = ReadBounced(static_cast<uint8_t*>(buffer), node, length, unit);
  } else {
    size_t got = 0;
    err = ReadOnce(buffer, node, length, &got);
    if (!err && got < length) err = ENXIO;
  }
  if (ClassifyReadError(err) == ReadErrorClass::Media) NoteUnreadable(from, to);
  return err;
}

int RawDisk::ReadDirect(void* buffer, uint64_t node, size_t length) {
  const uint64_t unit = static_cast<uint64_t>(m_unit), page = static_cast<uint64_t>(m_pageUnit);
  if (page > unit) {
    const int err = ReadUnits(buffer, node, length, page);
    // The rest of the pages may hold the bad sector: the bytes asked for
    // are read again in the node's own units.
    if (ClassifyReadError(err) != ReadErrorClass::Media) return err;
  }
  return ReadUnits(buffer, node, length, unit);
}

int RawDisk::ReadAt(void* buffer, uint64_t offset, size_t length) {
  if (m_fd < 0) return EBADF;
  if (offset > m_length || length > m_length - offset) return ERANGE;
  if (length == 0) return 0;
  std::lock_guard<std::mutex> guard(m_lock);
  const uint64_t node = m_base + offset;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int err;
    if (m_direct) {
      err = ReadDirect(buffer, node, length);
      // A file system that takes no units smaller than a page.
      if (err == EINVAL && m_unit < m_align) {
        m_unit = m_align;
        LogInfo("Direct reads of %s go out in units of %d bytes", m_path.c_str(), m_unit);
        continue;
      }
    } else {
      size_t got = 0;
      err = ReadOnce(buffer, node, length, &got);
      if (!err && got < length) err = ENXIO;
    }
    // Some file systems accept O_DIRECT at open and refuse it at read time.
    if (err == EINVAL && m_direct && SwitchToBuffered()) continue;
    return err;
  }
  return EINVAL;
}

size_t RawDisk::ReadAll(RawRead* pieces, size_t count) {
  // The pieces whose buffers, offsets and lengths are aligned (to whole
  // pages for a reader in pages) go out together; the others are read the
  // plain way below.
  const uint64_t align = static_cast<uint64_t>(std::max(m_align, m_pageUnit));
  std::vector<size_t> aligned;
  if (m_fd >= 0 && m_direct && count > 1) {
    for (size_t i = 0; i < count; ++i) {
      const RawRead& p = pieces[i];
      if (p.length > 0 && p.offset <= m_length && p.length <= m_length - p.offset &&
          reinterpret_cast<uintptr_t>(p.buffer) % align == 0 && (m_base + p.offset) % align == 0 &&
          p.length % align == 0)
        aligned.push_back(i);
    }
  }
  std::vector<bool> done(count, false);
  if (aligned.size() > 1) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A piece that needs a unit known not to read is left to the plain
    // way, which fails it without a read.
    aligned.erase(std::remove_if(aligned.begin(), aligned.end(),
                                 [&](size_t i) {
                                   return KnownUnreadable(m_base + pieces[i].offset,
                                                          m_base + pieces[i].offset + pieces[i].length);
                                 }),
                  aligned.end());
    if (!m_ring && !m_ringRefused) {
      m_ring = std::make_unique<DirectWriteRing>();
      if (!m_ring->Open(kReadRingDepth)) {
        m_ring.reset();
        m_ringRefused = true;
      }
    }
    if (m_ring && aligned.size() > 1) {
      std::vector<DirectWriteRing::Piece> ring(aligned.size());
      for (size_t k = 0; k < aligned.size(); ++k) {
        const RawRead& p = pieces[aligned[k]];
        ring[k].buffer = p.buffer;
        ring[k].length = p.length;
        ring[k].at = m_base + p.offset;
      }
      m_ring->ReadAll(m_fd, ring.data(), ring.size());
      for (size_t k = 0; k < aligned.size(); ++k)
        done[aligned[k]] = ring[k].result == static_cast<int64_t>(pieces[aligned[k]].length);
    }
  }
  // In order: a piece the ring did not read whole (or did not take) is read
  // the plain way; after a failure nothing counts.
  size_t whole = 0;
  for (size_t i = 0; i < count; ++i) {
    RawRead& p = pieces[i];
    if (whole < i)
      p.error = ECANCELED;
    else
      p.error = done[i] ? 0 : ReadAt(p.buffer, p.offset, p.length);
    if (p.error == 0) ++whole;
  }
  return whole;
}

}  // namespace platform
