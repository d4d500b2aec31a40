#include "hfsplus/CHFSPlusRawfile.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "hfsplus/CHFSPlusFileCache.h"
#include "hfsplus/CHFSPlusVolume.h"
#include "hfsplus/HFSPlusForkExtents.h"
#include "hfsplus/HFSPlusOutput.h"
#include "hfsplus/ReturnError.h"
#include "storage/SafeAlloc.h"

CHFSPlusRawfile::CHFSPlusRawfile(CHFSPlusVolume* volume, uint32_t fileId, const HFSPlusForkData& fork)
    : m_volume(volume), m_fileId(fileId) {
  if (!volume) {
    m_status = HFS_RETURN_ERROR(kHFSBadArgument);
    return;
  }
  const HFSPlusVolumeHeader* header = volume->GetVolumeHeader();
  const uint32_t volumeBlocks = header ? header->totalBlocks : 0;
  ForkExtentWalk how;
  how.fileId = fileId;
  // The extents file cannot use the overflow tree.
  how.volume = fileId == kHFSExtentsFileID ? nullptr : volume;
  how.maxExtents = kMaxExtents;
  int searchStatus = kHFSOk;
  const EForkWalkEnd end = WalkForkExtents(
      how, fork,
      [&](const HFSPlusExtentDescriptor& e) {
        // Every extent lies inside the volume.
        if (uint64_t(e.startBlock) + e.blockCount > volumeBlocks) return false;
        m_chain.push_back(e);
        return true;
      },
      &searchStatus);
  if (end != EForkWalkEnd::Complete) {
    m_status = HFS_RETURN_ERROR(kHFSBadStructure);
    return;
  }
  m_status = kHFSOk;
}

CHFSPlusRawfile::~CHFSPlusRawfile() {
  m_volume = nullptr;
  m_fileId = 0;
  m_status = kHFSMissing;
}

uint64_t CHFSPlusRawfile::Read(uint64_t offset, void* buffer, uint64_t size) {
  const HFSPlusVolumeHeader* header = m_volume ? m_volume->GetVolumeHeader() : nullptr;
  if (!header) {
    m_status = m_volume ? m_volume->GetState() : kHFSBadArgument;
    return 0;
  }
  if (m_chain.empty()) {
    m_status = HFS_RETURN_ERROR(kHFSMissing);
    return 0;
  }
  if (!buffer) {
    m_status = HFS_RETURN_ERROR(kHFSBadArgument);
    return 0;
  }
  const uint64_t B = header->blockSize;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t delivered = 0;
  uint64_t before = 0;  // bytes of the extents before the current one
  size_t i = 0;
  while (i < m_chain.size() && before + m_chain[i].blockCount * B <= offset) before += m_chain[i++].blockCount * B;
  uint64_t position = offset - before;
  while (delivered < size) {
    if (i >= m_chain.size() || B == 0) {
      m_status = HFS_RETURN_ERROR(kHFSBadStructure);
      break;
    }
    uint64_t extentBytes = m_chain[i].blockCount * B;
    uint64_t chunk = extentBytes - position;
    if (chunk > size - delivered) chunk = size - delivered;
    uint64_t got = m_volume->Read(m_chain[i].startBlock * B + position, out + delivered, chunk);
    delivered += got;
    if (got < chunk) {
      m_status = HFS_RETURN_ERROR(kHFSShortRead);
      break;
    }
    position = 0;
    ++i;
  }
  if (delivered < size)
    HFSPlusError(hfs_error::kShortRead, "CHFSPlusRawfile::Read", "Location%" PRIu64 "Size%" PRIu64, offset,
                 size - delivered);
  return delivered;
}

bool CHFSPlusRawfile::UnreadBytes(uint64_t offset, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>& out) {
  const HFSPlusVolumeHeader* header = m_volume ? m_volume->GetVolumeHeader() : nullptr;
  const uint64_t B = header ? header->blockSize : 0;
  if (B == 0 || size == 0 || offset > UINT64_MAX - size) return false;
  bool any = false;
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  uint64_t before = 0;  // bytes of the extents before the current one
  for (const HFSPlusExtentDescriptor& e : m_chain) {
    const uint64_t bytes = uint64_t(e.blockCount) * B;
    if (before >= offset + size) break;
    if (before + bytes > offset) {
      const uint64_t from = std::max(offset, before), to = std::min(offset + size, before + bytes);
      const uint64_t at = uint64_t(e.startBlock) * B;
      pieces.clear();
      if (m_volume->UnreadBytes(at + (from - before), to - from, pieces)) {
        for (const auto& p : pieces) out.emplace_back(p.first - at + before, p.second - at + before);
        any = true;
      }
    }
    before += bytes;
  }
  return any;
}

void CHFSPlusFileCache::FreeWindow::operator()(uint8_t* p) const {
  FreeBuffer(p);
}

uint64_t CHFSPlusFileCache::Read(uint64_t offset, void* buffer, uint64_t size) {
  const HFSPlusVolumeHeader* header = m_volume ? m_volume->GetVolumeHeader() : nullptr;
  uint64_t fileBytes = 0;
  if (header)
    for (const HFSPlusExtentDescriptor& e : m_chain) fileBytes += uint64_t(e.blockCount) * header->blockSize;
  // Large reads, and reads the window cannot serve, go straight through.
  if (!buffer || size > kCacheSize / 4 || offset >= fileBytes || size > fileBytes - offset)
    return CHFSPlusRawfile::Read(offset, buffer, size);
  Window* window = nullptr;
  for (Window& w : m_windows)
    if (w.held && offset >= w.start && offset + size <= w.start + w.held) window = &w;
  if (!window) {
    window = m_windows[0].used <= m_windows[1].used ? &m_windows[0] : &m_windows[1];
    if (!window->bytes) window->bytes.reset(AllocBuffer(static_cast<uint32_t>(kCacheSize)));
    const uint64_t start = offset / 4096 * 4096;
    const uint64_t length = fileBytes - start < kCacheSize ? fileBytes - start : kCacheSize;
    window->held = CHFSPlusRawfile::Read(start, window->bytes.get(), length);
    window->start = start;
    if (offset + size > start + window->held) {
      window->held = 0;
      return CHFSPlusRawfile::Read(offset, buffer, size);
    }
  }
  window->used = ++m_tick;
  std::memcpy(buffer, window->bytes.get() + (offset - window->start), size);
  m_status = kHFSOk;
  return size;
}
