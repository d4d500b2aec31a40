#include "ext2/Ext2BlockBitmap.h"

#include <algorithm>
#include <exception>

#include "ext2/CExt2FileSystem.h"
#include "scan/IDataRunList.h"

namespace {
void SetBlockBit(const CExt2SuperBlock& super, uint64_t group, uint64_t block, std::vector<uint8_t>& bits) {
  const uint64_t first = super.GetGroupFirstBlock(group);
  const uint32_t ratio = super.GetClusterRatio();
  if (ratio == 0 || block < first || block - first >= super.BlocksPerGroup()) return;
  const uint64_t cluster = (block - first) / ratio;
  if (cluster / 8 < bits.size()) bits[static_cast<size_t>(cluster / 8)] |= static_cast<uint8_t>(1u << (cluster % 8));
}
}  // namespace

void Ext2BlockBitmap::StartBitmap(uint64_t group, std::vector<uint8_t>& bits) const {
  const CExt2SuperBlock& super = m_fs.GetSuperBlock();
  const uint64_t first = super.GetGroupFirstBlock(group);
  const uint64_t base = std::min<uint64_t>(super.GetGroupBaseBlocks(group), super.BlocksPerGroup());
  for (uint64_t b = 0; b < base; ++b) SetBlockBit(super, group, first + b, bits);
  SetBlockBit(super, group, m_fs.GetBlockBitmapBlock(group), bits);
  SetBlockBit(super, group, m_fs.GetInodeBitmapBlock(group), bits);
  const uint64_t table = m_fs.GetInodeTableBlock(group);
  const uint64_t tableBlocks = std::min<uint64_t>(super.GetInodeTableBlocks(), super.BlocksPerGroup());
  for (uint64_t b = 0; b < tableBlocks; ++b) SetBlockBit(super, group, table + b, bits);
}

const std::vector<uint8_t>& Ext2BlockBitmap::Group(uint64_t group) {
  auto known = m_groups.find(group);
  if (known != m_groups.end()) return known->second;
  std::vector<uint8_t>& bytes = m_groups[group];
  CExt2FileSystem::BlockBitmapKind kind = CExt2FileSystem::BlockBitmapKind::kOnDisk;
  const uint64_t block = m_fs.GetBlockBitmapBlock(group, &kind);
  const uint32_t blockSize = m_fs.GetSuperBlock().GetBlockSize();
  if (block == 0 || blockSize == 0 || kind == CExt2FileSystem::BlockBitmapKind::kUnknown) return bytes;
  bytes.assign(blockSize, 0);
  if (kind == CExt2FileSystem::BlockBitmapKind::kNeverWritten) {
    StartBitmap(group, bytes);
    return bytes;
  }
  if (!m_fs.IsValidBlock(block)) {
    bytes.clear();
    return bytes;
  }
  try {
    m_fs.ReadBlocks(bytes.data(), block, 1);
  } catch (const std::exception&) {
    bytes.clear();
  }
  return bytes;
}

int Ext2BlockBitmap::IsBlockInUse(uint64_t block) {
  const CExt2SuperBlock& super = m_fs.GetSuperBlock();
  const uint64_t first = super.FirstDataBlock(), perGroup = super.BlocksPerGroup();
  const uint32_t ratio = super.GetClusterRatio();
  if (perGroup == 0 || ratio == 0 || block < first || !m_fs.IsValidBlock(block)) return -1;
  const uint64_t cluster = (block - first) % perGroup / ratio;
  const std::vector<uint8_t>& bits = Group((block - first) / perGroup);
  if (cluster / 8 >= bits.size()) return -1;
  return (bits[static_cast<size_t>(cluster / 8)] >> (cluster % 8)) & 1;
}

int Ext2BlockBitmap::RunsInUse(const IDataRunList& runs) {
  int answer = 0;
  for (const DataRun& r : runs.Runs()) {
    if (r.IsSparse()) continue;
    for (uint64_t i = 0; i < r.length; ++i) {
      const int use = IsBlockInUse(r.start + i);
      if (use == 1) return 1;
      if (use < 0) answer = -1;
    }
  }
  return answer;
}
