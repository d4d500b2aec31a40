#include "storage/CRawBackedDevice.h"

#include <cerrno>
#include <cstring>

#include "storage/CScanOptions.h"
#include "platform/RawDisk.h"

CRawBackedDevice::CRawBackedDevice(RawDiskOpener opener, bool strict) : m_opener(std::move(opener)), m_strict(strict) {}

CRawBackedDevice::~CRawBackedDevice() = default;

int CRawBackedDevice::Close() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_disk.reset();
  return 1;
}

bool CRawBackedDevice::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_disk != nullptr || m_released;
}

void CRawBackedDevice::ReleaseUntilUsed() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_released = true;
  m_disk.reset();
}

int CRawBackedDevice::GetSectorSize() {
  if (m_sectorSize > 0) return m_sectorSize;
  std::lock_guard<std::mutex> guard(m_lock);
  return SectorSizeLocked();
}

int CRawBackedDevice::SectorSizeLocked() {
  if (m_sectorSize > 0) return m_sectorSize;
  if (!m_disk) return 512;  // not cached: asked again once open
  int ss = m_disk->SectorSize();
  m_sectorSize = (ss > 0 && ss % 512 == 0) ? ss : 512;
  m_reader.SetSectorSize(m_sectorSize);
  return m_sectorSize;
}

bool CRawBackedDevice::ReopenLocked() {
  m_disk.reset();
  if (!m_opener) return false;
  int error = 0;
  m_disk = m_opener(&error);
  if (!m_disk) return false;
  // What a strict reader reads feeds its writes, which go out in whole
  // blocks of the disk: it reads them whole too.
  if (m_strict) m_disk->ReadInWholePages();
  m_sectorSize = 0;
  SectorSizeLocked();
  // Devices that substitute zeros for failed reads share what they found.
  if (!m_strict) m_reader.ShareWith(m_disk->Place());
  return true;
}

int CRawBackedDevice::ReadLocked(void* buffer, uint64_t first, uint64_t count, int* error) {
  if (!m_disk && m_released && !ReopenLocked()) {
    *error = ENXIO;
    m_lastError = ENXIO;
    return 0;
  }
  int skip = m_strict ? 0 : GetScanOptions()->skipBadSectors;
  const uint64_t ss = static_cast<uint64_t>(SectorSizeLocked());
  const uint64_t tail = PartialTailBytesLocked();
  const uint64_t whole = tail ? m_disk->ByteSize() / ss : 0;
  int ok = 0;
  if (tail && buffer && first <= whole && count > whole - first && count - (whole - first) == 1) {
    // The partial last sector: its bytes, then zeros.
    const uint64_t before = whole - first;
    auto* out = static_cast<uint8_t*>(buffer);
    ok = before == 0 || m_reader.ReadSector(m_disk.get(), out, first, before, skip, error);
    if (ok) {
      uint8_t* last = out + before * ss;
      *error = m_disk->ReadAt(last, whole * ss, static_cast<size_t>(tail));
      if (*error && skip && platform::ClassifyReadError(*error) == platform::ReadErrorClass::Media) {
        // A bad partial sector is lost alone, as any other.
        memset(last, 0, static_cast<size_t>(tail));
        m_reader.MarkUnread(whole);
        *error = 0;
      }
      ok = *error == 0;
      if (ok) memset(last + tail, 0, static_cast<size_t>(ss - tail));
    }
  } else {
    ok = m_reader.ReadSector(m_disk.get(), buffer, first, count, skip, error);
  }
  m_lastError = ok ? 0 : (*error ? *error : -1);
  if (m_released) m_disk.reset();
  return ok;
}

uint64_t CRawBackedDevice::UnreadSectors(uint64_t first, uint64_t count, std::vector<BadSectorRange>* out) {
  if (count == 0 || first > UINT64_MAX - (count - 1)) return 0;
  return m_reader.Unread(first, first + count - 1, out);
}

uint64_t CRawBackedDevice::PartialTailBytesLocked() {
  if (m_strict || !m_disk) return 0;
  return m_disk->ByteSize() % static_cast<uint64_t>(SectorSizeLocked());
}

uint64_t CRawBackedDevice::RawSectorCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_disk && !(m_released && ReopenLocked())) return 0;
  const uint64_t sectors =
      m_disk->ByteSize() / static_cast<uint64_t>(SectorSizeLocked()) + (PartialTailBytesLocked() ? 1 : 0);
  if (m_released) m_disk.reset();
  return sectors;
}
