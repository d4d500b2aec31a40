// Overwrites the stored content of one open regular file with zeros.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

struct stat;

class CFileOverwriter {
 public:
  // One zero buffer of bufferSize bytes serves every file of a run.
  explicit CFileOverwriter(size_t bufferSize = 1u << 20);

  // Writes zeros over every byte of the file that holds data (the whole
  // length, 64-bit; holes of a sparse file hold nothing and stay holes),
  // `passes` times, each pass flushed to the disk. With verify, the cached
  // pages are dropped after the last pass and the file is read back; any
  // byte that is not zero fails. cancel (may be null) is polled before each
  // write; a cancelled overwrite fails with ERASE_ITEM_CANCELLED.
  // Returns ERASE_ITEM_ERASED (0) or an item failure code. fd must be open
  // for reading and writing; `known` (may be null) is its fstat when the
  // caller has just taken it.
  // With `flushLeft` (not null) and no verify, the last pass is written but
  // not flushed when the file holds data: *flushLeft says so, and the caller
  // flushes it and then calls LastPassFlushed before it does anything more
  // to the file.
  int32_t Overwrite(int fd, int passes, bool verify, const std::atomic<int>* cancel, const struct stat* known = nullptr,
                    bool* flushLeft = nullptr);
  // The caller's flush of a last pass left to it has succeeded.
  void LastPassFlushed(int fd, int passes) {
    if (m_passHook) m_passHook(fd, std::max(passes, 1));
  }

  // Called after each pass has been flushed, with the file and the 1-based
  // pass number (diagnostics and tests).
  void SetPassHook(std::function<void(int fd, int pass)> hook) { m_passHook = std::move(hook); }

  // Bytes written by the last Overwrite (all passes).
  uint64_t BytesWritten() const { return m_written; }
  // Any thread, while an Overwrite goes: the bytes it has written and read
  // back so far, and all it will write and read back (0 before it knows).
  void LiveProgress(uint64_t* done, uint64_t* total) const {
    *done = m_liveDone.load();
    *total = m_liveTotal.load();
  }

  // The [start, end) ranges of fd that hold data, in order. A file system
  // that cannot tell holes gives one range of the whole length.
  static bool DataRanges(int fd, uint64_t length, std::vector<std::pair<uint64_t, uint64_t>>* ranges, int* err);

 private:
  std::vector<char> m_zeros;
  std::vector<char> m_read;
  uint64_t m_written = 0;
  std::atomic<uint64_t> m_liveDone{0};
  std::atomic<uint64_t> m_liveTotal{0};
  std::function<void(int, int)> m_passHook;
};
