#include "erasure/runs/CWipeFreeSpaceRun.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "erasure/runs/EraseResult.h"
#include "erasure/runs/FillerFolders.h"
#include "erasure/runs/WipePageChecks.h"
#include "include/ByteOrder.h"
#include "libs/runlog/RunLog.h"
#include "platform/DriveLetters.h"
#include "platform/MountTable.h"
#include "platform/OwnerRecords.h"
#include "platform/VolumeMount.h"
#include "platform/VolumeRoads.h"
#include "platform/VolumeState.h"
#include "platform/WinError.h"

namespace {

// The smallest filler write: one sector, no cluster is smaller.
constexpr size_t kLastPieceBytes = 512;

// Reports progress every this many bytes of a pass.
constexpr uint64_t kReportStep = 20u << 20;

// Errors after which the volume takes no more writes through this mount:
// the mount or its FUSE driver is gone, the file system turned read-only
// (ext4 does on a failed journal write), the device went away.
bool EndsWrites(int error) {
  return error == ENOTCONN || error == EROFS || error == ENODEV || error == ENXIO || error == ESTALE ||
         error == EBADF || error == ENOMEDIUM;
}

// ntfs-3g shows a file's NTFS attributes as this attribute (big-endian);
// a new file or folder inherits the compressed bit of its folder.
constexpr const char* kNtfsAttrib = "system.ntfs_attrib_be";
constexpr uint32_t kNtfsCompressed = 0x800;

// Switches compression off for the filler where the file system allows it
// (the no-compression flag, which folders hand down; the NTFS compressed
// attribute). False when the file or folder stays compressed: 0xFF bytes
// would then take next to no space and the free space would stay as it was.
// The NTFS attributes of an ntfs-3g file; false on other file systems.
bool ReadNtfsAttrib(int fd, uint32_t* attrib) {
  uint8_t be[4];
  if (fgetxattr(fd, kNtfsAttrib, be, sizeof be) != static_cast<ssize_t>(sizeof be)) return false;
  *attrib = ReadBE32(be);
  return true;
}

bool AvoidCompression(int fd) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    const int wanted = (flags & ~FS_COMPR_FL) | FS_NOCOMP_FL;
    if (wanted != flags) ioctl(fd, FS_IOC_SETFLAGS, &wanted);
  }
  uint32_t attrib = 0;
  if (!ReadNtfsAttrib(fd, &attrib) || (attrib & kNtfsCompressed) == 0) return true;
  attrib &= ~kNtfsCompressed;
  const unsigned char be[4] = {static_cast<unsigned char>(attrib >> 24), static_cast<unsigned char>(attrib >> 16),
                               static_cast<unsigned char>(attrib >> 8), static_cast<unsigned char>(attrib)};
  if (fsetxattr(fd, kNtfsAttrib, be, sizeof be, 0) != 0) return false;
  return ReadNtfsAttrib(fd, &attrib) && (attrib & kNtfsCompressed) == 0;
}

bool AvoidCompression(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = AvoidCompression(fd);
  close(fd);
  return ok;
}

}  // namespace

CWipeFreeSpaceRun::CWipeFreeSpaceRun()
    : CEraseRun(ERASE_MODE_FREESPACE),
      m_writer([](int, int fd, const void* buffer, size_t length) { return ::write(fd, buffer, length); }) {}

CWipeFreeSpaceRun::~CWipeFreeSpaceRun() {
  Join();
}

void CWipeFreeSpaceRun::SetVolume(char letter, EFileSystemType type) {
  m_letter = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
  m_type = type;
  if (!m_hasExpect) {
    m_expect = platform::VolumeExpectation();
    m_expectKnown = platform::TakeVolumeExpectation(m_letter, &m_expect);
  }
}

void CWipeFreeSpaceRun::ExpectIdentity(const platform::VolumeExpectation& expect) {
  m_expect = expect;
  m_hasExpect = true;
  m_expectKnown = true;
}

bool CWipeFreeSpaceRun::TargetIsChosen(int* result) {
  std::string why;
  if (!m_expectKnown) {
    // A disk taken away since it was listed is never written, whatever the lists still show.
    if (!platform::VolumeDiskPresent(m_letter, &why)) {
      *result = Refusal(ERASE_FREESPACE_OPEN_FAILED, "the disk is gone: " + why);
      return false;
    }
    *result = Refusal(ERASE_FREESPACE_OPEN_FAILED, "the volume chosen is not known");
    return false;
  }
  switch (platform::CheckVolumeIdentity(m_letter, m_expect, &why)) {
    case platform::TargetState::kSame:
      return true;
    case platform::TargetState::kGone:
      *result = Refusal(ERASE_FREESPACE_OPEN_FAILED, "the disk is gone: " + why);
      return false;
    default:
      *result = Refusal(ERASE_FREESPACE_VOLUME_CHANGED, "the volume changed since it was chosen", why);
      return false;
  }
}

