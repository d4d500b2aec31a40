// The file and folder erase run, without any window: it expands the chosen
// items into a work list, erases the items from the last to the first (so a
// folder's content goes before the folder), reports through an observer and
// writes the run to the erasure history. The progress dialog, vtctl and the
// tests all drive this class.
//
// Safety: the walk never follows a symbolic link (a link is removed, its
// target stays), never leaves the file system of the chosen folder, never
// opens device nodes, FIFOs or sockets, and refuses "/" and every mount
// point as an item, and never overwrites a file that has hard links outside
// the selection. It refuses system data (SystemData: the top-level
// folders, everything below the system's own folders, the home folders
// themselves, the folders desktops share, and whatever an installed package
// names or a folder above one, under any name that reaches the item through
// the mounts of its file system), chosen or met by the walk, before anything
// is written; a refused folder is not walked. Each item is judged once,
// when it is listed. A file whose other names lie outside the selection is
// kept, and where its file system holds system folders the reason says it
// may be another name of a system file. A file is deleted only after every
// pass of its overwrite (and the read-back where the method asks for one)
// has succeeded.
#pragma once

#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "erasure/runs/CEraseRun.h"
#include "erasure/runs/CFileOverwriter.h"
#include "erasure/runs/EraseItem.h"
#include "erasure/runs/EraseResult.h"
#include "erasure/runs/FlushLanes.h"
#include "erasure/runs/IRunObserver.h"

class SystemData;

class CEraseFilesRun : public CEraseRun {
 public:
  CEraseFilesRun();
  ~CEraseFilesRun() override;  // waits for a started run
  CEraseFilesRun(const CEraseFilesRun&) = delete;
  CEraseFilesRun& operator=(const CEraseFilesRun&) = delete;

  // The chosen files and folders (the page's two lists). The isFolder field
  // is taken from the list an item comes in; what is on the disk decides how
  // it is erased.
  void SetItems(const std::vector<EraseItem>& files, const std::vector<EraseItem>& folders);
  // May be null. Not owned.
  void SetObserver(IRunObserver* observer) { SetRunObserver(observer); }
  // The pauses that let a progress bar be seen: after every item, and after
  // the only item of a one-item run. Default 20 ms and 500 ms.
  void SetPauses(int itemMs, int singleItemMs);

  // The overwriter every file goes through (to watch its passes).
  CFileOverwriter& Overwriter() { return m_overwriter; }

  // How many files' last flushes may wait on the disk together (default 4).
  // The next files are overwritten meanwhile; each file is truncated,
  // renamed and deleted only once its own flush has succeeded, and the items
  // are recorded in the order processed. 0 flushes each file before the
  // next is opened. Runs of one item, and methods that read the file back,
  // always flush before going on.
  void SetFlushLanes(int lanes) { m_flushLanes = lanes < 0 ? 0 : lanes; }

  // A cancel (CEraseRun::Cancel) leaves a file whose overwrite is cut short
  // in place, recorded as failed. True when the run was not cancelled (the
  // page's question).
  bool IsCompleted() const { return !IsCancelled(); }

  // After the run (CEraseRun::Result: ERASE_COMPLETED, ERASE_FILES_CANCELLED,
  // ERASE_FILES_ITEMS_FAILED): the processed items with their results in
  // the order processed. They are the run's history rows, followed after a
  // cancel by a row for each chosen item the run did not finish
  // (ERASE_ITEM_CANCELLED: a chosen folder whose content was partly erased
  // is one of them).
  const std::vector<EraseItem>& DoneItems() const { return m_done; }
  const std::vector<EraseItem>& NotReachedItems() const { return m_notReached; }
  // After the run: how many processed items failed, and the first of them
  // with its reason (the system's error text where a call failed).
  int FailedCount() const { return m_failedCount; }
  const std::string& FirstFailedPath() const { return m_firstPath; }
  const std::string& FirstFailureReason() const { return m_firstReason; }
  // After the run: why each processed item failed, in the order of
  // DoneItems() (empty for an item erased).
  const std::vector<std::string>& DoneReasons() const { return m_doneReasons; }
  // After the run: how many processed items were erased, and those that
  // were not, by path, each with its reason, in the order processed.
  int ErasedCount() const;
  std::vector<FailedItem> FailedItems() const;

 protected:
  int Execute() override;
  std::vector<EraseItem> HistoryRows() const override;
  std::string LogName() const override { return "erase"; }

 private:
  struct WorkItem {
    EraseItem item;
    dev_t dev = 0;        // device of the chosen item it was found under; 0 for a chosen item
    int32_t refused = 0;  // non-zero: fails with this result without being touched
    std::string why;      // why it is refused, where the result does not tell
    bool judged = false;  // checked for system data (the walk could not look at some)
    bool counted = true;  // its names are in m_namesInRun (walked files are counted when needed)
  };

