#include "erasure/runs/CEraseFilesRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "erasure/runs/EraseResult.h"
#include "libs/runlog/RunLog.h"
#include "platform/SystemData.h"
#include "platform/VolumeRoots.h"

namespace {

// Deeper folders are not walked; they stay, and so do the folders above them.
constexpr int kMaxDepth = 512;
// EraseWorkItem's answer for a file overwritten whose last flush is under
// way: it is recorded once finished (FinishWaitingFiles). No item result.
constexpr int32_t kWaiting = INT32_MIN;
// 1980-01-01 00:00:00 UTC.
constexpr time_t k1980 = 315532800;

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DisplayNameOf(const std::string& path) {
  return path == "/" ? path : NameOf(path);
}

// Why an item failed where no system call's error tells it.
const char* ReasonOfResult(int32_t result) {
  switch (result) {
    case ERASE_ITEM_FOLDER_NOT_REMOVED:
      return "the folder still holds items that were not erased";
    case ERASE_ITEM_NOT_FOUND:
      return "not found";
    case ERASE_ITEM_ACCESS_DENIED:
      return "access denied (a mount point, a file with names outside the selection, or a path that changed)";
    case ERASE_ITEM_VERIFY_FAILED:
      return "the last pass did not read back as written";
    case ERASE_ITEM_NOT_SUPPORTED:
      return "a device, FIFO or socket is never opened";
    case ERASE_ITEM_CANCELLED:
      return "cancelled";
    default:
      return "the overwrite failed";
  }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The path the kernel gives for an open descriptor.
std::string PathOfFd(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX + 1];
  ssize_t n = readlink(link, buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names in a folder other than "." and "..", in the order read.
bool ReadNames(int dirFd, std::vector<std::pair<std::string, unsigned char>>* names) {
  int dupFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return false;
  DIR* dir = fdopendir(dupFd);
  if (!dir) {
    close(dupFd);
    return false;
  }
  rewinddir(dir);
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names->push_back({name, e->d_type});
  }
  closedir(dir);
  return true;
}

}  // namespace

CEraseFilesRun::CEraseFilesRun() : CEraseRun(ERASE_MODE_FILES) {}

CEraseFilesRun::~CEraseFilesRun() {
  Join();
  CloseParent();
}

void CEraseFilesRun::CloseParent() {
  if (m_parentFd >= 0) close(m_parentFd);
  m_parentFd = -1;
  m_parentPath.clear();
}

int CEraseFilesRun::ParentOf(const std::string& folder, int32_t* refused) {
  // Once checked, a folder stays open for the items that follow in it: they
  // are looked up in the very folder checked, so a link swapped into its
  // path since cannot lead them elsewhere (and the check costs no calls).
  if (m_parentFd >= 0 && m_parentPath == folder) return m_parentFd;
  CloseParent();
  Fd parent(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    *refused = ResultFromErrno(errno);
    return -1;
  }
  if (PathOfFd(parent.get()) != folder) {
    *refused = ERASE_ITEM_ACCESS_DENIED;
    return -1;
  }
  m_parentFd = parent.Release();
  m_parentPath = folder;
  return m_parentFd;
}

void CEraseFilesRun::SetItems(const std::vector<EraseItem>& files, const std::vector<EraseItem>& folders) {
  m_files = files;
  m_folders = folders;
}

void CEraseFilesRun::SetPauses(int itemMs, int singleItemMs) {
  m_itemPauseMs = itemMs < 0 ? 0 : itemMs;
  m_singlePauseMs = singleItemMs < 0 ? 0 : singleItemMs;
}

void CEraseFilesRun::Pause(int ms) const {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CEraseFilesRun::AddChosen(const EraseItem& chosen, bool folder, int32_t refused, const std::string& why) {
  WorkItem work;
  work.item = chosen;
  work.item.algorithm = 0;
  work.item.result = 0;
  work.item.isFolder = folder ? 1 : 0;
  work.judged = true;
  work.refused = refused;
  work.why = why;
  m_work.push_back(work);
  if (refused) return;
  struct stat lst;
  if (lstat(work.item.path.c_str(), &lst) == 0) CountName(lst);
  if (!folder) return;
  Fd dirFd(open(work.item.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (dirFd.get() < 0 || fstat(dirFd.get(), &st) != 0) return;  // not a folder (a link, a file): erased as it is
  ListFolderFiles(dirFd.get(), work.item.path, st.st_dev, 0);
}

bool CEraseFilesRun::RefuseSystemData(WorkItem* work) const {
  work->judged = true;
  const QString why = m_system ? m_system->Why(work->item.path) : QStringLiteral("system data unknown");
  if (why.isEmpty()) return false;
  work->why = why.toStdString();
  work->refused = ERASE_ITEM_ACCESS_DENIED;
  LogError("erase: %s is system data (%s); refused", work->item.path.c_str(), work->why.c_str());
  return true;
}

void CEraseFilesRun::ListFolderFiles(int dirFd, const std::string& path, dev_t dev, int depth) {
  if (IsCancelled()) return;
  if (depth >= kMaxDepth) {
    LogError("erase: %s lies too deep; not walked", path.c_str());
    return;
  }
  std::vector<std::pair<std::string, unsigned char>> names;
  if (!ReadNames(dirFd, &names)) {
    LogError("erase: cannot list %s: errno %d", path.c_str(), errno);
    return;
  }
  for (const auto& entry : names) {
    if (IsCancelled()) return;
    WorkItem work;
    work.item.path = JoinPath(path, entry.first);
    work.dev = dev;
    if (work.item.path.size() >= PATH_MAX) {
      LogError("erase: a name in %s is too long to reach; not walked", path.c_str());
      continue;
    }
    // What the folder tells of an entry's type is enough for all but
    // folders (and entries of a file system that tells nothing): an item is
    // looked at when its turn comes, and its names are counted then, should
    // it have more than one.
    const unsigned char type = entry.second;
    struct stat st;
    if (type != DT_DIR && type != DT_UNKNOWN) {
      work.counted = false;
      RefuseSystemData(&work);
      m_work.push_back(work);
      continue;
    }
    if (fstatat(dirFd, entry.first.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      m_work.push_back(work);  // fails when its turn comes
      continue;
    }
    work.item.isFolder = S_ISDIR(st.st_mode) ? 1 : 0;
    if (RefuseSystemData(&work)) {
      m_work.push_back(work);  // and a folder is not entered
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      CountName(st);
      m_work.push_back(work);
      continue;
    }
    if (st.st_dev != dev || m_mountPoints.count(work.item.path)) {
      // Another file system is mounted here: it is not ours to erase.
      LogError("erase: %s is a mount point; not entered", work.item.path.c_str());
      work.refused = ERASE_ITEM_ACCESS_DENIED;
      work.why = "a mount point";
      m_work.push_back(work);
      continue;
    }
    m_work.push_back(work);
    Fd child(openat(dirFd, entry.first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat cst;
    if (child.get() < 0 || fstat(child.get(), &cst) != 0 || !SameFile(st, cst)) continue;
    ListFolderFiles(child.get(), work.item.path, dev, depth + 1);
  }
}

void CEraseFilesRun::CountName(const struct stat& st) {
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) ++m_namesInRun[{st.st_dev, st.st_ino}];
}

void CEraseFilesRun::CountEveryName() {
  if (m_everyNameCounted) return;
  m_everyNameCounted = true;
  // The items after the current one are done: a name among them with other
  // names would have brought us here when its turn came.
  for (size_t i = 0; i <= m_current && i < m_work.size(); ++i) {
    WorkItem& work = m_work[i];
    if (work.counted || work.refused) continue;
    work.counted = true;
    struct stat st;
    if (lstat(work.item.path.c_str(), &st) == 0) CountName(st);
  }
}

void CEraseFilesRun::BuildWorkList() {
  m_work.clear();
  m_done.clear();
  m_doneReasons.clear();
  m_failedCount = 0;
  m_firstPath.clear();
  m_firstReason.clear();
  m_namesInRun.clear();
  m_everyNameCounted = false;
  // The chosen items with their folder parts resolved, files first, each
  // judged once.
  struct Chosen {
    EraseItem item;
    bool folder = false;
    int32_t refused = 0;
    std::string why;
  };
  std::vector<Chosen> chosen;
  for (const std::vector<EraseItem>* list : {&m_files, &m_folders})
    for (const EraseItem& item : *list) {
      chosen.emplace_back();
      chosen.back().item = item;
      chosen.back().folder = list == &m_folders;
    }
  std::set<std::string> walked;  // chosen folders whose content the walk lists
  for (Chosen& c : chosen) {
    if (IsCancelled()) break;
    if (c.item.path.empty()) {
      c.refused = ERASE_ITEM_NOT_FOUND;
      continue;
    }
    c.item.path = platform::ResolveFolderPart(c.item.path);
    if (platform::IsVolumeRoot(c.item.path, m_mountPoints)) {
      LogError("erase: %s is the root of a volume; refused", c.item.path.c_str());
      c.refused = ERASE_ITEM_ACCESS_DENIED;
      c.why = platform::VolumeRootReason(c.item.path);
      continue;
    }
    const QString why = m_system->Why(c.item.path);
    if (!why.isEmpty()) {
      c.refused = ERASE_ITEM_ACCESS_DENIED;
      c.why = why.toStdString();
      LogError("erase: %s is system data (%s); refused", c.item.path.c_str(), c.why.c_str());
      continue;
    }
    // A refused folder is not walked: what was chosen beneath it is
    // checked on its own.
    if (c.folder) walked.insert(c.item.path);
  }
  // An item chosen twice, or lying beneath a chosen folder, is left to the
  // walk: listed once, its folder still goes after it.
  std::set<std::string> seen;
  for (const Chosen& c : chosen) {
    if (IsCancelled()) break;
    const std::string& path = c.item.path;
    if (!path.empty()) {
      if (!seen.insert(path).second) continue;
      bool beneath = false;
      for (size_t slash = path.find('/', 1); slash != std::string::npos && !beneath; slash = path.find('/', slash + 1))
        beneath = walked.count(path.substr(0, slash)) != 0;
      if (beneath) continue;
    }
    AddChosen(c.item, c.folder, c.refused, c.why);
  }
}

std::string CEraseFilesRun::RenameBeforeDelete(int parentFd, const std::string& name, const std::string& path,
                                               bool folder) {
  std::string target = folder ? "NORVANTAM" : "NORVANTA.NORVANTA";
  if (JoinPath(FolderOf(path), target).size() >= 260) target = "KD.TLM";
  if (name == target) return name;
  if (renameat2(parentFd, name.c_str(), parentFd, target.c_str(), RENAME_NOREPLACE) == 0) return target;
  if (errno == EINVAL || errno == ENOSYS) {
    // The file system knows no "rename unless taken": look first.
    struct stat st;
    if (fstatat(parentFd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        renameat(parentFd, name.c_str(), parentFd, target.c_str()) == 0)
      return target;
  }
  return name;
}

bool CEraseFilesRun::IsChosenFile(const struct stat& chosen, const struct stat& opened, const std::string& path) {
  if (!SameFile(chosen, opened) || !S_ISREG(opened.st_mode)) return false;
  if (opened.st_nlink <= 1) return true;
  CountEveryName();
  auto names = m_namesInRun.find({opened.st_dev, opened.st_ino});
  const nlink_t inRun = names == m_namesInRun.end() ? 0 : names->second;
  if (names != m_namesInRun.end() && names->second > 0) --names->second;
  if (inRun < opened.st_nlink) {
    // Its other names were not chosen: one of them may be a system file's.
    const QString linked = m_system ? m_system->WhyLinked(opened) : QString();
    m_itemWhy = linked.isEmpty() ? "it has names outside the selection" : linked.toStdString();
    LogError("erase: %s has names outside the selection; kept", path.c_str());
    return false;
  }
  return true;
}

int32_t CEraseFilesRun::OpenMadeWritable(int parentFd, const std::string& name, const std::string& path,
                                         const struct stat& st, int* out, struct stat* wst) {
  Fd ro(openat(parentFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (ro.get() < 0) return ResultFromErrno(errno);
  struct stat ost;
  if (fstat(ro.get(), &ost) != 0) return ResultFromErrno(errno);
  if (!IsChosenFile(st, ost, path)) return ERASE_ITEM_ACCESS_DENIED;

  // Make it writable: the immutable and append-only flags, then the
  // read-only permission. A file system without flags has none to clear.
  int flags = 0;
  if (ioctl(ro.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
    flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    if (ioctl(ro.get(), FS_IOC_SETFLAGS, &flags) != 0) {
      int e = errno;
      LogError("erase: cannot clear the immutable flags of %s: errno %d", path.c_str(), e);
      return ResultFromErrno(e);
    }
  }
  if (!(ost.st_mode & S_IWUSR)) fchmod(ro.get(), (ost.st_mode & 07777) | S_IWUSR);

  // A FIFO or device swapped in since the first open must not hold the run
  // up either: it is opened without waiting, and refused below.
  Fd fd(openat(parentFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    int e = errno;
    LogError("FillFileWithZero failed with %d.", e);
    return ResultFromErrno(e);
  }
  if (fstat(fd.get(), wst) != 0 || !S_ISREG(wst->st_mode) || !SameFile(ost, *wst)) return ERASE_ITEM_ACCESS_DENIED;
  *out = fd.Release();
  return ERASE_ITEM_ERASED;
}

int32_t CEraseFilesRun::EraseFileAt(int parentFd, const std::string& name, const std::string& path,
                                    const struct stat& st) {
  // Most files open for writing as they are: a file that does so carries
  // neither the immutable nor the append-only flag, so it is checked on the
  // writable descriptor itself. O_NONBLOCK keeps a FIFO swapped in since the
  // fstatat from holding the run up; it is refused below. A file that does
  // not open so takes the longer road, which says why.
  struct stat wst;
  Fd fd(openat(parentFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() >= 0) {
    if (fstat(fd.get(), &wst) != 0) return ResultFromErrno(errno);
    if (!IsChosenFile(st, wst, path)) return ERASE_ITEM_ACCESS_DENIED;
    if (!(wst.st_mode & S_IWUSR)) fchmod(fd.get(), (wst.st_mode & 07777) | S_IWUSR);
  } else {
    int writable = -1;
    const int32_t opened = OpenMadeWritable(parentFd, name, path, st, &writable, &wst);
    if (opened != ERASE_ITEM_ERASED) return opened;
    fd.Reset(writable);
  }

  bool flushLeft = false;
  int32_t result = m_overwriter.Overwrite(fd.get(), Passes(), Verifies(), &CancelFlag(), &wst,
                                          m_deferFlushes ? &flushLeft : nullptr);
  if (result != ERASE_ITEM_ERASED) {
    LogError("FillFileWithZero failed with %d.", result);
    return result;  // the file stays where it is, under its own name
  }
  if (flushLeft) {
    // Its last pass goes to the disk beside the next files' own; the file is
    // finished once that flush has succeeded.
    if (!m_lanes) m_lanes = std::make_unique<FlushLanes>(m_flushLanes);
    const int open = fd.Release();
    m_waiting.push_back({m_current, open, name, path, m_lanes->Start(open)});
    // Twice as many files wait as flushes run, so that a lane finds the
    // next file ready while the oldest is finished; no more are held open.
    const size_t most = 2 * static_cast<size_t>(m_flushLanes);
    if (m_waiting.size() > most) FinishWaitingFiles(most);
    return kWaiting;
  }
  return FinishFile(parentFd, fd.Release(), name, path);
}

int32_t CEraseFilesRun::FinishFile(int parentFd, int fd, const std::string& name, const std::string& path) {
  // The overwrite reached the disk with each pass's own flush; the size and
  // times set here are metadata the file system writes with the unlink that
  // follows, so flushing them again would erase nothing more.
  if (ftruncate(fd, 0) != 0) LogError("erase: truncating %s failed: errno %d", path.c_str(), errno);
  const struct timespec times[2] = {{k1980, 0}, {k1980, 0}};
  if (futimens(fd, times) != 0) LogError("erase: set time ERROR on %s: errno %d", path.c_str(), errno);
  if (close(fd) != 0) LogError("erase: closing %s failed: errno %d", path.c_str(), errno);

  std::string now = RenameBeforeDelete(parentFd, name, path, false);
  if (unlinkat(parentFd, now.c_str(), 0) != 0) {
    int e = errno;
    LogError("erase: deleting %s failed: errno %d", path.c_str(), e);
    return ResultFromErrno(e);
  }
  return ERASE_ITEM_ERASED;
}

int32_t CEraseFilesRun::EraseFolderAt(int parentFd, const std::string& name, const std::string& path) {
  {
    Fd dirFd(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::pair<std::string, unsigned char>> names;
    if (dirFd.get() < 0 || !ReadNames(dirFd.get(), &names) || !names.empty()) {
      LogError("erase: folder %s is not empty or cannot be read; kept", path.c_str());
      return ERASE_ITEM_FOLDER_NOT_REMOVED;
    }
  }
  std::string now = RenameBeforeDelete(parentFd, name, path, true);
  if (unlinkat(parentFd, now.c_str(), AT_REMOVEDIR) != 0) {
    LogError("erase: removing folder %s failed: errno %d", path.c_str(), errno);
    if (now != name) renameat2(parentFd, now.c_str(), parentFd, name.c_str(), RENAME_NOREPLACE);
    return ERASE_ITEM_FOLDER_NOT_REMOVED;
  }
  return ERASE_ITEM_ERASED;
}

int32_t CEraseFilesRun::ResultFromErrno(int err) {
  m_itemErrno = err;
  return EraseItemResultFromErrno(err);
}

int32_t CEraseFilesRun::EraseWorkItem(const WorkItem& work) {
  if (work.refused) return work.refused;
  const std::string& path = work.item.path;
  const std::string folder = FolderOf(path);
  const std::string name = NameOf(path);
  if (name.empty() || name == "." || name == "..") return ERASE_ITEM_ACCESS_DENIED;

  // The files waiting for their flushes lie in the folder held open: they
  // are finished before another is opened in its place.
  if (!m_waiting.empty() && folder != m_parentPath) FinishWaitingFiles();
  // Every later call works relative to this folder; it must still be the
  // folder the path names (no link swapped in since the walk).
  int32_t refused = 0;
  const int parentFd = ParentOf(folder, &refused);
  if (parentFd < 0) {
    if (refused == ERASE_ITEM_ACCESS_DENIED) LogError("erase: the folder of %s changed; item refused", path.c_str());
    return refused;
  }
  struct stat st;
  if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ResultFromErrno(errno);
  if (work.dev != 0 && st.st_dev != work.dev) return ERASE_ITEM_ACCESS_DENIED;
  // A file of several names is judged by the names it has left: the files
  // waiting for their flushes are deleted first, as one of them may be
  // another of its names.
  if (st.st_nlink > 1) FinishWaitingFiles();

  if (S_ISLNK(st.st_mode)) {
    // Only the link goes; its target is none of ours.
    std::string now = RenameBeforeDelete(parentFd, name, path, false);
    return unlinkat(parentFd, now.c_str(), 0) == 0 ? ERASE_ITEM_ERASED : ResultFromErrno(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    if (platform::IsVolumeRoot(path, m_mountPoints)) return ERASE_ITEM_ACCESS_DENIED;
    FinishWaitingFiles();
    return EraseFolderAt(parentFd, name, path);
  }
  if (S_ISREG(st.st_mode)) return EraseFileAt(parentFd, name, path, st);
  LogError("erase: %s is a device, FIFO or socket; not opened", path.c_str());
  return ERASE_ITEM_NOT_SUPPORTED;
}

void CEraseFilesRun::NoteNotReached() {
  std::set<std::string> noted;
  for (const EraseItem& done : m_done) noted.insert(done.path);
  for (const std::vector<EraseItem>* chosen : {&m_files, &m_folders})
    for (const EraseItem& item : *chosen) {
      if (item.path.empty()) continue;
      EraseItem row;
      row.path = platform::ResolveFolderPart(item.path);
      if (!noted.insert(row.path).second) continue;
      row.isFolder = chosen == &m_folders ? 1 : 0;
      row.result = ERASE_ITEM_CANCELLED;
      m_notReached.push_back(row);
    }
}

int CEraseFilesRun::ErasedCount() const {
  int erased = 0;
  for (const EraseItem& item : m_done)
    if (item.result == ERASE_ITEM_ERASED) ++erased;
  return erased;
}

std::vector<FailedItem> CEraseFilesRun::FailedItems() const {
  std::vector<FailedItem> failed;
  for (size_t i = 0; i < m_done.size() && i < m_doneReasons.size(); ++i)
    if (m_done[i].result != ERASE_ITEM_ERASED) failed.push_back({m_done[i].path, m_doneReasons[i]});
  return failed;
}

std::vector<EraseItem> CEraseFilesRun::HistoryRows() const {
  std::vector<EraseItem> rows = m_done;
  rows.insert(rows.end(), m_notReached.begin(), m_notReached.end());
  return rows;
}

void CEraseFilesRun::Record(size_t index, int32_t result, int err, const std::string& why) {
  WorkItem& work = m_work[index];
  work.item.result = result;
  std::string reason;
  if (result != ERASE_ITEM_ERASED) {
    reason = !work.why.empty() ? work.why
             : !why.empty()    ? why
             : err             ? std::string(strerror(err))
                               : ReasonOfResult(result);
    if (m_failedInRun++ == 0) {
      m_firstPath = work.item.path;
      m_firstReason = reason;
    }
    LogError("erase: %s failed with %d", work.item.path.c_str(), result);
  }
  // Its history row keeps why it was not erased (a cancelled one says
  // Cancelled, which is why).
  work.item.reason = result == ERASE_ITEM_CANCELLED ? std::string() : reason;
  m_done.push_back(work.item);
  m_doneReasons.push_back(reason);
}

void CEraseFilesRun::FinishWaitingFiles(size_t keep) {
  const int itemErrno = m_itemErrno;
  const std::string itemWhy = m_itemWhy;
  while (m_waiting.size() > keep) {
    const WaitingFile file = m_waiting.front();
    m_waiting.pop_front();
    m_itemErrno = 0;
    m_itemWhy.clear();
    const int err = m_lanes->Wait(file.ticket);
    int32_t result;
    if (err != 0) {
      LogError("overwrite: flush of pass %d failed: errno %d", std::max(Passes(), 1), err);
      result = ResultFromErrno(err);
      LogError("FillFileWithZero failed with %d.", result);
      close(file.fd);  // the file stays where it is, under its own name
    } else {
      m_overwriter.LastPassFlushed(file.fd, Passes());
      result = FinishFile(m_parentFd, file.fd, file.name, file.path);
    }
    Record(file.index, result, m_itemErrno, m_itemWhy);
  }
  m_itemErrno = itemErrno;
  m_itemWhy = itemWhy;
}

int CEraseFilesRun::Execute() {
  m_notReached.clear();
  // Read before the work list is built: nothing is written before every
  // item has been checked against it.
  m_system = std::make_unique<SystemData>();
  m_mountPoints = m_system->MountPoints();
  BuildWorkList();
  const int count = static_cast<int>(m_work.size());
  LogInfo("erase: %d items, %d passes", count, Passes());
  IRunObserver* observer = Observer();
  m_failedInRun = 0;
  // A method that reads each file back flushes it first, and one item has
  // nothing to overlap with.
  m_deferFlushes = m_flushLanes > 0 && count > 1 && !Verifies();
  for (int i = count - 1; i >= 0; --i) {
    if (IsCancelled()) break;
    WorkItem& work = m_work[static_cast<size_t>(i)];
    m_current = static_cast<size_t>(i);
    const std::string display = DisplayNameOf(work.item.path);
    if (observer) observer->Progress(count - i, count, display);
    m_itemErrno = 0;
    m_itemWhy.clear();
    // An item the walk could not look at is judged here, before it is
    // touched; every other item was judged once, when it was listed.
    if (!work.judged) RefuseSystemData(&work);
    const int32_t result = EraseWorkItem(work);
    if (result != kWaiting) {
      // The files before it are recorded first, so the items keep their order.
      FinishWaitingFiles();
      Record(static_cast<size_t>(i), result, m_itemErrno, m_itemWhy);
    }
    if (count == 1) {
      if (observer) observer->Progress(2, count, display);
      Pause(m_singlePauseMs);
    }
    Pause(m_itemPauseMs);
  }
  // Files whose flushes are under way when the run stops are finished: their
  // overwrite is whole.
  FinishWaitingFiles();
  m_lanes.reset();
  CloseParent();
  LogInfo("erase: %zu of %d items processed", m_done.size(), count);
  if (IsCancelled()) {
    NoteNotReached();
    return Fail(ERASE_FILES_CANCELLED, "cancelled");
  }
  const int failed = m_failedInRun;
  m_failedCount = failed;
  if (failed)
    return Fail(ERASE_FILES_ITEMS_FAILED, std::to_string(failed) + " of " + std::to_string(count) +
                                              " items could not be erased; the first: " + m_firstPath + ": " +
                                              m_firstReason);
  return ERASE_COMPLETED;
}