bool CWipeFreeSpaceRun::TargetIsFree(int* result) {
  platform::LetteredVolume volume;
  if (!platform::GetLetteredVolume(m_letter, &volume)) {
    *result = Refusal(ERASE_FREESPACE_OPEN_FAILED, "no volume has the letter");
    return false;
  }
  const std::string occupied = platform::OccupiedUseOfVolume(volume);
  if (occupied.empty()) return true;
  *result = Refusal(ERASE_FREESPACE_ACCESS_DENIED, "the volume is in use: " + occupied);
  return false;
}

void CWipeFreeSpaceRun::SetFillerLayout(uint64_t fileBytes, int filesPerFolder) {
  m_fileBytes = fileBytes > 0 ? fileBytes : kFileBytes;
  m_filesPerFolder = filesPerFolder > 0 ? filesPerFolder : kFilesPerFolder;
}

int CWipeFreeSpaceRun::Refusal(int result, const std::string& why) {
  return ScrubWrote() ? Fail(result, why) : Refuse(result, why);
}

int CWipeFreeSpaceRun::Refusal(int result, const std::string& said, const std::string& why) {
  return ScrubWrote() ? Fail(result, said, why) : Refuse(result, said, why);
}

bool CWipeFreeSpaceRun::ScrubWrote() const {
  return m_scrub.outcome == EScrubOutcome::Done || m_scrub.outcome == EScrubOutcome::Incomplete ||
         m_scrub.outcome == EScrubOutcome::Failed;
}

std::string CWipeFreeSpaceRun::HistoryText() const {
  // Only a run that wiped the free space says it did.
  const bool wiped = EraseResultSucceeded(Mode(), Result()) || Result() == ERASE_FREESPACE_SCRUB_SKIPPED_BUSY;
  const std::string text = (wiped ? "Wiped" : "Wipe") + std::string(" free space of partition ") +
                           VolumeHistoryName(m_letter);
  switch (Result()) {
    case ERASE_FREESPACE_SCRUB_SKIPPED_BUSY:
      return text + "; traces of deleted files not scrubbed: the partition was in use";
    case ERASE_FREESPACE_NAMES_NOT_SCRUBBED:
      return text + "; names of deleted files not scrubbed on this file system";
    default:
      return text;
  }
}

std::vector<EraseItem> CWipeFreeSpaceRun::HistoryRows() const {
  EraseItem row;
  row.path = HistoryText();
  // The free space of a file system without a scrub was wiped whole: its
  // row is a success, its text says what was not done.
  row.result = Refused()                                ? ERASE_ROW_REFUSED
               : EraseResultSucceeded(Mode(), Result()) ? ERASE_COMPLETED
                                                        : Result();
  if (row.result != ERASE_COMPLETED && Result() != EraseCancelledResult(Mode())) row.reason = Message();
  return {row};
}

std::string CWipeFreeSpaceRun::LogName() const {
  return std::string("WipeUnusedspace on partition ") + m_letter;
}

int CWipeFreeSpaceRun::Execute() {
  const int result = Wipe();
  LogInfo("WipeUnusedspace on partition %c: %s", m_letter, ScrubOutcomeText(m_scrub.outcome));
  return result;
}

