// The free-space wipe run, without any window. For FAT16, FAT32 and NTFS it
// first scrubs the records of deleted files (ScrubDeletedRecords: lock,
// quick search, release, mount again); then it mounts the volume when it is
// not mounted (at /run/vantorel/X, with the type its superblock names,
// unmounted again afterwards), and once per pass fills the free space with
// files of 0xFF bytes in a folder it creates with a fresh name, writes them
// out (syncfs) and removes them. Any file system a mount opens is filled
// (ext2, ext3, ext4, XFS...; the clusters ext4 keeps back are released for
// the fill); a volume no mount can open is refused with the reason
// (wipecheck::WhyFreeSpaceCannotBeWiped), as the page refuses it.
//
// Safety: the filler goes only into the run's own folder, which must lie on
// the target volume (not on the file system beneath a missing mount); only
// files and folders the run created are removed, on every exit path; each
// pass writes at most the free space measured; the bytes are written
// directly from one buffer (no copies the file system could share), with
// compression switched off where the file system allows. A skipped or
// failed scrub is not reported as full success.
//
// A pass is complete only when the volume is full, and it is full only
// when its file system says so: the free space it counts (statvfs, or for
// a mount that counts nothing, such as fusefat, the clusters the volume's
// FAT marks free, read from the volume itself) is below one cluster. Any
// other failed write, file or folder (a sector that takes no writes, EIO,
// a FUSE driver's EPERM), and any flush that finds a write did not reach
// the volume, is gone around: the pass goes on in new files, up to
// kMaxFailures of them. A run with such failures ends with
// ERASE_FREESPACE_WRITE_FAILED, and its reason says how much of the free
// space it could not overwrite (UnreachedBytes). The volume must be the one
// the user chose (VolumeIdentity.h), checked before the scrub, by the
// scrub's lock, before the volume is mounted and before the first filler
// byte; anything else is refused with ERASE_FREESPACE_VOLUME_CHANGED. A
// volume in use through another road than its own nodes is refused with
// ERASE_FREESPACE_ACCESS_DENIED at the same points: nothing is scrubbed,
// mounted or filled.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "erasure/runs/CEraseRun.h"
#include "storage/FileSystemTypes.h"
#include "erasure/runs/IFreeSpaceObserver.h"
#include "erasure/runs/ScrubDeletedRecords.h"
#include "platform/VolumeLock.h"
#include "platform/VolumeState.h"

class CWipeFreeSpaceRun : public CEraseRun {
 public:
  // Writes a filler chunk: returns what write(2) returns. `pass` is 0-based.
  using FillerWriter = std::function<ssize_t(int pass, int fd, const void* buffer, size_t length)>;

  // Bytes per filler write; the default size of a filler file and number
  // of files per subfolder (FAT allows a limited number of entries in a
  // folder, and a FAT file stays below 4 GiB).
  static constexpr size_t kChunkBytes = 2u << 20;
  static constexpr uint64_t kFileBytes = 1ull << 30;
  static constexpr int kFilesPerFolder = 200;
  // Writes, files and folders that may fail in one pass (the volume not
  // full) before the pass gives up.
  static constexpr int kMaxFailures = 64;
  // The filler is flushed after every 1/64 of the free space written to a
  // file (at least a chunk, at most kCheckpointBytes), so that a write that
  // did not reach the volume costs at most that much.
  static constexpr uint64_t kCheckpointBytes = 64ull << 20;
  // The smallest piece a failed flush is split into (a page: what the
  // kernel writes back as one), and the flushes one split may spend.
  static constexpr uint64_t kFlushPieceBytes = 4096;
  static constexpr int kMaxPieceFlushes = 1024;

  CWipeFreeSpaceRun();
  ~CWipeFreeSpaceRun() override;  // waits for a started run
  CWipeFreeSpaceRun(const CWipeFreeSpaceRun&) = delete;
  CWipeFreeSpaceRun& operator=(const CWipeFreeSpaceRun&) = delete;

