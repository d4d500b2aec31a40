#include "storage/CStorageDeviceWithCache.h"

#include <algorithm>
#include <cstring>

#include "platform/HeapPages.h"

CStorageDeviceWithCache::CStorageDeviceWithCache(IStorageDevice* inner) : m_inner(inner) {
  SetBlockSectors(1000);
}

CStorageDeviceWithCache::~CStorageDeviceWithCache() {
  StopCache();
}

int CStorageDeviceWithCache::SetBlockSectors(uint32_t sectors) {
  StopCache();  // queued blocks of the old size are of no use
  m_blockSectors = sectors;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_spare.clear();
    m_bufferBytes = size_t{sectors} * static_cast<size_t>(GetSectorSize());
    m_current = TakeBufferLocked();
  }
  m_currentSectors = 0;
  m_currentBlock = kNoBlock;
  return 1;
}

bool CStorageDeviceWithCache::IsBlockInRange(uint32_t block) {
  if (m_blockSectors == 0 || !m_inner) return false;
  const uint64_t count = m_inner->GetSectorCount();
  return block < (count + m_blockSectors - 1) / m_blockSectors;
}

uint64_t CStorageDeviceWithCache::GetSectorCount() {
  return m_inner ? m_inner->GetSectorCount() : 0;
}

int CStorageDeviceWithCache::GetSectorSize() {
  int ss = m_inner ? m_inner->GetSectorSize() : 512;
  return ss > 0 ? ss : 512;
}

int CStorageDeviceWithCache::InnerRead(void* buffer, uint64_t first, uint64_t count) {
  std::lock_guard<std::mutex> guard(m_innerLock);
  return m_inner->ReadSectors(buffer, first, count);
}

CStorageDeviceWithCache::Buffer CStorageDeviceWithCache::TakeBufferLocked() {
  if (!m_spare.empty()) {
    Buffer b = std::move(m_spare.back());
    m_spare.pop_back();
    return b;
  }
  // Large pages spare the scan that looks at every sector a miss in the
  // address translation every few sectors.
  if (m_bufferBytes == 0) return nullptr;
  return Buffer(static_cast<uint8_t*>(platform::AllocateIoBuffer(m_bufferBytes)));
}

void CStorageDeviceWithCache::SetReadBlocks(uint32_t blocks) {
  m_readBlocks = std::min<uint32_t>(std::max<uint32_t>(blocks, 1), 8);
}

void CStorageDeviceWithCache::StartCache() {
  if (!m_inner || m_blockSectors == 0 || m_thread.joinable()) return;
  m_running = 1;
  m_readPosition = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_threadDone = false;
  }
  m_thread = std::thread(&CStorageDeviceWithCache::CacheThread, this);
}

void CStorageDeviceWithCache::CacheThread() {
  const uint64_t total = m_inner->GetSectorCount();
  const uint64_t ss = static_cast<uint64_t>(GetSectorSize());
  // Several blocks read in one request (without the buffer, or where that
  // read failed, each block is read on its own: a bad sector then costs
  // only the block it lies in).
  // The blocks read together stay in their buffer: each block handed over
  // holds it, and a buffer no block holds any more is read into again.
  const uint64_t groupSectors = uint64_t{m_readBlocks} * m_blockSectors;
  std::vector<std::shared_ptr<uint8_t>> groups;  // every group buffer made
  std::shared_ptr<uint8_t> group;                // the one being handed out
  uint64_t groupFirst = 0, groupCount = 0;       // the sectors it holds
  uint64_t failedEnd = 0;                        // blocks before this sector are read on their own
  while (m_running) {
    Block block;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_space.wait(guard, [&] { return !m_running || m_queue.size() < m_queueLimit; });
    }
    if (!m_running || m_readPosition >= total) break;
    block.index = m_readPosition / m_blockSectors;
    block.sectors = std::min<uint64_t>(m_blockSectors, total - m_readPosition);
    const auto held = [&] {
      return group && groupCount && m_readPosition >= groupFirst &&
             m_readPosition + block.sectors <= groupFirst + groupCount;
    };
    if (m_readBlocks > 1 && !held() && m_readPosition >= failedEnd) {
      group.reset();
      for (const auto& g : groups)
        if (g.use_count() == 1) group = g;  // no block holds it any more
      if (!group && groups.size() < 4) {
        if (auto* p = static_cast<uint8_t*>(platform::AllocateIoBuffer(groupSectors * ss)))
          groups.emplace_back(p, [](uint8_t* q) { free(q); });
        if (!groups.empty() && groups.back().use_count() == 1) group = groups.back();
      }
      groupCount = 0;
      if (group) {
        const uint64_t n = std::min(groupSectors, total - m_readPosition);
        groupFirst = m_readPosition;
        groupCount = InnerRead(group.get(), m_readPosition, n) != 0 ? n : 0;
        if (groupCount == 0) failedEnd = m_readPosition + n;
      }
    }
    if (held()) {
      block.group = group;
      block.bytes = group.get() + (m_readPosition - groupFirst) * ss;
      block.ok = true;
    } else {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        block.data = TakeBufferLocked();
      }
      // Without a buffer the block is queued as failed: its reads go through.
      block.ok = block.data && InnerRead(block.data.get(), m_readPosition, block.sectors) != 0;
      block.bytes = block.data.get();
    }
    m_readPosition += block.sectors;
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.push_back(std::move(block));
    m_data.notify_all();
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_threadDone = true;
  m_data.notify_all();
}