int CWipeFreeSpaceRun::Wipe() {
  m_scrub = ScrubReport();
  m_freeBytes = 0;
  m_freeKnown = true;
  m_fillResult = -1;
  m_passBytes.clear();
  m_shortfalls.clear();
  m_unitBytes = 512;
  m_mountPoint.clear();
  m_folder.clear();
  // What killed or crashed runs left behind goes before anything else.
  filler::CleanUpAfterEarlierRuns();
  platform::LetteredVolume volume;
  if (!platform::GetLetteredVolume(m_letter, &volume))
    return Refuse(ERASE_FREESPACE_OPEN_FAILED, "no volume has the letter");
  // No other wipe of the volume runs while this one does, from its scrub to
  // its last filler byte (the scrub's lock alone ends with the scrub).
  // Claimed before the identity is checked: a volume another wipe is
  // writing has changed, and the running wipe is what the refusal names.
  int refused = 0;
  if (m_expectKnown && !ClaimVolume(m_expect, "the free-space wipe of " + VolumeHistoryName(m_letter),
                                    ERASE_FREESPACE_ACCESS_DENIED, ERASE_FREESPACE_OPEN_FAILED, &refused))
    return refused;
  if (!TargetIsChosen(&refused)) return refused;
  LogInfo("Wipe Unusedspace on partiton %c, fs=%d", m_letter, static_cast<int>(m_type));
  // A read-only volume (mount or device) is neither scrubbed nor filled.
  const std::string readOnly = platform::ReadOnlyUseOfVolume(volume);
  if (!readOnly.empty()) return Refuse(ERASE_FREESPACE_ACCESS_DENIED, "the volume is read-only: " + readOnly);
  // A volume no mount can open has no free space to fill (the page refuses it too).
  const std::string unmountable = wipecheck::WhyFreeSpaceCannotBeWiped(volume);
  if (!unmountable.empty()) return Refuse(ERASE_FREESPACE_OPEN_FAILED, unmountable);
  // Mounted through another road (a second loop over the disk or its
  // image), the volume is neither scrubbed nor mounted a second time.
  if (!TargetIsFree(&refused)) return refused;
  IFreeSpaceObserver* observer = Observer();
  if (observer) observer->Started();
  if (!IsCancelled()) {
    ScrubOptions options;
    options.multiExtent = m_multiExtent;
    options.expect = &m_expect;
    options.cancel = &CancelFlag();
    m_scrub = ScrubDeletedRecords(m_letter, m_type, options);
    if (m_scrub.outcome == EScrubOutcome::RefusedReadOnly)
      return Refuse(ERASE_FREESPACE_ACCESS_DENIED, "the volume is read-only");
    if (m_scrub.winError == platform::kWinMediaChanged)
      return Refuse(ERASE_FREESPACE_VOLUME_CHANGED, "the volume changed since it was chosen",
                  "another volume is there now (found by the scrub's lock)");
    if (!ScrubComplete(m_scrub)) LogError("WipeUnusedspace failed. (%s)", ScrubOutcomeText(m_scrub.outcome));
  }
  if (observer) observer->Started();
  if (IsCancelled()) return Fail(ERASE_FREESPACE_CANCELLED, "cancelled");

  // A mount writes to the volume too: once more before it.
  if (!TargetIsChosen(&refused) || !TargetIsFree(&refused)) return refused;
  platform::OnDemandMount mount;
  int error = 0;
  if (!mount.Mount(m_letter, &error))
    return Fail(ERASE_FREESPACE_OPEN_FAILED, std::string("the volume cannot be mounted: ") + strerror(error));
  m_mountPoint = mount.MountPoint();
  // The mount must be the volume's, not the folder beneath a mount that
  // failed to come back.
  if (!platform::IsPathOnVolume(m_letter, m_mountPoint))
    return Fail(ERASE_FREESPACE_OPEN_FAILED, m_mountPoint + " is not on the volume");
  // Filler that an earlier run left on the volume goes before the free
  // space is measured. (The volume is first mounted here: a FUSE mount
  // before the scrub would change the volume the scrub checks.)
  for (const auto& line : filler::RemoveLeftovers(m_mountPoint))
    LogInfo("WipeUnusedspace on partition %c: %s", m_letter, line.c_str());
  m_volume = volume;
  platform::MountSpace space;
  std::string measured;
  if (!platform::MeasureFreeSpace(m_mountPoint, volume, false, &space, &measured))
    return Fail(ERASE_FREESPACE_OPEN_FAILED, "the free space of " + m_mountPoint + " is unknown");
  m_freeBytes = space.fillableBytes;
  m_freeKnown = space.known;
  m_unitBytes = std::max<uint64_t>(space.blockBytes, kLastPieceBytes);
  if (space.readOnly) return Refusal(ERASE_FREESPACE_ACCESS_DENIED, "the volume is mounted read-only");
  if (!m_freeKnown) {
    // Nothing says: the volume's size bounds each pass, and a full volume
    // cannot be told from a failing one.
    m_freeBytes = volume.sectorCount * static_cast<uint64_t>(volume.diskSectorSize);
    LogInfo("WipeUnusedspace: the free space of %s is not known (%s); each pass is bounded by the volume size",
            m_mountPoint.c_str(), measured.c_str());
  } else if (!measured.empty()) {
    LogInfo("WipeUnusedspace: %" PRIu64 " bytes free on %s, %s", m_freeBytes, m_mountPoint.c_str(), measured.c_str());
  }
  if (m_freeBytes == 0) return Fail(ERASE_FREESPACE_NONE_FOUND, "the volume has no free space");
  m_checkpointBytes = std::clamp<uint64_t>(m_freeBytes / 64, kChunkBytes, kCheckpointBytes);
  // The last look before the first filler byte.
  if (!TargetIsChosen(&refused) || !TargetIsFree(&refused)) return refused;

  // The run's own folder, with a name no one else uses.
  std::string pattern = filler::FolderTemplate(m_mountPoint);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    const int e = errno;
    const std::string why = std::string("the filler folder cannot be created: ") + strerror(e);
    // A read-only volume, or a folder attribute that refuses new entries
    // (immutable), is access denied; a FUSE driver answers EPERM or EACCES
    // for a write that failed, as any other error says: then none of the
    // free space was reached.
    if (e == EROFS || ((e == EACCES || e == EPERM) && !MountIsFuse()))
      return Fail(ERASE_FREESPACE_ACCESS_DENIED, why);
    if (VolumeFull(e, 0)) return Fail(ERASE_FREESPACE_NONE_FOUND, why);
    m_passBytes.push_back(0);
    m_shortfalls.emplace_back();
    Shortfall& nothing = m_shortfalls.back();
    nothing.failures = 1;
    nothing.firstError = e;
    nothing.leftBytes = m_freeBytes;
    nothing.gaveUp = true;
    return Fail(ERASE_FREESPACE_WRITE_FAILED, ShortfallText());
  }
  m_folder = name.data();
  platform::RecordOwnFolder(m_folder);
  int result = ERASE_COMPLETED;
  bool fillerStays = false;
  if (!platform::IsPathOnVolume(m_letter, m_folder)) {
    result = Fail(ERASE_FREESPACE_OPEN_FAILED, m_folder + " is not on the volume");
  } else if (!AvoidCompression(m_folder)) {
    result = Fail(ERASE_FREESPACE_WRITE_FAILED, m_folder + " stays compressed");
  } else {
    m_buffer.assign(kChunkBytes, static_cast<char>(0xFF));
    LogInfo("WipeUnusedspace erase times = %d.", Passes());
    // The free clusters the file system keeps from every writer are filled too.
    platform::ReservedClustersRelease reserved(m_mountPoint);
    // Opened before the first filler byte: every write that fails to reach
    // the volume from here on is told at a flush.
    m_watch = std::make_unique<platform::VolumeWriteWatch>(volume);
    for (int pass = 0; pass < Passes() && result == ERASE_COMPLETED; ++pass) {
      result = FillPass(pass);
      // The filler reaches the disk before it goes (never a forced unmount).
      if (!platform::SyncVolume(m_mountPoint, volume) && result == ERASE_COMPLETED)
        result = ERASE_FREESPACE_WRITE_FAILED;
      // Removed at the end of every pass, cancel and failure included.
      if (!RemoveFiller()) {
        fillerStays = true;
        if (result == ERASE_COMPLETED) result = ERASE_FREESPACE_WRITE_FAILED;
      }
      if (!platform::SyncVolume(m_mountPoint, volume) && result == ERASE_COMPLETED)
        result = ERASE_FREESPACE_WRITE_FAILED;
    }
    m_watch.reset();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    // Free space the fill could not reach fails the run, however far each
    // pass went (a cancel says only that).
    if (WorstShortfall() && result != ERASE_FREESPACE_CANCELLED)
      result = Fail(ERASE_FREESPACE_WRITE_FAILED, ShortfallText());
  }
  if (rmdir(m_folder.c_str()) == 0 || errno == ENOENT) {
    platform::ForgetOwnFolder(m_folder);
  } else {
    LogError("WipeUnusedspace: %s stays (%s)", m_folder.c_str(), strerror(errno));
    fillerStays = true;
  }
  platform::SyncVolume(m_mountPoint, volume);
  if (!mount.Unmount()) LogError("WipeUnusedspace: %s could not be unmounted", m_mountPoint.c_str());
  m_fillResult = result;
  const int ended = Conclude(result);
  if (!fillerStays) return ended;
  // Whatever else the run says, it says where its filler stays.
  const std::string stays = "the filler stays on the volume, in its folder " +
                            m_folder.substr(m_folder.rfind('/') + 1) + " (the next free-space wipe removes it)";
  return Fail(EraseResultSucceeded(Mode(), ended) ? ERASE_FREESPACE_WRITE_FAILED : ended,
              Message().empty() ? stays : Message() + "; " + stays);
}