  // The volume: its letter and the file system our analysers found. The
  // identity the run expects is taken from the letter's volume now, unless
  // ExpectIdentity gives the one taken when the user chose the volume.
  void SetVolume(char letter, EFileSystemType type);
  // A volume of several extents is filled but never scrubbed.
  void SetMultiExtent(bool multiExtent) { m_multiExtent = multiExtent; }
  // The identity of the volume as the user chose it.
  void ExpectIdentity(const platform::VolumeExpectation& expect);
  // May be null. Not owned.
  void SetObserver(IFreeSpaceObserver* observer) { SetRunObserver(observer); }
  // Replaces write(2) for the filler (tests count and fail writes here).
  void SetFillerWriter(FillerWriter writer) { m_writer = std::move(writer); }
  // Smaller files and folders (tests of the spreading over subfolders).
  void SetFillerLayout(uint64_t fileBytes, int filesPerFolder);

  // A cancel (CEraseRun::Cancel) stops the run at its next filler write;
  // it removes its filler and reports ERASE_FREESPACE_CANCELLED.

  // After the run (CEraseRun::Result, in free-space mode): the scrub's
  // report, the free bytes measured, the filler bytes written per pass, and
  // the mount point and filler folder used.
  const ScrubReport& Scrub() const { return m_scrub; }
  // The outcome of the passes alone (-1 when the filling never began).
  int FillResult() const { return m_fillResult; }
  uint64_t FreeBytes() const { return m_freeBytes; }
  // False when neither the file system nor its allocation record told the
  // free space: the volume's size stood in for it as the bound of each pass.
  bool FreeKnown() const { return m_freeKnown; }
  // The bytes of the free space measured at the start that the pass which
  // reached least could not overwrite: what its failed writes and flushes
  // may have left as it was, and the free space left when it ended short
  // of a full volume (at most the free space measured). 0 for a complete
  // fill. UnreachedKnown is false when the free space left could not be
  // measured: the figure is then a lower bound.
  uint64_t UnreachedBytes() const;
  bool UnreachedKnown() const;
  // Writes, files, folders and flushes that failed in that pass.
  int FailedWrites() const;
  const std::vector<uint64_t>& PassBytes() const { return m_passBytes; }
  const std::string& MountPoint() const { return m_mountPoint; }
  const std::string& FillerFolder() const { return m_folder; }
  // The history row's text: "Wiped free space of partition X" for a run
  // that wiped it (with what it left undone after a semicolon), "Wipe free
  // space of partition X" for one that did not.
  std::string HistoryText() const;

 protected:
  int Execute() override;
  std::vector<EraseItem> HistoryRows() const override;
  std::string LogName() const override;

