#include "ext2/Ext2BlockBitmap.h"

#include <exception>

#include "ext2/CExt2FileSystem.h"
#include "scan/IDataRunList.h"

const std::vector<uint8_t>& Ext2BlockBitmap::Group(uint64_t group) {
  auto known = m_groups.find(group);
  if (known != m_groups.end()) return known->second;
  std::vector<uint8_t>& bytes = m_groups[group];
  bool uninitialised = false;
  const uint64_t block = m_fs.GetBlockBitmapBlock(group, &uninitialised);
  const uint32_t blockSize = m_fs.GetSuperBlock().GetBlockSize();
  if (block == 0 || uninitialised || blockSize == 0 || !m_fs.IsValidBlock(block)) return bytes;
  bytes.assign(blockSize, 0);
  try {
    m_fs.ReadBlocks(bytes.data(), block, 1);
  } catch (const std::exception&) {
    bytes.clear();
  }
  return bytes;
}

int Ext2BlockBitmap::IsBlockInUse(uint64_t block) {
  const CExt2SuperBlock super = m_fs.GetSuperBlock();
  const uint64_t first = super.FirstDataBlock(), perGroup = super.BlocksPerGroup();
  if (perGroup == 0 || block < first || !m_fs.IsValidBlock(block)) return -1;
  const uint64_t index = (block - first) % perGroup;
  const std::vector<uint8_t>& bits = Group((block - first) / perGroup);
  if (index / 8 >= bits.size()) return -1;
  return (bits[static_cast<size_t>(index / 8)] >> (index % 8)) & 1;
}

bool Ext2BlockBitmap::AnyInUse(const IDataRunList& runs) {
  for (const DataRun& r : runs.Runs()) {
    if (r.IsSparse()) continue;
    for (uint64_t i = 0; i < r.length; ++i)
      if (IsBlockInUse(r.start + i) == 1) return true;
  }
  return false;
}