int CWipeFreeSpaceRun::Conclude(int result) {
  if (result == ERASE_COMPLETED && m_scrub.outcome == EScrubOutcome::SkippedBusy && m_scrub.remounted)
    return Fail(ERASE_FREESPACE_SCRUB_SKIPPED_BUSY, ScrubOutcomeText(m_scrub.outcome));
  if (result == ERASE_COMPLETED && !ScrubComplete(m_scrub))
    return Fail(ERASE_FREESPACE_WRITE_FAILED, ScrubOutcomeText(m_scrub.outcome));
  if (result == ERASE_COMPLETED && m_scrub.outcome == EScrubOutcome::NotApplicable) {
    LogInfo("WipeUnusedspace on partition %c: the names of deleted files are not scrubbed on this file system",
            m_letter);
    return ERASE_FREESPACE_NAMES_NOT_SCRUBBED;
  }
  if (result == ERASE_FREESPACE_CANCELLED) return Fail(result, "cancelled");
  if (result != ERASE_COMPLETED && Message().empty()) return Fail(result, "the filler could not be written or removed");
  return result;
}

int CWipeFreeSpaceRun::FillPass(int pass) {
  m_passBytes.push_back(0);
  m_shortfalls.emplace_back();
  uint64_t& written = m_passBytes.back();
  Shortfall& shortfall = m_shortfalls.back();
  Report(pass, 0);
  // A file system that meets a part of itself it cannot read (ext4: a block
  // bitmap) stops counting that part's free space as free, and says it is
  // full before the fill reached it: its own count of errors tells.
  uint64_t errorsBefore = 0;
  const bool errorsCounted = platform::FileSystemErrorCount(m_mountPoint, &errorsBefore);
  std::string subfolder;
  int folderIndex = 0, filesInFolder = 0;
  bool full = false;
  for (int index = 0; written < m_freeBytes; ++index) {
    if (IsCancelled()) return ERASE_FREESPACE_CANCELLED;
    if (shortfall.failures >= kMaxFailures) {
      LogError("WipeUnusedspace: pass %d gives up after %d failures", pass + 1, shortfall.failures);
      shortfall.gaveUp = true;
      break;
    }
    if (subfolder.empty() || filesInFolder == m_filesPerFolder) {
      const std::string next = m_folder + filler::SubfolderName(folderIndex++);
      filesInFolder = 0;
      if (mkdir(next.c_str(), 0700) != 0) {
        const int e = errno;
        if (VolumeFull(e, written)) {
          full = true;  // not even a folder entry fits
          break;
        }
        NoteFailure(&shortfall, e, m_unitBytes, "mkdir " + next);
        // A driver may leave the entry of a folder it could not make: it
        // goes with the rest (the name is ours, in the run's own folder).
        m_createdFolders.push_back(next);
        subfolder.clear();
        if (!VolumeTakesWrites(e)) {
          shortfall.gaveUp = true;
          break;
        }
        continue;
      }
      subfolder = next;
      m_createdFolders.push_back(subfolder);
    }
    ++filesInFolder;
    const std::string path = subfolder + filler::FileName(index);
    const uint64_t limit = std::min<uint64_t>(m_fileBytes, m_freeBytes - written);
    FillerFile file;
    WriteFillerFile(pass, path, limit, &file);
    written += file.accepted;
    if (file.writeError == ECANCELED) return ERASE_FREESPACE_CANCELLED;
    if (file.compressed) {
      NoteFailure(&shortfall, EIO, limit, path + " stays compressed");
      shortfall.gaveUp = true;
      break;
    }
    // What a failed flush lost (the pages found that took no writes) is
    // lost whether or not the volume is full now; a flush whose every
    // piece was written again lost nothing.
    const uint64_t unflushed = file.lost + (file.accepted - file.confirmed);
    if (file.flushError && unflushed > 0)
      NoteFailure(&shortfall, file.flushError, unflushed, "flush of " + path);
    else if (file.flushError)
      LogInfo("WipeUnusedspace: a flush of %s failed (%s); each piece of it was written again", path.c_str(),
              strerror(file.flushError));
    const int e = file.writeError;
    if (e == 0) {
      if (file.flushError && !VolumeTakesWrites(file.flushError)) {
        shortfall.gaveUp = true;
        break;
      }
      continue;
    }
    if (VolumeFull(e, written)) {
      full = true;
      break;
    }
    // The file system's largest file: the next file goes on (a file that
    // took nothing at all is no such limit).
    if (e == EFBIG && file.accepted > 0) continue;
    // A write, or the file itself, that failed on a volume with free space
    // left: what the file system gave the file past what it took stays as
    // it was (a cluster at least); the next file goes on, in a new folder
    // when the file could not be made.
    const uint64_t lost = file.allocated > file.accepted ? file.allocated - file.accepted : 0;
    NoteFailure(&shortfall, e, std::max(lost, m_unitBytes), (file.opened ? "write to " : "open of ") + path);
    if (!file.opened) subfolder.clear();
    if (!VolumeTakesWrites(e)) {
      shortfall.gaveUp = true;
      break;
    }
  }
  if (shortfall.failures > 0) {
    // The free space this pass left: the part of the volume it never
    // reached. A pass that ended full left none.
    platform::MountSpace space;
    std::string how;
    if (full) {
      shortfall.leftBytes = 0;
    } else if (platform::IsPathOnVolume(m_letter, m_mountPoint) &&
               platform::MeasureFreeSpace(m_mountPoint, m_volume, false, &space, &how) && space.known) {
      shortfall.leftBytes = space.fillableBytes;
    } else {
      shortfall.leftKnown = false;
      LogError("WipeUnusedspace: the free space left after pass %d is not known (%s)", pass + 1, how.c_str());
    }
  }
  uint64_t errorsAfter = 0;
  if (errorsCounted && platform::FileSystemErrorCount(m_mountPoint, &errorsAfter) && errorsAfter > errorsBefore) {
    shortfall.fsErrors = errorsAfter - errorsBefore;
    if (shortfall.failures == 0) shortfall.firstError = EIO;
    // The free space measured at the start that the pass did not write,
    // beyond what it found left, is what the file system stopped counting.
    const uint64_t unwritten = m_freeBytes > written ? m_freeBytes - written : 0;
    if (unwritten > shortfall.leftBytes + shortfall.lostBytes) shortfall.lostBytes = unwritten - shortfall.leftBytes;
    LogError("WipeUnusedspace: the file system of %s recorded %" PRIu64 " errors while pass %d filled it",
             m_mountPoint.c_str(), shortfall.fsErrors, pass + 1);
  }
  Report(pass, written);
  LogInfo("WipeUnusedspace: pass %d wrote %" PRIu64 " of %" PRIu64 " free bytes", pass + 1, written, m_freeBytes);
  if (shortfall.failures > 0)
    LogError("WipeUnusedspace: pass %d: %d failures, %" PRIu64 " bytes lost to them, %" PRIu64 " bytes left free%s",
             pass + 1, shortfall.failures, shortfall.lostBytes, shortfall.leftBytes,
             shortfall.leftKnown ? "" : " or more");
  if (IsCancelled()) return ERASE_FREESPACE_CANCELLED;
  return shortfall.gaveUp ? ERASE_FREESPACE_WRITE_FAILED : ERASE_COMPLETED;
}

