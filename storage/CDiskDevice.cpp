#include "storage/CDiskDevice.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "libs/runlog/RunLog.h"
#include "platform/DiskTable.h"
#include "storage/CBasicPartitionDevice.h"
#include "storage/DiskStyleProbe.h"
#include "storage/ImageSectorSize.h"

namespace {

// `imageSectorSize` 0: an image file in the table's 512-byte sectors.
RawDiskOpener TableOpener(int number, int imageSectorSize = 0) {
  return [number, imageSectorSize](int* error) -> std::unique_ptr<platform::IRawDisk> {
    return platform::OpenDisk(number, error, imageSectorSize);
  };
}

void CopyTrimmed(char* out, const std::string& text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  const char* trimmed = TrimDescriptorString(buf.data());
  strncpy(out, trimmed, 259);
}

// The bus codes of StorageDeviceInfo.
int BusTypeOf(platform::DiskHardware::Bus bus) {
  switch (bus) {
    case platform::DiskHardware::Bus::Usb:
      return 7;
    case platform::DiskHardware::Bus::Nvme:
      return 17;
    case platform::DiskHardware::Bus::Ata:
      return 3;
    case platform::DiskHardware::Bus::Other:
      return 1;
    case platform::DiskHardware::Bus::Virtual:
      break;
  }
  return 0;
}

// A volume's place in sectors of some size.
struct VolumeWindow {
  uint64_t start = 0;
  uint64_t sectors = 0;
};

// The volume [start, start + sectors) of `table`-byte sectors in sectors of
// `size` bytes on a disk of `diskSectors` of them: false unless it begins on
// one; a partial last sector counts whole, none past the disk's end.
bool InSectorsOf(int size, int table, uint64_t start, uint64_t sectors, uint64_t diskSectors, VolumeWindow* out) {
  if (size <= 0 || table <= 0 || start > UINT64_MAX / static_cast<uint64_t>(table)) return false;
  const uint64_t first = start * static_cast<uint64_t>(table);
  if (first % static_cast<uint64_t>(size) != 0) return false;
  out->start = first / static_cast<uint64_t>(size);
  if (out->start >= diskSectors) return false;
  const uint64_t bytes =
      sectors > UINT64_MAX / static_cast<uint64_t>(table) ? UINT64_MAX : sectors * static_cast<uint64_t>(table);
  const uint64_t count = bytes / static_cast<uint64_t>(size) + (bytes % static_cast<uint64_t>(size) != 0);
  out->sectors = std::min(count, diskSectors - out->start);
  return out->sectors > 0;
}

// A window onto a disk device it owns: a volume of an image file read in
// sectors of a size under trial.
class OwnedWindow : public IStorageDevice {
 public:
  OwnedWindow(std::unique_ptr<CDiskDevice> disk, const VolumeWindow& w)
      : m_disk(std::move(disk)), m_window(m_disk.get(), w.start, w.sectors) {}
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    return m_window.ReadSectors(buffer, first, count);
  }
  uint64_t GetSectorCount() override { return m_window.GetSectorCount(); }
  int GetSectorSize() override { return m_window.GetSectorSize(); }
  int Open() override { return 1; }
  int Close() override { return 1; }
  uint64_t UnreadSectors(uint64_t first, uint64_t count, std::vector<BadSectorRange>* out = nullptr) override {
    return m_window.UnreadSectors(first, count, out);
  }

 private:
  std::unique_ptr<CDiskDevice> m_disk;
  CBasicPartitionDevice m_window;
};

}  // namespace

CDiskDevice::CDiskDevice(int diskNumber, bool strict) : CDiskDevice(diskNumber, TableOpener(diskNumber), strict) {}

CDiskDevice::CDiskDevice(int diskNumber, RawDiskOpener opener, bool strict)
    : CRawBackedDevice(std::move(opener), strict), m_diskNumber(diskNumber) {
  Open();
}

