#include "tests/support/LoopDevice.h"

#include <gtest/gtest.h>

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

bool LoopDevice::WaitForPartition(int n) {
  return SettleLoopPartitions(m_loop, n, &m_error);
}

bool LoopDevice::Detach(const std::function<void(int ms)>& pause) {
  return DetachLoop(&m_loop, &m_error, pause);
}

}  // namespace testutil