void CWipeFreeSpaceRun::NoteFailure(Shortfall* shortfall, int error, uint64_t lostBytes, const std::string& what) {
  if (shortfall->failures++ == 0) shortfall->firstError = error;
  shortfall->lostBytes += lostBytes;
  LogError("WipeUnusedspace: %s failed (%s); the volume is not full, the fill goes on", what.c_str(),
           strerror(error));
}

void CWipeFreeSpaceRun::WriteFillerFile(int pass, const std::string& path, uint64_t limit, FillerFile* file) {
  *file = FillerFile();
  // Noted before the open: a driver may leave the entry of a file it
  // could not make, and the name is ours, in the run's own folder.
  m_createdFiles.push_back(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    file->writeError = errno;
    if (errno == EEXIST) m_createdFiles.pop_back();  // not made by this run
    return;
  }
  file->opened = true;
  size_t chunk = kChunkBytes;
  if (!AvoidCompression(fd)) {
    LogError("WipeUnusedspace: %s stays compressed", path.c_str());
    file->compressed = true;
  }
  while (!file->compressed && file->accepted < limit) {
    if (IsCancelled()) {
      file->writeError = ECANCELED;
      break;
    }
    const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk, limit - file->accepted));
    const ssize_t r = m_writer(pass, fd, m_buffer.data(), length);
    if (r > 0) {
      // Its way to the disk starts now, so that the flush at the next
      // checkpoint waits for little more than the last chunk.
      sync_file_range(fd, static_cast<off_t>(file->accepted), r, SYNC_FILE_RANGE_WRITE);
      const uint64_t before = m_passBytes.back() + file->accepted;
      file->accepted += static_cast<uint64_t>(r);
      if ((before + static_cast<uint64_t>(r)) / kReportStep != before / kReportStep)
        Report(pass, before + static_cast<uint64_t>(r));
      // Written down every so often: a write that does not reach the
      // volume then costs only what was taken since.
      if (file->accepted - file->confirmed >= m_checkpointBytes) {
        if (!FlushFiller(fd, &file->flushError)) {
          ConfirmPieces(pass, fd, file);
          break;
        }
        file->confirmed = file->accepted;
      }
      continue;
    }
    const int e = r < 0 ? errno : ENOSPC;
    if (e == EINTR) continue;
    if (!EndsWrites(e) && chunk > kLastPieceBytes) {
      // The last free space (or the space before a sector that takes no
      // writes): writes of half the size each time, through the cluster
      // size (a power of two) down to one sector, until not even that
      // fits: the last free cluster is written too.
      chunk = std::max<size_t>(chunk / 2, kLastPieceBytes);
      continue;
    }
    file->writeError = e;
    struct stat st;
    if (fstat(fd, &st) == 0) file->allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    break;
  }
  if (file->writeError != ECANCELED && !file->flushError) {
    if (FlushFiller(fd, &file->flushError))
      file->confirmed = file->accepted;
    else
      ConfirmPieces(pass, fd, file);
  }
  if (close(fd) != 0 && errno != EINTR && !file->flushError) {
    file->flushError = errno;
    file->lost = file->confirmed = file->accepted;
  }
}

