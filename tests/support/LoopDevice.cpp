#include "tests/support/LoopDevice.h"

#include <gtest/gtest.h>

namespace testutil {

LoopDevice::LoopDevice(const std::string& image, int sectorSize, int flags) {
  LoopRequest request;
  request.image = image;
  request.sectorSize = sectorSize;
  request.partitions = (flags & kPartitions) != 0;
  request.readOnly = (flags & kReadOnly) != 0;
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
