#include "carving/CSectorWindowReader.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "storage/IStorageDevice.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"

namespace {

// Sector sizes a reader accepts; any other makes a reader without data.
bool UsableSectorSize(int s) {
  return s >= 512 && s <= 65536 && (s & (s - 1)) == 0;
}

// Buffers of readers gone, kept for the next reader of this thread.
class BufferPool {
 public:
  std::unique_ptr<uint8_t[]> Take(size_t bytes) {
    for (auto it = m_spare.begin(); it != m_spare.end(); ++it)
      if (it->first == bytes) {
        std::unique_ptr<uint8_t[]> b = std::move(it->second);
        m_spare.erase(it);
        return b;
      }
    return std::unique_ptr<uint8_t[]>(new uint8_t[bytes]);
  }
  void Give(size_t bytes, std::unique_ptr<uint8_t[]> buffer) {
    if (!buffer) return;
    if (m_spare.size() >= kMaxSpare) m_spare.erase(m_spare.begin());
    m_spare.emplace_back(bytes, std::move(buffer));
  }

 private:
  static constexpr size_t kMaxSpare = 4;
  std::vector<std::pair<size_t, std::unique_ptr<uint8_t[]>>> m_spare;
};

BufferPool& ThreadPool() {
  thread_local BufferPool pool;
  return pool;
}

}  // namespace

CSectorWindowReader::CSectorWindowReader(IStorageDevice* device, uint64_t startSector)
    : m_device(device), m_startSector(startSector) {
  if (m_device) {
    const int s = m_device->GetSectorSize();
    if (UsableSectorSize(s))
      m_sectorSize = static_cast<uint32_t>(s);
    else
      m_device = nullptr;
  }
  m_windowBytes = kWindowSectors * m_sectorSize;
  m_bufferBytes = static_cast<size_t>(kBufferSectors * m_sectorSize);
  if (m_device) m_buffer = ThreadPool().Take(m_bufferBytes);
}

CSectorWindowReader::~CSectorWindowReader() {
  ThreadPool().Give(m_bufferBytes, std::move(m_buffer));
}

uint64_t CSectorWindowReader::ReadReadablePrefix(uint64_t first, uint64_t count) {
  if (m_device->ReadSectors(m_buffer.get(), first, count)) return count;
  // Some sector cannot be read: the longest readable run from `first`,
  // found by halving (a read that touches a bad sector fails).
  uint64_t good = 0, bad = count;
  bool bufferHoldsGood = true;  // the buffer's first `good` sectors are data
  while (bad - good > 1) {
    const uint64_t mid = good + (bad - good) / 2;
    bufferHoldsGood = m_device->ReadSectors(m_buffer.get(), first, mid) != 0;
    if (bufferHoldsGood)
      good = mid;
    else
      bad = mid;
  }
  // A failed read may have left anything in the buffer.
  if (good && !bufferHoldsGood && !m_device->ReadSectors(m_buffer.get(), first, good)) return 0;
  return good;
}

bool CSectorWindowReader::Load(uint64_t window) {
  m_loadedWindow = -1;
  m_validBytes = 0;
  if (!RawRunGoesOn()) return false;
  uint64_t first = 0;
  if (__builtin_mul_overflow(window, kWindowSectors, &first) || __builtin_add_overflow(first, m_startSector, &first))
    return false;
  uint64_t count = kBufferSectors;
  // A device that cannot tell its size is read as far as it lets us.
  const uint64_t total = m_device->GetSectorCount();
  if (total) {
    if (first >= total) return false;
    count = std::min(count, total - first);
  }
  const uint64_t good = ReadReadablePrefix(first, count);
  if (good == 0) return false;
  m_validBytes = static_cast<size_t>(good * m_sectorSize);
  memset(m_buffer.get() + m_validBytes, 0, m_bufferBytes - m_validBytes);
  m_loadedWindow = static_cast<int64_t>(window);
  return true;
}

const uint8_t* CSectorWindowReader::GetData(uint64_t offset, size_t& available) {
  available = 0;
  if (!m_device) return nullptr;
  const uint64_t window = offset / m_windowBytes;
  if (static_cast<int64_t>(window) != m_loadedWindow && !Load(window)) return nullptr;
  const size_t inWindow = static_cast<size_t>(offset % m_windowBytes);
  if (inWindow >= m_validBytes) return nullptr;
  available = m_validBytes - inWindow;
  return m_buffer.get() + inWindow;
}

size_t CSectorWindowReader::Read(uint64_t offset, void* buffer, size_t length) {
  if (!buffer) return 0;
  size_t done = 0;
  while (done < length && offset + done >= offset) {
    size_t available = 0;
    const uint8_t* p = GetData(offset + done, available);
    if (!p) break;
    const size_t n = std::min(available, length - done);
    memcpy(static_cast<uint8_t*>(buffer) + done, p, n);
    done += n;
  }
  return done;
}

size_t CSectorWindowReader::ReadPadded(uint64_t offset, void* buffer, size_t length) {
  if (!buffer) return 0;
  const size_t done = Read(offset, buffer, length);
  memset(static_cast<uint8_t*>(buffer) + done, 0, length - done);
  return done;
}

uint64_t CSectorWindowReader::UnreadRunEnd(uint64_t from, uint64_t to) {
  if (!m_device || to <= from) return 0;
  const uint64_t ss = m_sectorSize;
  uint64_t first = 0, last = 0;
  if (__builtin_add_overflow(m_startSector, from / ss, &first) ||
      __builtin_add_overflow(m_startSector, (to - 1) / ss, &last))
    return 0;
  std::vector<BadSectorRange> ranges;
  if (!m_device->UnreadSectors(first, last - first + 1, &ranges) || ranges.empty()) return 0;
  uint64_t runLast = ranges.front().endSector;
  // The run whole: the device answered it clipped to the sectors asked.
  const uint64_t total = m_device->GetSectorCount();
  if (runLast == last && runLast != UINT64_MAX && (!total || runLast + 1 < total)) {
    const uint64_t next = runLast + 1;
    ranges.clear();
    if (m_device->UnreadSectors(next, total ? total - next : UINT64_MAX - next, &ranges))
      for (const BadSectorRange& r : ranges) {
        if (r.startSector != runLast + 1) break;
        runLast = r.endSector;
      }
  }
  uint64_t end = 0;
  if (runLast == UINT64_MAX || __builtin_mul_overflow(runLast + 1 - m_startSector, ss, &end)) return UINT64_MAX;
  return end;
}

bool CSectorWindowReader::PassesDeviceEnd(uint64_t size) const {
  return ::PassesDeviceEnd(m_device, m_startSector, size);
}

uint64_t CSectorWindowReader::ClipToDeviceEnd(uint64_t size) const {
  if (!m_device) return 0;
  const uint64_t total = m_device->GetSectorCount();
  if (total == 0) return size;
  const uint64_t room = m_startSector < total ? (total - m_startSector) * m_sectorSize : 0;
  return size < room ? size : room;
}