int CStorageDeviceWithCache::SetCurCacheBlock(uint32_t block) {
  if (!m_inner || !IsBlockInRange(block)) return 0;
  if (!m_current) return 1;
  m_currentBlock = kNoBlock;
  m_currentSectors = 0;
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_data.wait(guard, [&] { return !m_queue.empty() || m_threadDone; });
    // Blocks the consumer went past are dropped.
    while (!m_queue.empty() && m_queue.front().index < block) {
      if (m_queue.front().data) m_spare.push_back(std::move(m_queue.front().data));
      m_queue.pop_front();
      m_space.notify_all();
    }
    if (!m_queue.empty() || m_threadDone) break;
  }
  if (!m_queue.empty() && m_queue.front().index == block) {
    Block& b = m_queue.front();
    if (b.ok && b.sectors <= m_blockSectors) {
      // The block's buffer becomes the current one; the old current one is
      // recycled. A block read with others is served from their buffer.
      if (b.data) {
        std::swap(m_current, b.data);
        m_currentGroup.reset();
        m_currentBytes = m_current.get();
      } else {
        m_currentGroup = std::move(b.group);
        m_currentBytes = b.bytes;
      }
      m_currentSectors = b.sectors;
      m_currentBlock = block;
    }
    b.group.reset();
    if (b.data) m_spare.push_back(std::move(b.data));
    m_queue.pop_front();
    m_space.notify_all();
  }
  // Otherwise (asked out of order, or the read-ahead failed or ended) the
  // block's reads go to the inner device.
  return 1;
}

void CStorageDeviceWithCache::StopCache() {
  m_running = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_space.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> guard(m_lock);
  m_queue.clear();
  m_threadDone = true;
  m_data.notify_all();
}

const uint8_t* CStorageDeviceWithCache::PeekSectors(uint64_t first, uint64_t count) {
  if (m_currentBlock == kNoBlock || !m_currentBytes || count == 0) return nullptr;
  const uint64_t begin = m_currentBlock * m_blockSectors;
  if (first < begin || first - begin > m_currentSectors || count > m_currentSectors - (first - begin)) return nullptr;
  return m_currentBytes + (first - begin) * static_cast<uint64_t>(GetSectorSize());
}

int CStorageDeviceWithCache::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!m_inner || !buffer) return 0;
  if (m_currentBlock == kNoBlock) return InnerRead(buffer, first, count);
  const uint64_t ss = static_cast<uint64_t>(GetSectorSize());
  const uint64_t begin = m_currentBlock * m_blockSectors;
  const uint64_t end = begin + m_currentSectors;
  auto* out = static_cast<uint8_t*>(buffer);
  int result = 1;
  if (first < begin) {
    uint64_t n = std::min(count, begin - first);
    result = InnerRead(out, first, n);
    if (n == count) return result;
    out += n * ss;
    first += n;
    count -= n;
  }
  if (first >= begin && first < end) {
    uint64_t n = std::min(first + count, end) - first;
    memcpy(out, m_currentBytes + (first - begin) * ss, static_cast<size_t>(n * ss));
    out += n * ss;
    first += n;
    count -= n;
    if (count == 0) return result;
  }
  int rest = InnerRead(out, first, count);
  return result && rest;
}
