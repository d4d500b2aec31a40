#include "erasure/runs/CWipePartitionRun.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "storage/CVolumeManager.h"
#include "platform/DiskTable.h"
#include "platform/DriveLetters.h"
#include "erasure/runs/EraseResult.h"
#include "storage/IMountDriverWriter.h"
#include "libs/runlog/RunLog.h"
#include "storage/SafeAlloc.h"
#include "platform/SystemVolumes.h"
#include "platform/VolumeFormat.h"
#include "platform/VolumeRoads.h"
#include "platform/VolumeState.h"
#include "platform/WinError.h"

namespace {

// A buffer of the program's allocator, freed on every way out.
struct Buffer {
  explicit Buffer(uint32_t bytes) : data(AllocBuffer(bytes)), size(bytes) {}
  ~Buffer() { FreeBuffer(data); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* data;
  uint32_t size;
};

// Failed writes are logged one by one up to this many.
constexpr uint64_t kLoggedFailures = 8;

}  // namespace

CWipePartitionRun::CWipePartitionRun()
    : CEraseRun(ERASE_MODE_PARTITION),
      m_formatter([](char letter, const platform::VolumeExpectation& expect, std::string* why) {
        return platform::FormatVolumeNtfs(letter, &expect, why);
      }) {}

CWipePartitionRun::~CWipePartitionRun() {
  CancelAndJoin();
}

void CWipePartitionRun::SetParams(int sectorsPerChunk, char driveLetter, int diskNumber, uint64_t startSector,
                                  uint64_t sectorCount, int bytesPerSector, uint64_t endSector) {
  m_letter = driveLetter;
  m_disk = diskNumber;
  m_start = startSector;
  m_count = sectorCount;
  m_end = endSector;
  m_bytesPerSector = bytesPerSector;
  m_sectorsPerWrite = sectorsPerChunk;
  if (m_sectorsPerWrite <= 0 && bytesPerSector > 0) m_sectorsPerWrite = std::max(1, (4 << 20) / bytesPerSector);
  if (!m_hasExpect) {
    m_expect = platform::VolumeExpectation();
    m_expectKnown = platform::TakeVolumeExpectation(driveLetter, &m_expect);
  }
}

void CWipePartitionRun::ExpectIdentity(const platform::VolumeExpectation& expect) {
  m_expect = expect;
  m_hasExpect = true;
  m_expectKnown = true;
}

int CWipePartitionRun::RefuseTarget(platform::TargetState state, const std::string& why) {
  if (state == platform::TargetState::kGone) return Refuse(ERASE_PARTITION_OPEN_FAILED, "the disk is gone: " + why);
  return Refuse(ERASE_PARTITION_DISK_CHANGED, "the disk changed since it was chosen", why);
}

std::vector<EraseItem> CWipePartitionRun::HistoryRows() const {
  EraseItem row;
  row.path = "wipe partition " + VolumeHistoryName(m_letter);
  row.result = Result();
  // Every pass completed, but no format followed: the row says so, and why
  // the partition holds no file system now.
  if (Refused()) {
    row.result = ERASE_ROW_REFUSED;
    row.reason = Message();
  } else if (WipedNotFormatted(Result())) {
    row.result = ERASE_ROW_WIPED_NOT_FORMATTED;
    row.reason = "all passes completed, the partition holds no file system; " + m_notFormatted;
  } else if (!EraseResultSucceeded(Mode(), Result()) && Result() != EraseCancelledResult(Mode())) {
    row.reason = Message();
  }
  return {row};
}

std::string CWipePartitionRun::LogName() const {
  return std::string("Wipe of ") + m_letter;
}

int CWipePartitionRun::Execute() {
  m_formatted = false;
  m_notFormatted.clear();
  m_failedWrites = 0;
  return Wipe();
}

bool CWipePartitionRun::CheckParams(std::string* why) const {
  if (!CVolumeManager::IsDriveLetter(m_letter)) {
    *why = "the volume has no drive letter";
    return false;
  }
  if (m_disk < 0 || m_disk >= platform::kMaxDisks) {
    *why = "the volume's disk is unknown";
    return false;
  }
  const int bps = m_bytesPerSector;
  if (bps < 512 || bps > 65536 || (bps & (bps - 1)) != 0) {
    *why = "the sector size " + std::to_string(bps) + " is not one a disk has";
    return false;
  }
  if (m_count == 0 || m_start > UINT64_MAX - m_count || m_end != m_start + m_count ||
      m_end > UINT64_MAX / static_cast<uint64_t>(bps)) {
    *why = "the volume's extent is not valid";
    return false;
  }
  if (m_sectorsPerWrite <= 0) {
    *why = "no write size";
    return false;
  }
  return true;
}

int CWipePartitionRun::Wipe() {
  std::string why;
  if (!CheckParams(&why)) return Refuse(ERASE_PARTITION_OPEN_FAILED, why);
  if (m_extents > 1)
    return Refuse(ERASE_PARTITION_OPEN_FAILED, "the volume spans " + std::to_string(m_extents) +
                                                 " extents; a partition wipe covers one extent only and is refused");
  platform::LetteredVolume volume;
  if (!platform::GetLetteredVolume(m_letter, &volume)) return Refuse(ERASE_PARTITION_OPEN_FAILED, "no volume has the letter");
  // A disk taken away since it was listed is never written, whatever the lists still show.
  if (!m_expectKnown) {
    if (!platform::VolumeDiskPresent(m_letter, &why))
      return Refuse(ERASE_PARTITION_OPEN_FAILED, "the disk is gone: " + why);
    return Refuse(ERASE_PARTITION_OPEN_FAILED, "the volume chosen is not known");
  }
  if (m_expect.startSector != m_start || m_expect.sectorCount != m_count ||
      (m_expect.marked && m_expect.sectorSize != m_bytesPerSector))
    return Refuse(ERASE_PARTITION_OPEN_FAILED, "the extent to wipe is not the one of the volume chosen");
  // No other wipe of the volume runs while this one does (a free-space
  // wipe's fill would write through a mount that this lock takes away).
  // Claimed before the identity is checked: a volume another wipe is
  // writing has changed, and the running wipe is what the refusal names.
  platform::VolumeExpectation claimed = m_expect;
  if (claimed.sectorSize <= 0) claimed.sectorSize = m_bytesPerSector;
  int refused = 0;
  if (!ClaimVolume(claimed, "the partition wipe of " + VolumeHistoryName(m_letter), ERASE_PARTITION_ACCESS_DENIED,
                   ERASE_PARTITION_OPEN_FAILED, &refused))
    return refused;
  // Whatever the letter leads to now must be what the user chose.
  const platform::TargetState state = platform::CheckVolumeIdentity(m_letter, m_expect, &why);
  if (state != platform::TargetState::kSame) return RefuseTarget(state, why);
  if (volume.diskNumber != m_disk || volume.diskSectorSize != m_bytesPerSector)
    return Refuse(ERASE_PARTITION_OPEN_FAILED, "the letter names a volume of another disk or sector size");
  // Before the lock: a lock would unmount an idle /boot/efi.
  const std::string system = platform::SystemUseOfVolume(volume.location);
  if (!system.empty()) return Refuse(ERASE_PARTITION_ACCESS_DENIED, "the system runs from this volume: " + system);
  // Before the lock too: the lock would unmount a read-only mount.
  const std::string readOnly = platform::ReadOnlyUseOfVolume(volume);
  if (!readOnly.empty()) return Refuse(ERASE_PARTITION_ACCESS_DENIED, "the volume is read-only: " + readOnly);
  // A mount through another road (a second loop over the disk or its image)
  // is no mount the lock could take away: the volume is refused with it.
  const std::string occupied = platform::OccupiedUseOfVolume(volume);
  if (!occupied.empty()) return Refuse(ERASE_PARTITION_ACCESS_DENIED, "the volume is in use: " + occupied);

  uint32_t error = 0;
  std::unique_ptr<IMountDriverWriter> writer = OpenMountDriver(m_disk, &error);
  if (!writer) return Fail(ERASE_PARTITION_OPEN_FAILED, "the mount-driver writer did not open: error " + std::to_string(error));
  if (writer->GetSectorSize() != m_bytesPerSector)
    return Fail(ERASE_PARTITION_OPEN_FAILED, "the writer's sector size differs from the volume's");

  CVolumeManager manager;
  // The lock checks the identity again before it unmounts anything and on
  // the device it opened.
  manager.ExpectIdentity(m_expect);
  if (!manager.OpenVolume(m_letter, nullptr))
    return Fail(ERASE_PARTITION_OPEN_FAILED, "the volume did not open: error " + std::to_string(manager.GetLastError()));
  if (!manager.LockVolume()) {
    const uint32_t code = manager.GetLastError();
    if (code == platform::kWinMediaChanged)
      return RefuseTarget(platform::TargetState::kChanged, "another disk or volume is there now (found at the lock)");
    const std::string why = manager.LockRefusal().empty() ? std::string() : " (" + manager.LockRefusal() + ")";
    return Fail(code == platform::kWinAccessDenied ? ERASE_PARTITION_ACCESS_DENIED : ERASE_PARTITION_LOCK_FAILED,
                "the volume could not be locked: error " + std::to_string(code) + why);
  }
  // The last look before the first write, on the volume held locked.
  const platform::TargetState held = manager.CheckLockedIdentity(&why);
  if (held != platform::TargetState::kSame) {
    manager.CloseVolume();
    return RefuseTarget(held, why);
  }

  LogInfo("Wipe Partition erase times = %d.", Passes());
  IWipeObserver* observer = Observer();
  const uint64_t bps = static_cast<uint64_t>(m_bytesPerSector);
  Buffer chunk(static_cast<uint32_t>(kChunkSectors * bps));
  memset(chunk.data, kPattern, chunk.size);
  uint32_t firstError = 0;
  bool cancelled = false;
  for (int pass = 0; pass < Passes() && !cancelled; ++pass) {
    m_pass.store(pass);
    m_sectorsDone.store(0);
    for (uint64_t cur = m_start; cur < m_end;) {
      if (IsCancelled()) {
        cancelled = true;
        break;
      }
      const uint64_t sectors = std::min<uint64_t>(kChunkSectors, m_end - cur);
      if (observer) observer->Progress(pass, cur - m_start, false);
      // One chunk in writes of at most m_sectorsPerWrite sectors; a failed
      // write ends the chunk, the pass goes on with the next one.
      for (uint64_t done = 0; done < sectors;) {
        const uint64_t piece = std::min<uint64_t>(sectors - done, static_cast<uint64_t>(m_sectorsPerWrite));
        const uint64_t got = writer->WriteSectors(chunk.data + done * bps, cur + done, piece);
        if (got != piece) {
          const uint32_t code = writer->LastError() ? writer->LastError() : platform::kWinWriteFault;
          if (!firstError) firstError = code;
          if (m_failedWrites < kLoggedFailures)
            LogError("Wipe of %c: write of %" PRIu64 " sectors at %" PRIu64 " failed: error %u", m_letter, piece,
                     cur + done, code);
          ++m_failedWrites;
          break;
        }
        done += piece;
      }
      cur += sectors;
      m_sectorsDone.store(cur - m_start);
    }
  }

  // What was written must reach the disk before it is read back or counted.
  const bool flushed = platform::FlushLockedDisk(m_disk);
  writer.reset();
  const bool dismounted = manager.DismountVolume();
  bool verified = true;
  std::string verifyWhy;
  if (!cancelled && m_failedWrites == 0 && flushed && dismounted && Verifies())
    verified = VerifyPattern(&cancelled, &verifyWhy);
  // The lock mounts again what it unmounted; a wiped file system no longer
  // mounts, which is no failure of the wipe.
  if (!manager.UnlockVolume()) LogInfo("Wipe of %c: the volume was not mounted again", m_letter);
  if (manager.IsOpen()) manager.CloseVolume();

  if (cancelled) return Fail(ERASE_PARTITION_CANCELLED, "cancelled");
  if (m_failedWrites)
    return Fail(ERASE_PARTITION_WRITE_FAILED, std::to_string(m_failedWrites) + " writes failed, the first with error " +
                                                  std::to_string(firstError));
  if (!flushed || !dismounted) return Fail(ERASE_PARTITION_WRITE_FAILED, "the written data could not be flushed");
  if (!verified) return Fail(ERASE_PARTITION_WRITE_FAILED, verifyWhy);

  if (m_formatter) {
    // The volume's own marks went with the wipe; the disk's are checked
    // again, so that no other disk is formatted. Every pass was written: a
    // volume not formatted holds no file system now.
    std::string why;
    const auto notFormatted = [&](int result, const std::string& said) {
      m_notFormatted = why.empty() ? said : said + ": " + why;
      return Fail(result, "the wipe completed; " + said, why);
    };
    switch (m_formatter(m_letter, m_expect.DiskOnly(), &why)) {
      case platform::FormatOutcome::kFormatted:
        m_formatted = true;
        break;
      case platform::FormatOutcome::kRefusedChanged:
        return notFormatted(ERASE_PARTITION_FORMAT_REFUSED, "the format was refused: the disk changed since it was chosen");
      case platform::FormatOutcome::kRefusedInUse:
        return notFormatted(ERASE_PARTITION_FORMAT_REFUSED_IN_USE, "the format was refused: the volume is in use");
      case platform::FormatOutcome::kFailed:
        return notFormatted(ERASE_PARTITION_FORMAT_FAILED, "the quick format failed");
    }
  }
  return ERASE_COMPLETED;
}

bool CWipePartitionRun::VerifyPattern(bool* cancelled, std::string* why) {
  m_verifying.store(true);
  struct Reset {
    std::atomic<bool>& flag;
    ~Reset() { flag.store(false); }
  } reset{m_verifying};
  int error = 0;
  std::unique_ptr<platform::RawDisk> disk = platform::OpenDisk(m_disk, &error);
  if (!disk) {
    *why = "the disk did not open for the read-back: errno " + std::to_string(error);
    return false;
  }
  const uint64_t bps = static_cast<uint64_t>(m_bytesPerSector);
  Buffer data(static_cast<uint32_t>(kChunkSectors * bps));
  Buffer pattern(data.size);
  memset(pattern.data, kPattern, pattern.size);
  const int lastPass = Passes() - 1;
  IWipeObserver* observer = Observer();
  m_sectorsDone.store(0);
  for (uint64_t cur = m_start; cur < m_end;) {
    if (IsCancelled()) {
      *cancelled = true;
      return false;
    }
    const uint64_t sectors = std::min<uint64_t>(kChunkSectors, m_end - cur);
    if (observer) observer->Progress(lastPass, cur - m_start, true);
    const size_t bytes = static_cast<size_t>(sectors * bps);
    const int rc = disk->ReadAt(data.data, cur * bps, bytes);
    if (rc != 0) {
      *why = "the read-back of sector " + std::to_string(cur) + " failed: errno " + std::to_string(rc);
      return false;
    }
    if (memcmp(data.data, pattern.data, bytes) != 0) {
      size_t at = 0;
      while (at < bytes && data.data[at] == kPattern) ++at;
      *why = "the read-back found other data than the last pass wrote at sector " + std::to_string(cur + at / bps);
      return false;
    }
    cur += sectors;
    m_sectorsDone.store(cur - m_start);
  }
  return true;
}