 private:
  int Wipe();
  // Whether the letter still leads to the volume chosen; otherwise the
  // run's result (the disk gone, or another volume there).
  bool TargetIsChosen(int* result);
  // Whether no road but the volume's own nodes has it in use (VolumeRoads.h:
  // a second loop over its disk or image mounted, say); otherwise the run's
  // result. Its scrub would write under that mount, and its mount would be
  // the volume's second.
  bool TargetIsFree(int* result);
  // A refusal (CEraseRun::Refuse) while nothing was written to the volume;
  // once the scrub wrote to it, a plain failure.
  int Refusal(int result, const std::string& why);
  int Refusal(int result, const std::string& said, const std::string& why);
  bool ScrubWrote() const;
  // What one filler file came to.
  struct FillerFile {
    bool opened = false;
    bool compressed = false;  // the file system compresses it: nothing was written
    uint64_t accepted = 0;    // bytes its writes took
    uint64_t confirmed = 0;   // of them, bytes a flush wrote down without a failure
    uint64_t lost = 0;        // of them, bytes that did not reach the volume, written again or not
    uint64_t allocated = 0;   // bytes the file system gave it, when a write failed
    int writeError = 0;       // the open or write that failed (0: none)
    int flushError = 0;       // a flush that failed: what was taken since the last one may be lost
  };
  // What one pass could not do.
  struct Shortfall {
    int failures = 0;        // failed writes, files, folders and flushes (the volume not full)
    uint64_t fsErrors = 0;   // errors the file system recorded while the pass filled it
    int firstError = 0;      // the errno of the first
    uint64_t lostBytes = 0;  // bytes of the free space those failures may have left as they were
    uint64_t leftBytes = 0;  // free space left at the end of the pass
    bool leftKnown = true;
    bool gaveUp = false;     // kMaxFailures reached, or the volume stopped taking writes
    uint64_t Unreached() const { return lostBytes + leftBytes; }
  };
  // The run's result from the fill's `result` and the scrub's outcome.
  int Conclude(int result);
  int FillPass(int pass);
  void WriteFillerFile(int pass, const std::string& path, uint64_t limit, FillerFile* file);
  // fsync of the file and of the nodes the mount writes through; false,
  // with the errno in *error, when a write did not reach the volume.
  bool FlushFiller(int fd, int* error);
  // After a failed flush of the file's bytes past file->confirmed: writes
  // them again in halves, each flushed, and halves again those that fail,
  // down to one page (kFlushPieceBytes), so that only the pages that do
  // not take the write stay as they were; they are counted in file->lost,
  // and the rest is confirmed. At most kMaxPieceFlushes flushes: what is
  // still unresolved then counts as lost.
  void ConfirmPieces(int pass, int fd, FillerFile* file);
  // Whether the volume is full after `error` from an open, a mkdir or a
  // write: the pass wrote the free space measured, or the file system
  // counts less than one cluster free (MeasureFreeSpace). A volume whose
  // free space cannot be measured is not full.
  bool VolumeFull(int error, uint64_t passWritten) const;
  // Whether the volume can still take writes after `error`: its mount is
  // still there, its FUSE driver answers, it is not read-only now.
  bool VolumeTakesWrites(int error) const;
  // Whether the volume's mount is a FUSE driver's.
  bool MountIsFuse() const;
  void NoteFailure(Shortfall* shortfall, int error, uint64_t lostBytes, const std::string& what);
  // The pass that reached least, or null when every pass was complete.
  const Shortfall* WorstShortfall() const;
  // The run's reason for a fill that fell short.
  std::string ShortfallText() const;
  bool RemoveFiller();
  void Report(int pass, uint64_t written);
  IFreeSpaceObserver* Observer() const { return static_cast<IFreeSpaceObserver*>(RunObserver()); }

  char m_letter = 0;
  EFileSystemType m_type = EFileSystemType::Unknown;
  bool m_multiExtent = false;
  bool m_hasExpect = false;    // given by ExpectIdentity
  bool m_expectKnown = false;  // given, or taken by SetVolume
  platform::VolumeExpectation m_expect;
  FillerWriter m_writer;
  uint64_t m_fileBytes = kFileBytes;
  int m_filesPerFolder = kFilesPerFolder;

  int m_fillResult = -1;
  ScrubReport m_scrub;
  uint64_t m_freeBytes = 0;
  bool m_freeKnown = true;
  std::vector<uint64_t> m_passBytes;
  std::vector<Shortfall> m_shortfalls;
  platform::LetteredVolume m_volume;
  // The file system's allocation unit (a cluster), as measured at the start.
  uint64_t m_unitBytes = 512;
  uint64_t m_checkpointBytes = kCheckpointBytes;
  std::unique_ptr<platform::VolumeWriteWatch> m_watch;
  std::string m_mountPoint;
  std::string m_folder;
  // What the current pass created, in creation order.
  std::vector<std::string> m_createdFiles;
  std::vector<std::string> m_createdFolders;
  std::vector<char> m_buffer;
};