void CWipeFreeSpaceRun::ConfirmPieces(int pass, int fd, FillerFile* file) {
  // Ranges of the file still to be written again, halved before each try
  // (a failed flush says only that some of its range did not reach the
  // volume); the bytes between the pieces, written down by the failed
  // flush or a later one, are confirmed by the flush of a piece after them.
  std::vector<std::pair<uint64_t, uint64_t>> ranges{{file->confirmed, file->accepted}};
  int flushes = 0;
  bool stop = false;
  while (!ranges.empty()) {
    const auto [from, to] = ranges.back();
    ranges.pop_back();
    if (stop || to - from <= kFlushPieceBytes) {
      file->lost += to - from;
      continue;
    }
    const uint64_t middle = from + ((to - from) / 2 + kFlushPieceBytes - 1) / kFlushPieceBytes * kFlushPieceBytes;
    const std::pair<uint64_t, uint64_t> halves[] = {{from, middle}, {middle, to}};
    std::vector<std::pair<uint64_t, uint64_t>> failed;
    for (const auto& [start, end] : halves) {
      if (start >= end) continue;
      if (stop || IsCancelled() || flushes >= kMaxPieceFlushes) {
        stop = true;
        failed.push_back({start, end});
        continue;
      }
      bool written = lseek(fd, static_cast<off_t>(start), SEEK_SET) == static_cast<off_t>(start);
      for (uint64_t at = start; written && at < end;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(m_buffer.size(), end - at));
        const ssize_t r = m_writer(pass, fd, m_buffer.data(), length);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          if (r < 0 && EndsWrites(errno)) stop = true;
          written = false;
          break;
        }
        at += static_cast<uint64_t>(r);
      }
      int error = 0;
      ++flushes;
      if (!FlushFiller(fd, &error) || !written) {
        if (error != 0 && EndsWrites(error)) stop = true;
        failed.push_back({start, end});
      }
    }
    // The first half's pieces are taken first.
    for (auto it = failed.rbegin(); it != failed.rend(); ++it) ranges.push_back(*it);
  }
  file->confirmed = file->accepted;
  lseek(fd, static_cast<off_t>(file->accepted), SEEK_SET);
  LogInfo("WipeUnusedspace: %" PRIu64 " bytes of the filler did not reach the volume, found in %d flushes", file->lost,
          flushes);
}