  void BuildWorkList();
  // After a cancel: the chosen items that were not processed.
  void NoteNotReached();
  // Lists a chosen item (resolved and judged: `refused` and `why` as its
  // work item takes them) and, for a folder not refused, what the walk
  // finds in it.
  void AddChosen(const EraseItem& chosen, bool folder, int32_t refused, const std::string& why);
  // Refuses `work` when it is system data; true when it did.
  bool RefuseSystemData(WorkItem* work) const;
  void ListFolderFiles(int dirFd, const std::string& path, dev_t dev, int depth);
  int32_t EraseWorkItem(const WorkItem& work);
  // The open folder `folder` names, checked to be the folder the path names
  // (no link in it): the one held for the item before when it is the same
  // folder; -1 with the item's result in *refused otherwise.
  int ParentOf(const std::string& folder, int32_t* refused);
  void CloseParent();
  // EraseItemResultFromErrno, noting `err` as the reason of the item's failure.
  int32_t ResultFromErrno(int err);
  // Whether the file opened is the regular file `chosen` names and has no
  // names outside the selection (counting this one of the run's names;
  // logged, with the reason for the item, when it has).
  bool IsChosenFile(const struct stat& chosen, const struct stat& opened, const std::string& path);
  // The file opened for writing after clearing its immutable, append-only
  // and read-only marks, checked to be the file `st`: ERASE_ITEM_ERASED with
  // the descriptor in *out and its fstat in *wst, else the item's result.
  int32_t OpenMadeWritable(int parentFd, const std::string& name, const std::string& path, const struct stat& st,
                           int* out, struct stat* wst);
  int32_t EraseFileAt(int parentFd, const std::string& name, const std::string& path, const struct stat& st);
  // A file overwritten and flushed: truncated, its times reset, closed (fd),
  // moved to its fixed name and deleted.
  int32_t FinishFile(int parentFd, int fd, const std::string& name, const std::string& path);
  // Waits for the files whose flushes are under way, oldest first, finishes
  // each and records it, until `keep` are left. The current item's errno
  // and reason are kept.
  void FinishWaitingFiles(size_t keep = 0);
  // Records the result of work item `index`, with its failing call's errno
  // and its reason where the result does not tell.
  void Record(size_t index, int32_t result, int err, const std::string& why);
  int32_t EraseFolderAt(int parentFd, const std::string& name, const std::string& path);
  std::string RenameBeforeDelete(int parentFd, const std::string& name, const std::string& path, bool folder);
  void CountName(const struct stat& st);
  // Counts the names of every item not processed yet that the walk did not
  // look at, once per run: before the first file with several names is
  // judged (most runs have none and look at no item twice).
  void CountEveryName();
  void Pause(int ms) const;
  IRunObserver* Observer() const { return static_cast<IRunObserver*>(RunObserver()); }

  std::vector<EraseItem> m_files;
  std::vector<EraseItem> m_folders;
  std::vector<WorkItem> m_work;
  std::vector<EraseItem> m_done;
  std::vector<EraseItem> m_notReached;
  std::vector<std::string> m_doneReasons;
  std::unique_ptr<SystemData> m_system;  // read at the start of each run
  std::set<std::string> m_mountPoints;
  // Names of each regular file (device, inode) in the work list not yet
  // processed: a file with more names than the run holds has names outside
  // the selection, and overwriting it would destroy their content.
  std::map<std::pair<dev_t, ino_t>, nlink_t> m_namesInRun;
  bool m_everyNameCounted = false;
  size_t m_current = 0;  // the item being processed
  // The folder of the item before, held open for the next items of it.
  int m_parentFd = -1;
  std::string m_parentPath;
  int m_itemErrno = 0;    // errno of the current item's failing call, 0 when none
  std::string m_itemWhy;  // why the current item was kept, where neither errno nor its result tells
  int m_failedCount = 0;
  std::string m_firstPath;
  std::string m_firstReason;
  // Files overwritten whose last flush is under way (all in m_parentPath),
  // oldest first.
  struct WaitingFile {
    size_t index;  // in m_work
    int fd;
    std::string name, path;
    uint64_t ticket;
  };
  std::deque<WaitingFile> m_waiting;
  std::unique_ptr<FlushLanes> m_lanes;
  int m_flushLanes = 4;
  bool m_deferFlushes = false;  // this run leaves last flushes to the lanes
  int m_failedInRun = 0;
  int m_itemPauseMs = 20;
  int m_singlePauseMs = 500;
  CFileOverwriter m_overwriter;
};
