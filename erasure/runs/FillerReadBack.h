// Reads back what a free-space pass wrote into its filler files and
// compares it with the pattern, so that a write the file system or a FUSE
// driver took but never put on the volume is caught. The bytes must come
// from the volume, not from a cache: each file is read with O_DIRECT, or,
// where the mount refuses it, after its cached pages were dropped
// (posix_fadvise DONTNEED; the caller has flushed the file before). A FUSE
// driver reads the volume through the device node's own cache, which the
// caller drops first (platform::VolumeWriteWatch::DropCached).
//
// A read that fails is read again in pages (kPieceBytes), and only the
// pages that fail count as unread; after kMaxFailedReads failed reads, or
// one that says the mount is gone, nothing more is read and the rest
// counts as unread. Bytes are compared in 512-byte sectors: a sector that
// holds any other byte counts whole, and so do bytes past a file's end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class FillerReadBack {
 public:
  static constexpr size_t kChunkBytes = 2u << 20;
  static constexpr uint64_t kPieceBytes = 4096;
  static constexpr int kMaxFailedReads = 64;

  // `cancel` (may be null) is polled before every read; `progress` (may be
  // empty) is told the bytes read back so far, after every read.
  FillerReadBack(uint8_t pattern, const std::atomic<int>* cancel, std::function<void(uint64_t)> progress);
  ~FillerReadBack();
  FillerReadBack(const FillerReadBack&) = delete;
  FillerReadBack& operator=(const FillerReadBack&) = delete;

  // Reads the first `bytes` of the file at `path`, all of which should
  // hold the pattern, and counts what does not. False when cancelled.
  bool Check(const std::string& path, uint64_t bytes);

  // Bytes checked so far (the progress), and of them those that read back
  // as something else (or not at all: past the file's end) and those whose
  // read failed.
  uint64_t Checked() const { return m_checked; }
  uint64_t Mismatched() const { return m_mismatched; }
  uint64_t Unread() const { return m_unread; }
  bool Clean() const { return m_mismatched == 0 && m_unread == 0; }
  // What the counts do not say: the file and byte where the first bad
  // byte lies (its sector's first, or the failed read's), the errno of the
  // first failed read (0: none), and that the reads stopped.
  const std::string& FirstBad() const { return m_firstBad; }
  uint64_t FirstBadAt() const { return m_firstBadAt; }
  int FirstError() const { return m_firstError; }
  bool GaveUp() const { return m_gaveUp; }
  // How many files were read with O_DIRECT and how many after their cached
  // pages were dropped.
  int DirectFiles() const { return m_directFiles; }
  int DroppedFiles() const { return m_droppedFiles; }

 private:
  // Reads [at, at + length) of `fd` into the buffer; the bytes read, or -1
  // with errno. `length` is whole pages, or runs to the end of the file.
  ssize_t ReadSome(int fd, bool* direct, uint64_t at, size_t length);
  // Compares `length` bytes read at `at` of `path` with the pattern.
  void Compare(const std::string& path, uint64_t at, size_t length);
  // Counts [at, at + length) of `path` as unread after `error`.
  void NoteUnread(const std::string& path, uint64_t at, uint64_t length, int error);
  void NoteFirst(const std::string& path, uint64_t at);
  bool Cancelled() const { return m_cancel && m_cancel->load() != 0; }

  uint8_t m_pattern;
  const std::atomic<int>* m_cancel;
  std::function<void(uint64_t)> m_progress;
  uint8_t* m_buffer = nullptr;  // kChunkBytes, aligned for O_DIRECT
  uint64_t m_checked = 0;
  uint64_t m_mismatched = 0;
  uint64_t m_unread = 0;
  int m_failedReads = 0;
  int m_firstError = 0;
  bool m_gaveUp = false;
  std::string m_firstBad;
  uint64_t m_firstBadAt = 0;
  int m_directFiles = 0;
  int m_droppedFiles = 0;
};