bool CWipeFreeSpaceRun::FlushFiller(int fd, int* error) {
  bool ok = true;
  if (fsync(fd) != 0 && errno != EINVAL && errno != ENOSYS) {
    *error = errno;
    ok = false;
  }
  // The nodes are flushed whatever the file's fsync said: a failure they
  // tell belongs to this file, not to the next.
  int nodeError = 0;
  if (m_watch && !m_watch->Flush(&nodeError) && ok) {
    *error = nodeError;
    ok = false;
  }
  return ok;
}

bool CWipeFreeSpaceRun::VolumeFull(int error, uint64_t passWritten) const {
  if (passWritten >= m_freeBytes) return true;
  // A mount that went away says nothing of the volume.
  if (!platform::IsPathOnVolume(m_letter, m_mountPoint)) return false;
  platform::MountSpace space;
  std::string how;
  if (!platform::MeasureFreeSpace(m_mountPoint, m_volume, true, &space, &how) || !space.known) {
    LogError("WipeUnusedspace: %s after %s, and the free space of %s cannot be measured (%s): not taken as full",
             strerror(error), m_mountPoint.c_str(), m_mountPoint.c_str(), how.c_str());
    return false;
  }
  if (space.fillableBytes < space.blockBytes) return true;
  // The kernel says the file system is full, and what it still counts free
  // is the few blocks it keeps for its own structures (XFS keeps some in
  // each allocation group): no writer reaches them.
  if (error == ENOSPC && space.fillableBytes <= space.totalBytes / 1000) {
    LogInfo("WipeUnusedspace: %s is full; %" PRIu64 " bytes its file system keeps for itself stay as they were",
            m_mountPoint.c_str(), space.fillableBytes);
    return true;
  }
  return false;
}

