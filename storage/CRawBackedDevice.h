// What the disk and the volume device share: a raw disk from the platform
// layer, opened through an opener that can be called again after the medium
// went away, a sector reader with its record of unread sectors (shared with
// the other devices over the same bytes), a lock, and the strict flag.
//
// A strict device reports every failed read as failed, whatever the scan
// options say about skipping bad sectors: scrubs, wipes and verification
// open their devices strict; recovery scans do not. A strict device reads
// in whole pages (RawDisk::ReadInWholePages).
//
// An image file whose length is no multiple of the sector size ends in a
// partial sector. A device that is not strict counts it as one sector
// more, read as the bytes the file holds followed by zeros, so that a scan
// reads the image's last bytes too; a strict one ends before it, so that no
// wipe or verification takes the padding for bytes of the image.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "storage/CSectorReader.h"
#include "storage/IStorageDevice.h"

using RawDiskOpener = std::function<std::unique_ptr<platform::IRawDisk>(int* error)>;

class CRawBackedDevice : public IStorageDevice {
 public:
  ~CRawBackedDevice() override;
  int Close() override;
  // Open, or released and opened again by the next read.
  bool IsOpen() const;
  // Closes the raw disk and keeps it closed between uses: each later read
  // (and size query) opens it through the opener for itself and closes it
  // again. A device kept in a list for long thus holds no descriptor, so a
  // disk that is taken away (a loop device detached) goes at once instead
  // of lingering because this process still has it open; the next read of
  // a disk that is gone fails.
  void ReleaseUntilUsed();
  // The raw disk's sector size; 512 while closed (never 0).
  int GetSectorSize() override;

  bool IsStrict() const { return m_strict; }
  // The errno of the last failed read (0 after a good one).
  int GetLastReadError() const { return m_lastError; }
  // The sectors its reads answered with zeros: those a failed read of any
  // device over the same bytes (RawPlace) recorded. A strict device keeps
  // a record of its own, which stays empty.
  uint64_t UnreadSectors(uint64_t first, uint64_t count, std::vector<BadSectorRange>* out = nullptr) override;
  // All of them, as ranges in order.
  std::vector<BadSectorRange> UnreadRanges() { return m_reader.UnreadRanges(GetSectorCount()); }
  // Raw reads that failed, all told.
  uint64_t FailedReads() const { return m_reader.FailedReads(); }

 protected:
  CRawBackedDevice(RawDiskOpener opener, bool strict);
  // Replaces the raw disk by a fresh one from the opener (the old one is
  // closed first). Call with m_lock held.
  bool ReopenLocked();
  // One read through the sector reader, with the skip option unless strict.
  // Call with m_lock held.
  int ReadLocked(void* buffer, uint64_t first, uint64_t count, int* error);
  // The raw disk's size in sectors (with the partial last sector, above);
  // 0 while closed. Takes m_lock.
  uint64_t RawSectorCount();
  // The bytes of the partial last sector such a device counts; 0 for none.
  // Call with m_lock held.
  uint64_t PartialTailBytesLocked();
  int SectorSizeLocked();

  RawDiskOpener m_opener;
  std::unique_ptr<platform::IRawDisk> m_disk;
  CSectorReader m_reader;
  mutable std::mutex m_lock;
  bool m_strict = false;
  bool m_released = false;  // closed between uses (ReleaseUntilUsed)
  int m_lastError = 0;
};
