#include "erasure/runs/FillerReadBack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/SafeAlloc.h"

namespace {

constexpr size_t kSectorBytes = 512;

// Errors after which nothing more reads through the mount: it or its FUSE
// driver is gone, or the device went away.
bool EndsReads(int error) {
  return error == ENOTCONN || error == ENODEV || error == ENXIO || error == ESTALE || error == EBADF ||
         error == ENOMEDIUM;
}

uint64_t PagesOf(uint64_t bytes) {
  return (bytes + FillerReadBack::kPieceBytes - 1) / FillerReadBack::kPieceBytes * FillerReadBack::kPieceBytes;
}

}  // namespace

FillerReadBack::FillerReadBack(uint8_t pattern, const std::atomic<int>* cancel, std::function<void(uint64_t)> progress)
    : m_pattern(pattern), m_cancel(cancel), m_progress(std::move(progress)), m_buffer(AllocBuffer(kChunkBytes)) {}

FillerReadBack::~FillerReadBack() {
  FreeBuffer(m_buffer);
}

bool FillerReadBack::Check(const std::string& path, uint64_t bytes) {
  if (bytes == 0) return !Cancelled();
  if (Cancelled()) return false;
  int fd = -1;
  bool direct = false;
  if (!m_gaveUp) {
    direct = true;
    fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) {
      direct = false;
      fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      const int error = errno;
      if (++m_failedReads >= kMaxFailedReads || EndsReads(error)) m_gaveUp = true;
      NoteUnread(path, 0, bytes, error);
      m_checked += bytes;
      if (m_progress) m_progress(m_checked);
      return true;
    }
    // What the file's pages hold in the cache is what was written, not
    // what the volume holds. They go also before a direct read: a file
    // system may serve O_DIRECT from its cache (ext4 with data=journal),
    // and after the pass's flush they are clean, so dropping them is free.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  const bool directAtStart = direct;
  uint64_t at = 0;
  uint64_t piecewiseUntil = 0;  // after a failed read: page by page up to here
  while (at < bytes) {
    if (Cancelled()) {
      if (fd >= 0) close(fd);
      return false;
    }
    const uint64_t left = bytes - at;
    if (m_gaveUp) {
      NoteUnread(path, at, left, 0);
      m_checked += left;
      break;
    }
    const size_t want =
        at < piecewiseUntil ? kPieceBytes : static_cast<size_t>(std::min<uint64_t>(kChunkBytes, PagesOf(left)));
    const ssize_t n = ReadSome(fd, &direct, at, want);
    if (n < 0) {
      const int error = errno;
      if (want > kPieceBytes && !EndsReads(error)) {
        piecewiseUntil = at + want;
        continue;
      }
      const uint64_t lost = std::min<uint64_t>(want, left);
      if (++m_failedReads >= kMaxFailedReads || EndsReads(error)) m_gaveUp = true;
      NoteUnread(path, at, lost, error);
      at += lost;
      m_checked += lost;
    } else if (n == 0) {
      // The file ends before what was written to it.
      NoteFirst(path, at);
      m_mismatched += left;
      m_checked += left;
      at = bytes;
    } else {
      const uint64_t got = std::min<uint64_t>(static_cast<uint64_t>(n), left);
      Compare(path, at, static_cast<size_t>(got));
      at += got;
      m_checked += got;
    }
    if (m_progress) m_progress(m_checked);
  }
  if (fd >= 0) {
    close(fd);
    if (directAtStart && direct)
      ++m_directFiles;
    else
      ++m_droppedFiles;
  }
  return true;
}

ssize_t FillerReadBack::ReadSome(int fd, bool* direct, uint64_t at, size_t length) {
  for (;;) {
    const ssize_t n = pread(fd, m_buffer, length, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL && *direct) {
      // A mount that took O_DIRECT at the open and refuses it for this
      // read (or a short read left the next one unaligned): the rest is
      // read through the cache, emptied of the file's pages first.
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0) {
        *direct = false;
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        continue;
      }
      errno = EINVAL;
    }
    return n;
  }
}

void FillerReadBack::Compare(const std::string& path, uint64_t at, size_t length) {
  uint8_t sector[kSectorBytes];
  memset(sector, m_pattern, sizeof sector);
  for (size_t off = 0; off < length; off += kSectorBytes) {
    const size_t n = std::min(kSectorBytes, length - off);
    if (memcmp(m_buffer + off, sector, n) == 0) continue;
    NoteFirst(path, at + off);
    m_mismatched += n;
  }
}

void FillerReadBack::NoteUnread(const std::string& path, uint64_t at, uint64_t length, int error) {
  NoteFirst(path, at);
  if (m_firstError == 0) m_firstError = error;
  m_unread += length;
}

void FillerReadBack::NoteFirst(const std::string& path, uint64_t at) {
  if (!m_firstBad.empty()) return;
  m_firstBad = path;
  m_firstBadAt = at;
}