bool CWipeFreeSpaceRun::MountIsFuse() const {
  const std::vector<platform::MountEntry> table = platform::ReadMountTable();
  const platform::MountEntry* mount = platform::MountHoldingPath(table, m_mountPoint);
  return mount && mount->IsFuse();
}

bool CWipeFreeSpaceRun::VolumeTakesWrites(int error) const {
  return !EndsWrites(error) && platform::IsPathOnVolume(m_letter, m_mountPoint);
}

const CWipeFreeSpaceRun::Shortfall* CWipeFreeSpaceRun::WorstShortfall() const {
  const Shortfall* worst = nullptr;
  for (const Shortfall& s : m_shortfalls) {
    if (s.failures == 0 && s.fsErrors == 0 && !s.gaveUp) continue;
    if (!worst || (!s.leftKnown && worst->leftKnown) ||
        (s.leftKnown == worst->leftKnown && s.Unreached() > worst->Unreached()))
      worst = &s;
  }
  return worst;
}

uint64_t CWipeFreeSpaceRun::UnreachedBytes() const {
  const Shortfall* worst = WorstShortfall();
  return worst ? std::min(worst->Unreached(), m_freeBytes) : 0;
}

bool CWipeFreeSpaceRun::UnreachedKnown() const {
  const Shortfall* worst = WorstShortfall();
  return !worst || worst->leftKnown;
}

int CWipeFreeSpaceRun::FailedWrites() const {
  const Shortfall* worst = WorstShortfall();
  return worst ? worst->failures : 0;
}

std::string CWipeFreeSpaceRun::ShortfallText() const {
  const Shortfall* worst = WorstShortfall();
  if (!worst) return std::string();
  const size_t pass = static_cast<size_t>(worst - m_shortfalls.data());
  const uint64_t unreached = UnreachedBytes();
  std::string text = (worst->leftKnown ? "up to " : "") + std::to_string(unreached) +
                     (worst->leftKnown ? "" : " or more") + " of the " +
                     std::to_string(m_freeBytes) + " bytes of free space";
  if (m_freeBytes > 0) {
    const uint64_t percent = unreached * 100 / m_freeBytes;
    text += percent == 0 ? " (under 1%)" : " (" + std::to_string(percent) + "%)";
  }
  text += " could not be overwritten";
  if (m_shortfalls.size() > 1)
    text += " in pass " + std::to_string(pass + 1) + " of " + std::to_string(m_shortfalls.size());
  if (worst->failures > 0)
    text += ": " + std::to_string(worst->failures) + (worst->failures == 1 ? " write" : " writes") +
            " to the volume failed (" + strerror(worst->firstError) + ") while it was not full";
  if (worst->fsErrors > 0)
    text += std::string(worst->failures > 0 ? "; " : ": ") + "the file system recorded " +
            std::to_string(worst->fsErrors) + (worst->fsErrors == 1 ? " error" : " errors") + " while it was filled";
  if (worst->gaveUp) text += "; the fill stopped there";
  if (!worst->leftKnown) text += "; the free space it left could not be measured";
  return text;
}

bool CWipeFreeSpaceRun::RemoveFiller() {
  bool ok = true;
  bool missing = false;  // some were not found
  for (auto it = m_createdFiles.rbegin(); it != m_createdFiles.rend(); ++it)
    if (unlink(it->c_str()) != 0) {
      if (errno == ENOENT) {
        missing = true;
        continue;
      }
      LogError("WipeUnusedspace: %s stays (%s)", it->c_str(), strerror(errno));
      ok = false;
    }
  for (auto it = m_createdFolders.rbegin(); it != m_createdFolders.rend(); ++it)
    if (rmdir(it->c_str()) != 0) {
      if (errno == ENOENT) {
        missing = true;
        continue;
      }
      LogError("WipeUnusedspace: %s stays (%s)", it->c_str(), strerror(errno));
      ok = false;
    }
  // A file not found is gone only while the volume is still mounted where
  // the run put it: beneath a vanished mount the filler is still on the
  // volume.
  if (missing && !platform::IsPathOnVolume(m_letter, m_mountPoint)) {
    LogError("WipeUnusedspace: %s is no longer the volume's mount; the filler may still be on it",
             m_mountPoint.c_str());
    ok = false;
  }
  m_createdFiles.clear();
  m_createdFolders.clear();
  return ok;
}

void CWipeFreeSpaceRun::Report(int pass, uint64_t written) {
  if (IFreeSpaceObserver* observer = Observer()) observer->Progress(pass, written, m_freeBytes);
}
