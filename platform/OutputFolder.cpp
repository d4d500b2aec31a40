#include "platform/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/DeviceGraphProbe.h"

namespace platform {

OutputFolder::~OutputFolder() {
  if (m_fd >= 0) close(m_fd);
}

std::string OutputFolder::Open(const std::string& path, const DiskEntry& scanned, bool allowUnknown) {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_path = path;
  m_scanned = ScannedDiskOf(scanned);
  m_allowUnknown = allowUnknown;
  m_refusedUnknown = false;
  m_graph = DeviceGraph();
  m_probed.clear();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? "the folder " + path + " does not exist"
                           : "the folder " + path + " cannot be read: " + strerror(errno);
  if (S_ISLNK(st.st_mode)) return "the folder " + path + " is a symbolic link; name the folder itself";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  m_fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (m_fd < 0) return "the folder " + path + " cannot be opened: " + strerror(errno);
  if (fstat(m_fd, &st) != 0) return "the folder " + path + " cannot be read: " + strerror(errno);
  m_dev = st.st_dev;
  m_ino = st.st_ino;
  return Judge(m_dev, nullptr, "the folder " + path);
}

std::string OutputFolder::Recheck() {
  if (m_fd < 0) return "the folder " + m_path + " is not open";
  struct stat now;
  if (stat(m_path.c_str(), &now) != 0 || now.st_dev != m_dev || now.st_ino != m_ino)
    return "the folder " + m_path + " was moved or replaced during the scan";
  // What lies under the folder's file system is gathered again: a loop
  // device may have come or gone meanwhile.
  m_graph = DeviceGraph();
  m_probed.clear();
  return Judge(m_dev, nullptr, "the folder " + m_path);
}

bool OutputFolder::Holds(const std::string& name) const {
  struct stat st;
  return m_fd >= 0 && fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int OutputFolder::Create(const std::string& name, std::string* why) {
  const std::string shown = m_path + (m_path.empty() || m_path.back() != '/' ? "/" : "") + name;
  if (m_fd < 0) {
    *why = "the folder " + m_path + " is not open";
    return -1;
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    *why = "'" + name + "' is no file name";
    return -1;
  }
  const int fd = openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = "cannot create " + shown + ": " + strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "the created " + shown + " is no plain file";
    Discard(name, fd);
    return -1;
  }
  const FileKey created{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  *why = Judge(st.st_dev, &created, shown);
  if (!why->empty()) {
    Discard(name, fd);
    return -1;
  }
  return fd;
}

void OutputFolder::Discard(const std::string& name, int fd) {
  struct stat mine;
  const bool known = fstat(fd, &mine) == 0;
  close(fd);
  if (known) RemoveIfSame(name, mine.st_dev, mine.st_ino);
}

bool OutputFolder::Finish(const std::string& name, int fd, std::string* why) {
  struct stat mine;
  const bool known = fstat(fd, &mine) == 0;
  if (close(fd) == 0) return true;
  *why = strerror(errno);
  if (known) RemoveIfSame(name, mine.st_dev, mine.st_ino);
  return false;
}

void OutputFolder::RemoveIfSame(const std::string& name, dev_t dev, ino_t ino) {
  struct stat there;
  if (m_fd >= 0 && fstatat(m_fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == dev &&
      there.st_ino == ino)
    unlinkat(m_fd, name.c_str(), 0);
}

std::string OutputFolder::Judge(dev_t fileSystem, const FileKey* created, const std::string& what) {
  const std::lock_guard<std::mutex> hold(m_judging);
  if (!m_probed.count(fileSystem)) {
    m_probed.insert(m_dev);
    m_probed.insert(fileSystem);
    m_graph = ProbeDeviceGraph(std::vector<dev_t>(m_probed.begin(), m_probed.end()), m_scanned);
  }
  const OutputVerdict verdict = JudgeOutputDevice(m_graph, m_scanned, fileSystem, created);
  m_refusedUnknown = false;
  switch (verdict.kind) {
    case OutputVerdict::Kind::Allowed:
      return std::string();
    case OutputVerdict::Kind::OnScannedDisk:
      return what + " lies on the scanned disk (" + verdict.reason + ")";
    case OutputVerdict::Kind::Unknown:
      if (m_allowUnknown) return std::string();
      m_refusedUnknown = true;
      return "cannot tell whether " + what + " lies on the scanned disk: " + verdict.reason;
  }
  return std::string();
}

}  // namespace platform
