#include "storage/IStorageDevice.h"

#include "storage/CSimulateStorageDevice.h"

IStorageDevice* IStorageDevice::Get512ByteDevice() {
  if (GetSectorSize() == 512) return this;
  if (!m_view512) m_view512 = new CSimulateStorageDevice(this);
  return m_view512;
}
