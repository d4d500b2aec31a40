#include "platform/VolumeNode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/WinError.h"

namespace platform {

uint32_t VolumeNode::Open(const VolumeLocation& where) {
  Close();
  const std::string& node = where.devicePath.empty() ? where.imagePath : where.devicePath;
  m_fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  return m_fd < 0 ? WinErrorFromErrno(errno) : 0;
}

bool VolumeNode::Sync() {
  return m_fd >= 0 && (fsync(m_fd) == 0 || errno == EINVAL);
}

void VolumeNode::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

bool SyncFileSystems(const std::vector<std::string>& mountPoints) {
  bool ok = true;
  for (const auto& point : mountPoints) {
    int dir = open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || syncfs(dir) != 0) ok = false;
    if (dir >= 0) close(dir);
  }
  return ok;
}

}  // namespace platform
