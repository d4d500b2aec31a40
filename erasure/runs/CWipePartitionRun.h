// The partition wipe, without any window: it overwrites the whole
// partition-table extent of one volume with 0xFF bytes once per pass of the
// chosen method, reads the last pass back for the methods that verify, and
// then quick-formats the volume as NTFS. The progress dialog
// (CErasePtProgressDlg), vtctl and the tests all drive this class.
//
// Safety: the run refuses volumes of more than one extent, the volumes the
// system runs from ("/", /boot, /boot/efi, /usr, /home, active swap),
// read-only volumes (a read-only mount or device) and volumes in use through
// another road than their own node (VolumeRoads.h: a second loop over the
// disk or its image mounted, say), before the lock and again by the lock;
// it checks before it locks the volume, and again on the locked volume just
// before its first write, that the letter still leads to the volume the
// user chose (VolumeIdentity.h: the disk's identity and marks, the volume's
// start, size and marks), and refuses anything else with
// ERASE_PARTITION_DISK_CHANGED, writing nothing; the format checks the disk
// once more. Every write goes through the guarded mount-driver writer while
// the volume is locked; every failed write, flush, read-back or format is
// remembered and makes the result a failure, and a failed or cancelled run
// is not formatted. A format refused or failed after every pass completed
// says so (ERASE_PARTITION_FORMAT_REFUSED when the disk changed,
// ERASE_PARTITION_FORMAT_REFUSED_IN_USE when the volume was in use and no
// format was tried, ERASE_PARTITION_FORMAT_FAILED): the volume holds no
// file system then, and its history row reads "Wiped, not formatted" with
// the reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "erasure/runs/CEraseRun.h"
#include "erasure/runs/IWipeObserver.h"
#include "platform/VolumeFormat.h"
#include "platform/VolumeLock.h"

class CWipePartitionRun : public CEraseRun {
 public:
  // The pattern every pass writes.
  static constexpr uint8_t kPattern = 0xFF;
  // Sectors per chunk of a pass (the unit of progress and of the cancel
  // check): 2 MiB with 512-byte sectors.
  static constexpr uint32_t kChunkSectors = 4096;

  // Formats the wiped volume and says what became of it: formatted,
  // refused before anything was written (another disk in the place of the
  // one expected, the volume in use) or failed; *why gets what the outcome
  // alone does not say (what changed, what holds it, the formatter's words).
  using Formatter =
      std::function<platform::FormatOutcome(char letter, const platform::VolumeExpectation& expect, std::string* why)>;

  CWipePartitionRun();
  ~CWipePartitionRun() override;  // cancels and waits for a started run
  CWipePartitionRun(const CWipePartitionRun&) = delete;
  CWipePartitionRun& operator=(const CWipePartitionRun&) = delete;

  // The volume the user confirmed. sectorsPerChunk is the largest write in
  // sectors (the page passes 4 MiB / bytes per sector; 0 takes that);
  // endSector must be startSector + sectorCount. The identity the run
  // expects is taken from the letter's volume now, unless ExpectIdentity
  // gives the one taken when the user chose the volume.
  void SetParams(int sectorsPerChunk, char driveLetter, int diskNumber, uint64_t startSector, uint64_t sectorCount,
                 int bytesPerSector, uint64_t endSector);
  // The identity of the volume as the user chose it (its start and size
  // must be the ones of SetParams).
  void ExpectIdentity(const platform::VolumeExpectation& expect);
  // How many extents the volume has (a dynamic volume's members); more than
  // one is refused.
  void SetExtentCount(int extents) { m_extents = extents; }
  // The format after a successful wipe. Default: platform::FormatVolumeNtfs.
  // An empty function leaves the volume unformatted (tests and benchmarks).
  void SetFormatter(Formatter formatter) { m_formatter = std::move(formatter); }
  // May be null. Not owned.
  void SetObserver(IWipeObserver* observer) { SetRunObserver(observer); }

  // A cancel (CEraseRun::Cancel) is seen before every write and read. The
  // pass count's method decides whether the last pass is read back
  // (CEraseRun::Verifies).

  // Any thread, while the run goes: the pass going on (0-based), the
  // sectors it has passed, whether the read-back is going on.
  int CurrentPass() const { return m_pass.load(); }
  uint64_t SectorsDone() const { return m_sectorsDone.load(); }
  bool IsVerifying() const { return m_verifying.load(); }

  // After the run (CEraseRun::Result: ERASE_COMPLETED or one of the
  // ERASE_PARTITION_* codes, CEraseRun::Message: why it failed): whether the
  // volume was formatted and the number of failed writes. Its history row
  // is "wipe partition X".
  bool Formatted() const { return m_formatted; }
  uint64_t FailedWrites() const { return m_failedWrites; }

  char DriveLetter() const { return m_letter; }
  int DiskNumber() const { return m_disk; }
  uint64_t StartSector() const { return m_start; }
  uint64_t SectorCount() const { return m_count; }
  int BytesPerSector() const { return m_bytesPerSector; }

 protected:
  int Execute() override;
  std::vector<EraseItem> HistoryRows() const override;
  std::string LogName() const override;

 private:
  int Wipe();
  bool CheckParams(std::string* why) const;
  // The result of a target found gone or changed (kSame: 0).
  int RefuseTarget(platform::TargetState state, const std::string& why);
  // Reads the partition back; false on a failed read or a byte other than
  // the pattern (*why says which), or on cancel (with *cancelled set).
  bool VerifyPattern(bool* cancelled, std::string* why);
  IWipeObserver* Observer() const { return static_cast<IWipeObserver*>(RunObserver()); }

  char m_letter = 0;
  int m_disk = -1;
  uint64_t m_start = 0;
  uint64_t m_count = 0;
  uint64_t m_end = 0;
  int m_bytesPerSector = 512;
  int m_sectorsPerWrite = 0;
  int m_extents = 1;
  platform::VolumeExpectation m_expect;
  bool m_hasExpect = false;    // given by ExpectIdentity
  bool m_expectKnown = false;  // given, or taken by SetParams
  Formatter m_formatter;

  std::atomic<int> m_pass{0};
  std::atomic<uint64_t> m_sectorsDone{0};
  std::atomic<bool> m_verifying{false};
  bool m_formatted = false;
  std::string m_notFormatted;  // why a volume wiped whole was not formatted
  uint64_t m_failedWrites = 0;
};
