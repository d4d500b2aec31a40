#include "erasure/runs/VolumeRunClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libs/runlog/RunLog.h"

namespace {

// How long a claim just taken may take to say which run holds it.
constexpr int kTextWaits = 50;
constexpr useconds_t kTextWaitUs = 10000;

std::string OwnCommandName() {
  char name[64] = {};
  const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  const ssize_t n = read(fd, name, sizeof name - 1);
  close(fd);
  std::string text(name, n > 0 ? static_cast<size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string NowText() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// What the claim file open as `fd` says of its holder.
std::string HolderText(int fd) {
  char text[2048];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  std::string said(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\0')) said.pop_back();
  return said;
}

}  // namespace

VolumeRunClaim::~VolumeRunClaim() { Release(); }

std::string VolumeRunClaim::Folder() {
  if (geteuid() == 0) return "/run/vantorel/runs";
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/vantorel-runs";
  return "/tmp/vantorel-runs-" + std::to_string(geteuid());
}

std::string VolumeRunClaim::KeyOf(const platform::VolumeExpectation& expect) {
  const uint64_t sectorSize = static_cast<uint64_t>(expect.sectorSize > 0 ? expect.sectorSize : 512);
  const uint64_t offset = expect.startSector * sectorSize;
  char key[128];
  if (expect.marked && expect.diskMarks.loop) {
    // The file behind the loop device, where the image's own window lies.
    snprintf(key, sizeof key, "file-%" PRIx64 "-%" PRIx64 "-%" PRIx64, expect.diskMarks.backingDev,
             expect.diskMarks.backingIno, expect.diskMarks.backingOffset + offset);
  } else if (expect.disk.kind == platform::DiskIdentity::Kind::ImageFile) {
    snprintf(key, sizeof key, "file-%" PRIx64 "-%" PRIx64 "-%" PRIx64, expect.disk.first, expect.disk.second,
             expect.startSector * 512);
  } else {
    snprintf(key, sizeof key, "dev-%" PRIx64 "-%" PRIx64 "-%" PRIx64, expect.disk.first, expect.disk.second, offset);
  }
  return key;
}

bool VolumeRunClaim::Take(const platform::VolumeExpectation& expect, const std::string& what, std::string* why) {
  Release();
  const std::string folder = Folder();
  if (geteuid() == 0) mkdir("/run/vantorel", 0755);
  mkdir(folder.c_str(), 0700);
  // The folder must be this user's own, not one another user made (or a
  // link put) in its place.
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    *why = "no claim on the volume can be taken: " + folder + " is not a folder of this user's";
    LogError("Run claim: %s", why->c_str());
    return false;
  }
  const std::string path = folder + "/" + KeyOf(expect);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = "no claim on the volume can be taken: " + path + ": " + strerror(errno);
    LogError("Run claim: %s", why->c_str());
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e != EWOULDBLOCK) {
      *why = "no claim on the volume can be taken: " + path + ": " + strerror(e);
      close(fd);
      LogError("Run claim: %s", why->c_str());
      return false;
    }
    // The holder writes what it runs right after it took the claim.
    std::string holder = HolderText(fd);
    for (int i = 0; holder.empty() && i < kTextWaits; ++i) {
      usleep(kTextWaitUs);
      holder = HolderText(fd);
    }
    close(fd);
    *why = holder.empty() ? "another wipe of this volume" : holder;
    LogInfo("Run claim: %s is held by %s", path.c_str(), why->c_str());
    return false;
  }
  const std::string command = OwnCommandName();
  const std::string text = what + ", by process " + std::to_string(getpid()) +
                           (command.empty() ? "" : " (" + command + ")") + ", started " + NowText() + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    LogError("Run claim: %s does not say which run holds it (%s)", path.c_str(), strerror(errno));
  m_fd = fd;
  return true;
}

void VolumeRunClaim::Release() {
  if (m_fd < 0) return;
  // Said before the claim goes: a run that finds the file empty waits for
  // the next holder's words rather than reading the last one's.
  if (ftruncate(m_fd, 0) != 0) LogError("Run claim: the claim file keeps its words (%s)", strerror(errno));
  close(m_fd);
  m_fd = -1;
}
