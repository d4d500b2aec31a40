#include "erasure/runs/VolumeRunClaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "libs/runlog/RunLog.h"
#include "platform/DeviceGraph.h"
#include "platform/DeviceGraphProbe.h"
#include "platform/DiskTable.h"
#include "platform/ProcessControl.h"

namespace {

// How long a claim just taken may take to say which run holds it.
constexpr int kTextWaits = 50;
constexpr useconds_t kTextWaitUs = 10000;
// What a claim file's words may hold.
constexpr size_t kMaxWords = 2048;

std::mutex g_folderMutex;
std::string g_testFolder;

// The program's own name, whole (the kernel's command name stops at 15
// characters), by the rule that names every other holder.
std::string OwnCommandName() { return platform::ProcessName(getpid()); }

std::string NowText() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "%" PRIx64, value);
  return text;
}

// What kind of file a name leads to.
std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISBLK(mode) || S_ISCHR(mode)) return "a device node";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISREG(mode)) return "a file";
  return "of an unknown kind";
}

// Why `st`, found at the claim file `path`, is not a file of this run's
// own; empty when it is.
std::string NotOwnFile(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) return path + " is " + KindOf(st.st_mode) + ", not a claim file";
  if (st.st_nlink != 1)
    return path + " has " + std::to_string(st.st_nlink) + " links (another name shares the file), not a claim file";
  if (st.st_uid != geteuid())
    return path + " belongs to user " + std::to_string(st.st_uid) + ", not to user " + std::to_string(geteuid());
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return path + " may be written by other users";
  return std::string();
}

