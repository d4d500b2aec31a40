#include "tests/support/LoopDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace testutil {

namespace {

LoopRequest RequestOf(const std::string& image, int sectorSize, int flags) {
  LoopRequest request;
  request.image = image;
  request.sectorSize = sectorSize;
  request.partitions = (flags & LoopDevice::kPartitions) != 0;
  request.readOnly = (flags & LoopDevice::kReadOnly) != 0;
  return request;
}

}  // namespace

LoopDevice::LoopDevice(const std::string& image, int sectorSize, int flags)
    : LoopDevice(RequestOf(image, sectorSize, flags)) {}

LoopDevice::LoopDevice(const LoopRequest& request) {
  AttachLoop(request, &m_loop, &m_error);
}

LoopDevice::~LoopDevice() {
  if (!Detach()) ADD_FAILURE() << m_error;
}

std::string LoopDevice::ReadDirect(uint64_t offset, size_t length, std::string* error) const {
  const int fd = open(Path().c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + Path() + " with O_DIRECT: " + strerror(errno);
    return std::string();
  }
  int sectorSize = 0;
  if (ioctl(fd, BLKSSZGET, &sectorSize) != 0 || sectorSize <= 0) {
    *error = "BLKSSZGET on " + Path() + ": " + strerror(errno);
    close(fd);
    return std::string();
  }
  const uint64_t ss = static_cast<uint64_t>(sectorSize);
  const uint64_t from = offset / ss * ss;
  const size_t span = static_cast<size_t>((offset + length + ss - 1) / ss * ss - from);
  void* raw = nullptr;
  if (posix_memalign(&raw, std::max<size_t>(4096, static_cast<size_t>(ss)), span) != 0) {
    *error = "no memory for " + std::to_string(span) + " bytes";
    close(fd);
    return std::string();
  }
  const std::unique_ptr<char, decltype(&free)> buffer(static_cast<char*>(raw), &free);
  size_t got = 0;
  while (got < span) {
    const ssize_t n = pread(fd, buffer.get() + got, span - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "O_DIRECT read of " + std::to_string(span) + " bytes at " + std::to_string(from) + " of " + Path() +
               (n < 0 ? std::string(": ") + strerror(errno) : std::string(": the device ended"));
      close(fd);
      return std::string();
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return std::string(buffer.get() + (offset - from), length);
}

bool LoopDevice::WaitForPartition(int n) {
  return SettleLoopPartitions(m_loop, n, &m_error);
}

bool LoopDevice::Detach(const std::function<void(int ms)>& pause) {
  return DetachLoop(&m_loop, &m_error, pause);
}

}  // namespace testutil