std::unique_ptr<CDiskDevice> CDiskDevice::OpenForRecovery(int diskNumber, uint64_t* start, uint64_t* sectors) {
  platform::DiskEntry entry;
  if (!platform::GetDiskEntry(diskNumber, &entry) || !entry.isImageFile)
    return std::make_unique<CDiskDevice>(diskNumber, TableOpener(diskNumber));
  const bool volume = start && sectors;
  const int table = entry.sectorSize > 0 ? entry.sectorSize : 512;
  VolumeWindow window;
  // The views the size is learnt through read strictly: a sector that does
  // not read there is no evidence, and costs one failed read rather than a
  // walk of the unreadable run behind it in a view that is then dropped.
  const int sectorSize = SectorSizeFromContent([&](int size) -> std::unique_ptr<IStorageDevice> {
    auto disk = std::make_unique<CDiskDevice>(diskNumber, TableOpener(diskNumber, size), true);
    if (!volume) return disk;
    VolumeWindow w;
    if (!InSectorsOf(size, table, *start, *sectors, disk->GetSectorCount(), &w)) return nullptr;
    return std::make_unique<OwnedWindow>(std::move(disk), w);
  });
  if (volume) {
    if (sectorSize == table) return std::make_unique<CDiskDevice>(diskNumber, TableOpener(diskNumber));
    auto disk = std::make_unique<CDiskDevice>(diskNumber, TableOpener(diskNumber, sectorSize));
    // The boot sector may name a size the volume does not begin on.
    if (!InSectorsOf(sectorSize, table, *start, *sectors, disk->GetSectorCount(), &window))
      return std::make_unique<CDiskDevice>(diskNumber, TableOpener(diskNumber));
    *start = window.start;
    *sectors = window.sectors;
    LogInfo("Disk %d: the volume at byte %llu of the image file %s is read in %d-byte sectors, as its content names",
            diskNumber, static_cast<unsigned long long>(window.start * sectorSize), entry.path.c_str(), sectorSize);
    return disk;
  }
  if (sectorSize != table)
    LogInfo("Disk %d: the image file %s is read in %d-byte sectors, as its content names", diskNumber,
            entry.path.c_str(), sectorSize);
  return std::make_unique<CDiskDevice>(diskNumber, TableOpener(diskNumber, sectorSize));
}

int CDiskDevice::Open() {
  if (m_diskNumber < 0 || m_diskNumber > 19) return 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sectorCount = 0;
    if (!ReopenLocked()) return 0;
  }
  GetSectorSize();
  uint64_t count = GetSectorCount();
  m_dynamicDisk = ProbeDiskStyle(this, count, GetSectorSize());
  return 1;
}

int CDiskDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  std::lock_guard<std::mutex> guard(m_lock);
  int result = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int error = 0;
    result = ReadLocked(buffer, first, count, &error);
    if (!result && platform::ClassifyReadError(error) == platform::ReadErrorClass::NotReady && m_notReadyCount < 3) {
      ++m_notReadyCount;
      LogInfo("--------------Disk Device 0x%x not ready ,we will try to read again",
              static_cast<unsigned>(m_diskNumber));
      bool reopened = ReopenLocked();
      LogInfo("--------------Disk Device handle = 0x%x", reopened ? 1u : 0u);
      continue;
    }
    m_notReadyCount = 0;
    break;
  }
  return result;
}

uint64_t CDiskDevice::GetSectorCount() {
  if (m_sectorCount > 0) return m_sectorCount;
  m_sectorCount = RawSectorCount();
  return m_sectorCount;
}

int CDiskDevice::GetDiskNumber() const {
  return (m_diskNumber >= 0 && m_diskNumber <= 20) ? m_diskNumber : -1;
}

uint32_t CDiskDevice::GetDiskSignature() {
  std::vector<uint8_t> sector(static_cast<size_t>(GetSectorSize()));
  if (!ReadSectors(sector.data(), 0, 1)) return 0xFFFFFFFFu;
  return ReadLE32(&sector[440]);
}

int CDiskDevice::QueryStorageProperty(StorageDeviceInfo* info) {
  if (!info) return 0;
  *info = StorageDeviceInfo{};
  platform::DiskHardware hardware;
  if (!platform::ReadDiskHardware(m_diskNumber, &hardware)) return 0;
  info->busType = BusTypeOf(hardware.bus);
  GetBusTypeName(info->busType, info->busTypeText, sizeof info->busTypeText);
  CopyTrimmed(info->vendor, hardware.vendor);
  CopyTrimmed(info->product, hardware.model);
  CopyTrimmed(info->productRevision, hardware.revision);
  CopyTrimmed(info->serialNumber, hardware.serial);
  return 1;
}