// Opens the file `name` of the claims folder `folder` (`path` for the
// reasons) as a claim file of this run's own, creating it when `create`
// and it is not there: never through a link, never a device node, FIFO or
// socket (one at the name is not even opened), never truncated, and only
// when it is a regular file of one link of this user's. -1 with *why
// otherwise (and errno ENOENT where it was not there and not created).
int OpenOwnFile(int folder, const std::string& name, const std::string& path, bool create, std::string* why) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *why = NotOwnFile(st, path);
    if (!why->empty()) return -1;
  } else if (errno != ENOENT) {
    *why = path + " cannot be looked at: " + strerror(errno);
    return -1;
  } else if (!create) {
    why->clear();
    errno = ENOENT;
    return -1;
  }
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
  const int fd = openat(folder, name.c_str(), flags, 0600);
  if (fd < 0) {
    const int e = errno;
    *why = e == ELOOP ? path + " is a symbolic link, not a claim file"
                      : path + (create ? " cannot be made or opened: " : " cannot be opened: ") + strerror(e);
    errno = e;
    return -1;
  }
  // The file opened is the one judged, whatever lay at the name before.
  if (fstat(fd, &st) != 0) {
    *why = path + " cannot be looked at: " + strerror(errno);
    close(fd);
    return -1;
  }
  *why = NotOwnFile(st, path);
  if (!why->empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the claims folder, making it where it is not there when `make`;
// -1 with *why when it is no folder of this user's alone.
int OpenFolder(const std::string& folder, bool make, std::string* why) {
  if (make && geteuid() == 0 && folder.compare(0, 14, "/run/vantorel/") == 0) mkdir("/run/vantorel", 0755);
  const bool made = make && mkdir(folder.c_str(), 0700) == 0;
  const int madeError = make ? errno : ENOENT;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st;
    if (lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      *why = "the claims folder " + folder + " is " + KindOf(st.st_mode) + ", not a folder";
    else if (e == ENOENT && !made)
      *why = "the claims folder " + folder + " cannot be made: " + strerror(madeError);
    else
      *why = "the claims folder " + folder + " cannot be opened: " + strerror(e);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = "the claims folder " + folder + " cannot be looked at: " + strerror(errno);
  } else if (st.st_uid != geteuid()) {
    *why = "the claims folder " + folder + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
           std::to_string(geteuid());
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = "the claims folder " + folder + " may be written by other users";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// What the claim file open as `fd` says of its holder.
std::string WordsOf(int fd) {
  char text[kMaxWords];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  std::string said(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\0')) said.pop_back();
  return said;
}

std::string WordsName(const std::string& file, uint64_t offset, uint64_t length) {
  return file + "@" + Hex(offset) + "+" + Hex(length);
}

// Whether a run holds some of the range `lock` asks for in the claim file
// open as `fd` (of the folder `dir`, named `folder`, called `file` there),
// and the words it wrote in the claim file of its range (empty while it
// has not written them yet).
bool HeldRange(int dir, const std::string& folder, const std::string& file, int fd, const struct flock& lock,
               std::string* words) {
  words->clear();
  struct flock held = lock;
  if (fcntl(fd, F_OFD_GETLK, &held) != 0 || held.l_type == F_UNLCK) return false;
  const std::string name = WordsName(file, static_cast<uint64_t>(held.l_start), static_cast<uint64_t>(held.l_len));
  std::string unread;
  const int said = OpenOwnFile(dir, name, folder + "/" + name, false, &unread);
  if (said >= 0) {
    *words = WordsOf(said);
    close(said);
  } else if (!unread.empty()) {
    LogError("Run claim: %s", unread.c_str());
  }
  return true;
}

// What a holder that does not say who it is is called.
constexpr const char* kUnnamedHolder = "another wipe of this volume (it does not say which)";

// The range as a lock holds it (a file offset is signed).
void RangeOf(uint64_t offset, uint64_t length, struct flock* lock) {
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  offset = std::min(offset, kMax - 1);
  length = std::max<uint64_t>(1, std::min(length, kMax - offset));
  lock->l_whence = SEEK_SET;
  lock->l_start = static_cast<off_t>(offset);
  lock->l_len = static_cast<off_t>(length);
}

// The disk of `expect`, and its sector size where the expectation does not
// hold one.
platform::ScannedDisk DiskOf(const platform::VolumeExpectation& expect, uint64_t* sectorSize) {
  *sectorSize = static_cast<uint64_t>(expect.sectorSize > 0 ? expect.sectorSize : 512);
  // The disk's entry gives an image file's name, by which a file on an
  // overlay is followed to its layer.
  for (const platform::DiskEntry& entry : platform::ListDisks())
    if (entry.identity == expect.disk) {
      if (expect.sectorSize <= 0 && entry.sectorSize > 0) *sectorSize = static_cast<uint64_t>(entry.sectorSize);
      return platform::ScannedDiskOf(entry);
    }
  platform::ScannedDisk disk;
  if (expect.disk.kind == platform::DiskIdentity::Kind::BlockDevice) {
    disk.kind = platform::ScannedDisk::Kind::BlockDevice;
    disk.device = static_cast<dev_t>(expect.disk.first);
  } else if (expect.disk.kind == platform::DiskIdentity::Kind::ImageFile) {
    disk.kind = platform::ScannedDisk::Kind::ImageFile;
    disk.image = {expect.disk.first, expect.disk.second};
  }
  return disk;
}

}  // namespace

VolumeRunClaim::~VolumeRunClaim() { Release(); }

std::string VolumeRunClaim::Folder() {
  {
    std::lock_guard<std::mutex> hold(g_folderMutex);
    if (!g_testFolder.empty()) return g_testFolder;
  }
  if (geteuid() == 0) return "/run/vantorel/runs";
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/vantorel-runs";
  return "/tmp/vantorel-runs-" + std::to_string(geteuid());
}

void VolumeRunClaim::SetFolderForTest(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_folderMutex);
  g_testFolder = folder;
}

bool VolumeRunClaim::PlaceOf(const platform::VolumeExpectation& expect, Place* place, std::string* why) {
  uint64_t sectorSize = 512;
  const platform::ScannedDisk disk = DiskOf(expect, &sectorSize);
  const uint64_t offset = expect.startSector > UINT64_MAX / sectorSize ? UINT64_MAX : expect.startSector * sectorSize;
  const uint64_t length = expect.sectorCount > UINT64_MAX / sectorSize ? UINT64_MAX : expect.sectorCount * sectorSize;
  const platform::DeviceGraph graph = platform::ProbeDeviceGraph({}, disk);
  platform::RangeLanding landing;
  if (!platform::LandingOfRange(graph, disk, offset, length, &landing, why)) {
    *why = "where the volume's bytes lie cannot be told: " + *why;
    return false;
  }
  *place = Place();
  if (landing.isFile)
    place->file = "file-" + Hex(landing.file.dev) + "-" + Hex(landing.file.ino);
  else
    place->file = "dev-" + std::to_string(major(landing.dev)) + "-" + std::to_string(minor(landing.dev));
  struct flock range {};
  RangeOf(landing.offset, landing.length, &range);
  place->offset = static_cast<uint64_t>(range.l_start);
  place->length = static_cast<uint64_t>(range.l_len);
  place->words = WordsName(place->file, place->offset, place->length);
  place->road = landing.road;
  return true;
}

VolumeRunClaim::Outcome VolumeRunClaim::Take(const platform::VolumeExpectation& expect, const std::string& what,
                                             std::string* why) {
  Release();
  Place place;
  if (!PlaceOf(expect, &place, why)) {
    LogError("Run claim: %s", why->c_str());
    return Outcome::kRefused;
  }
  const std::string folder = Folder();
  const int dir = OpenFolder(folder, true, why);
  if (dir < 0) {
    LogError("Run claim: %s", why->c_str());
    return Outcome::kRefused;
  }
  const auto refuse = [&](int fd) {
    if (fd >= 0) close(fd);
    close(dir);
    LogError("Run claim: %s", why->c_str());
    return Outcome::kRefused;
  };
  const std::string path = folder + "/" + place.file;
  const int fd = OpenOwnFile(dir, place.file, path, true, why);
  if (fd < 0) return refuse(-1);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  RangeOf(place.offset, place.length, &lock);
  for (int wait = 0; fcntl(fd, F_OFD_SETLK, &lock) != 0; ++wait) {
    const int e = errno;
    if (e != EAGAIN && e != EACCES) {
      *why = path + " cannot be locked: " + strerror(e);
      return refuse(fd);
    }
    // Held: the holder of the range that meets ours names itself in the
    // claim file of its range, written right after it took the claim.
    std::string holder;
    HeldRange(dir, folder, place.file, fd, lock, &holder);
    if (!holder.empty() || wait >= kTextWaits) {
      close(fd);
      close(dir);
      *why = holder.empty() ? kUnnamedHolder : holder;
      LogInfo("Run claim: %s bytes %" PRIu64 "+%" PRIu64 " (%s) are held by %s", path.c_str(), place.offset,
              place.length, place.road.c_str(), why->c_str());
      return Outcome::kHeld;
    }
    usleep(kTextWaitUs);
  }
  // The holder's words, in a claim file of this run's own.
  const int words = OpenOwnFile(dir, place.words, folder + "/" + place.words, true, why);
  if (words < 0) return refuse(fd);
  const std::string command = OwnCommandName();
  const std::string text = what + ", by process " + std::to_string(getpid()) +
                           (command.empty() ? "" : " (" + command + ")") + ", started " + NowText() + "\n";
  if (ftruncate(words, 0) != 0 || pwrite(words, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    LogError("Run claim: %s/%s does not say which run holds it (%s)", folder.c_str(), place.words.c_str(),
             strerror(errno));
  LogInfo("Run claim: %s holds bytes %" PRIu64 "+%" PRIu64 " of %s (%s)", what.c_str(), place.offset, place.length,
          path.c_str(), place.road.c_str());
  m_folder = dir;
  m_lock = fd;
  m_words = words;
  m_wordsName = place.words;
  return Outcome::kTaken;
}

void VolumeRunClaim::Release() {
  if (m_lock < 0) return;
  // The words go before the claim: a run that finds none waits for the
  // next holder's rather than reading the last one's. Only the file this
  // run wrote is removed.
  struct stat own, named;
  if (fstat(m_words, &own) == 0 && fstatat(m_folder, m_wordsName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      own.st_dev == named.st_dev && own.st_ino == named.st_ino) {
    if (unlinkat(m_folder, m_wordsName.c_str(), 0) != 0)
      LogError("Run claim: %s stays (%s)", m_wordsName.c_str(), strerror(errno));
  } else if (ftruncate(m_words, 0) != 0) {
    LogError("Run claim: the claim file keeps its words (%s)", strerror(errno));
  }
  close(m_words);
  close(m_lock);
  close(m_folder);
  m_words = m_lock = m_folder = -1;
  m_wordsName.clear();
}

bool VolumeRunClaim::Holder(const platform::VolumeExpectation& expect, std::string* holder) {
  holder->clear();
  Place place;
  std::string why;
  if (!PlaceOf(expect, &place, &why)) return false;
  const std::string folder = Folder();
  const int dir = OpenFolder(folder, false, &why);
  if (dir < 0) return false;
  const int fd = OpenOwnFile(dir, place.file, folder + "/" + place.file, false, &why);
  bool held = false;
  if (fd >= 0) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    RangeOf(place.offset, place.length, &lock);
    for (int wait = 0; (held = HeldRange(dir, folder, place.file, fd, lock, holder)) && holder->empty(); ++wait) {
      if (wait >= kTextWaits) {
        *holder = kUnnamedHolder;
        break;
      }
      usleep(kTextWaitUs);
    }
    close(fd);
  }
  close(dir);
  return held;
}
