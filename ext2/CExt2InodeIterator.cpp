#include "ext2/CExt2InodeIterator.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "ext2/CExt2FileSystem.h"
#include "ext2/CExt2SuperBlock.h"

CExt2InodeIterator::CExt2InodeIterator(const CExt2FileSystem* fs) : m_fs(fs) {
  if (!fs || !fs->HasGroupDescriptors()) return;
  const CExt2SuperBlock& super = fs->GetSuperBlock();
  m_blockSize = super.GetBlockSize();
  m_inodeSize = super.GetInodeSize();
  m_perGroup = super.InodesPerGroup();
  if (m_blockSize == 0 || m_perGroup == 0 || m_inodeSize < CExt2Inode::kRawSize || m_inodeSize > m_blockSize) return;
  m_groups = super.GetGroupCount();
  // Inode numbers are 32-bit: groups past them cannot be numbered.
  const uint64_t numbered = UINT32_MAX / m_perGroup;
  uint64_t room = 0;
  if (__builtin_mul_overflow(super.BlocksCount(), m_blockSize, &room)) room = UINT64_MAX;
  for (uint64_t g = 0; g < m_groups; ++g) {
    const uint64_t inUse = fs->GetGroupInodesInUse(g);
    m_unusedInodes += m_perGroup - std::min(m_perGroup, inUse);
    if (m_cappedGroup == UINT64_MAX && (g >= numbered || inUse * m_inodeSize > room)) m_cappedGroup = g;
    if (g >= m_cappedGroup) {
      m_cappedInodes += inUse;
      continue;
    }
    room -= inUse * m_inodeSize;
    m_total += inUse;
  }
  // The reserved inodes before the first ordinary one are not visited.
  const uint32_t begin = Begin(super);
  const uint64_t skipped = begin > 0 ? begin - 1 : 0;
  m_nextGroup = skipped / m_perGroup;
  m_nextIndex = skipped % m_perGroup;
  for (uint64_t g = 0; g <= m_nextGroup && g < m_groups; ++g)
    m_total -= std::min(Limit(g), g < m_nextGroup ? m_perGroup : m_nextIndex);
}

uint32_t CExt2InodeIterator::Begin(const CExt2SuperBlock& super) {
  return super.GetFirstInode();
}

uint64_t CExt2InodeIterator::Limit(uint64_t group) const {
  if (group >= m_groups || group >= m_cappedGroup) return 0;
  return std::min<uint64_t>(m_fs->GetGroupInodesInUse(group), m_perGroup);
}

bool CExt2InodeIterator::LoadPiece() {
  m_segments.clear();
  m_segment = 0;
  m_position = 0;
  while (m_nextGroup < m_groups && m_nextIndex >= Limit(m_nextGroup)) {
    ++m_nextGroup;
    m_nextIndex = 0;
  }
  if (m_nextGroup >= m_groups) return false;
  const uint64_t startByte = m_nextIndex * m_inodeSize;
  const uint64_t firstBlock = m_fs->GetInodeTableBlock(m_nextGroup) + startByte / m_blockSize;
  const uint64_t lead = startByte % m_blockSize;
  const uint64_t count = std::min(Limit(m_nextGroup) - m_nextIndex, (kMaxReadBytes - lead) / m_inodeSize);
  m_segments.push_back({m_nextGroup, m_nextIndex, count, static_cast<size_t>(lead)});
  uint64_t end = lead + count * m_inodeSize;
  m_nextIndex += count;
  // On into the next groups' tables while each starts where the piece ends.
  while (m_nextIndex == m_perGroup && m_nextGroup + 1 < m_groups && end % m_blockSize == 0) {
    const uint64_t next = m_nextGroup + 1;
    const uint64_t room = (kMaxReadBytes - end) / m_inodeSize;
    const uint64_t inUse = Limit(next);
    if (room == 0 || inUse == 0 || m_fs->GetInodeTableBlock(next) != firstBlock + end / m_blockSize) break;
    const uint64_t take = std::min(inUse, room);
    m_segments.push_back({next, 0, take, static_cast<size_t>(end)});
    end += take * m_inodeSize;
    m_nextGroup = next;
    m_nextIndex = take;
  }
  ReadPiece(firstBlock, (end + m_blockSize - 1) / m_blockSize);
  return true;
}

void CExt2InodeIterator::ReadPiece(uint64_t firstBlock, uint64_t blocks) {
  m_piece.resize(static_cast<size_t>(blocks * m_blockSize));
  try {
    m_fs->ReadBlocks(m_piece.data(), firstBlock, static_cast<uint32_t>(blocks));
    return;
  } catch (const std::exception&) {
  }
  // Block by block, so that one bad block costs only its own inodes.
  for (uint64_t b = 0; b < blocks; ++b) {
    uint8_t* into = m_piece.data() + b * m_blockSize;
    try {
      m_fs->ReadBlocks(into, firstBlock + b, 1);
    } catch (const std::exception&) {
      std::memset(into, 0, static_cast<size_t>(m_blockSize));
      ++m_unreadableBlocks;
    }
  }
}

bool CExt2InodeIterator::Next() {
  for (;;) {
    if (m_segment < m_segments.size()) {
      const Segment& s = m_segments[m_segment];
      if (m_position < s.count) {
        m_current = m_piece.data() + s.offset + m_position * m_inodeSize;
        m_number = static_cast<uint32_t>(s.group * m_perGroup + s.first + m_position + 1);
        ++m_position;
        return true;
      }
      ++m_segment;
      m_position = 0;
      continue;
    }
    if (!m_fs || !LoadPiece()) {
      m_current = nullptr;
      return false;
    }
  }
}

CExt2Inode CExt2InodeIterator::GetInode() const {
  return CExt2Inode(m_fs, m_current, m_number, static_cast<uint32_t>(m_inodeSize));
}
