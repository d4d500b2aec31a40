#include "ext2/CExt2FileSystem.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ext2/Ext2Checksums.h"
#include "ext2/Ext2Collector.h"
#include "ext2/Ext2Exceptions.h"
#include "include/ByteOrder.h"
#include "storage/IStorageDevice.h"
#include "storage/VolumeProbeFlag.h"

namespace {
// Group descriptor fields: bg_flags, bg_itable_unused (low and high half).
constexpr size_t kFlagsOffset = 0x12;
constexpr size_t kItableUnusedOffset = 0x1C;
constexpr size_t kItableUnusedHighOffset = 0x32;
constexpr uint16_t kInodeUninit = 0x0001;
constexpr uint16_t kBlockUninit = 0x0002;
// The copies of the descriptor table a file system is read with are voted
// among the first ones.
constexpr size_t kTableCopies = 11;
}  // namespace

CExt2FileSystem::CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector) {
  Init(device, superBlockSector, ReadSuperBlock(device, superBlockSector));
}

CExt2FileSystem::CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector, const uint8_t* superBlock) {
  if (!superBlock) throw CExt2BadSuperBlock();
  Init(device, superBlockSector, CExt2SuperBlock(superBlock));
}

CExt2FileSystem::CExt2FileSystem(IStorageDevice* device, uint64_t partitionStart, const uint8_t* superBlock,
                                 const uint8_t* descriptors) {
  if (!superBlock || !device) throw CExt2BadSuperBlock();
  m_device = device;
  m_super = CExt2SuperBlock(superBlock);
  m_super.Normalize();
  if (!m_super.IsValid()) throw CExt2BadSuperBlock();
  m_superBlockSector = partitionStart + 2;
  m_servingGroup = m_super.BlockGroupNr();
  m_super.SetBlockGroupNr(0);
  if (m_super.UnknownIncompatFeatures()) throw CExt2UnsupportedFeature(m_super.UnknownIncompatNames());
  const uint64_t groups = m_super.GetGroupCount();
  const uint64_t bytes = groups * m_super.GetDescriptorSize();
  if (!descriptors || bytes > kMaxDescriptorBytes || !CheckGroupDescriptors(descriptors, groups, m_super))
    throw CExt2BadGroupDescriptor();
  m_descriptors.assign(descriptors, descriptors + bytes);
  SetInodesInUse(descriptors);
  // The table given follows the superblock copy found: the primary's, or
  // a backup's whose primary may still be readable where it lies.
  if (m_servingGroup == 0) {
    SetBlockBitmapKinds(descriptors);
  } else {
    const std::vector<uint8_t> own = ReadPrimaryDescriptors();
    SetBlockBitmapKinds(own.empty() ? nullptr : own.data());
  }
}

CExt2FileSystem::~CExt2FileSystem() = default;

CExt2SuperBlock CExt2FileSystem::ReadSuperBlock(IStorageDevice* device, uint64_t sector) {
  InstallStructuredExceptionTranslator();
  if (!device || device->GetSectorSize() != 512) throw CExt2ReadSectorError();
  const uint64_t total = device->GetSectorCount();
  if (sector >= total || total - sector < 2) throw CExt2ReadSectorError();
  uint8_t buffer[CExt2SuperBlock::kSize] = {};
  if (!device->ReadSectors(buffer, sector, 2)) throw CExt2ReadSectorError();
  return CExt2SuperBlock(buffer);
}

void CExt2FileSystem::Init(IStorageDevice* device, uint64_t sector, const CExt2SuperBlock& super) {
  InstallStructuredExceptionTranslator();
  if (!device) throw CExt2BadSuperBlock();
  m_device = device;
  m_super = super;
  m_descriptors.clear();
  m_inodesInUse.clear();
  m_markedGroups = 0;
  m_bitmapKinds.clear();
  m_unknownBitmapGroups = 0;
  m_superBlockSector = sector;
  m_super.Normalize();
  m_servingGroup = m_super.BlockGroupNr();
  if (!m_super.IsValid()) throw CExt2BadSuperBlock();
  // The file system must fit on the device from its first block on.
  const int64_t copyOffset = m_super.BlockGroupNr() == 0 ? 0 : m_super.GetCopyOffsetSectors();
  if (copyOffset < 0 ? false : static_cast<uint64_t>(copyOffset) > sector) throw CExt2BadSuperBlock();
  const uint64_t primary = GetPrimarySuperBlockSector();
  const uint64_t deviceSectors = device->GetSectorCount();
  if (primary < 2 || primary - 2 >= deviceSectors) throw CExt2BadSuperBlock();
  if (GetTotalBytes() > (deviceSectors - (primary - 2)) * 512) throw CExt2BadSuperBlock();
  if (VolumeProbeActive.load() == 1) return;
  if (m_super.UnknownIncompatFeatures()) throw CExt2UnsupportedFeature(m_super.UnknownIncompatNames());
  m_descriptors = FindBackupSuperBlock();
  if (m_descriptors.empty()) throw CExt2BadGroupDescriptor();
  // The chosen table may be a backup's, whose flags and counts are those
  // mkfs wrote: the marks of unused inodes and of uninitialised bitmaps come
  // from the primary's own table.
  const std::vector<uint8_t> own = ReadPrimaryDescriptors();
  const bool whole = !own.empty() && CheckGroupDescriptors(own.data(), m_super.GetGroupCount(), m_super);
  SetInodesInUse(whole && m_servingGroup == 0 ? own.data() : nullptr);
  SetBlockBitmapKinds(own.empty() ? nullptr : own.data());
}

std::vector<uint8_t> CExt2FileSystem::ReadPrimaryDescriptors() const {
  // Its flags count only where descriptors carry checksums.
  if (!HasGroupDescriptorChecksums(m_super)) return {};
  const uint64_t groups = m_super.GetGroupCount();
  const uint64_t bytes = groups * m_super.GetDescriptorSize();
  const uint64_t sectors = GetGroupDescriptorSectors(groups, m_super.GetDescriptorSize());
  if (sectors == 0 || sectors * 512 > kMaxDescriptorBytes) return {};
  std::vector<uint8_t> table(static_cast<size_t>(sectors * 512));
  if (!ReadDescriptorTable(m_device, GetPrimarySuperBlockSector() - 2, m_super, 0, m_super.GetSuperBlockBlock(0),
                           table.data(), bytes))
    return {};
  table.resize(static_cast<size_t>(bytes));
  return table;
}

void CExt2FileSystem::SetBlockBitmapKinds(const uint8_t* own) {
  const uint64_t groups = m_super.GetGroupCount();
  const uint32_t size = m_super.GetDescriptorSize();
  m_bitmapKinds.assign(static_cast<size_t>(groups), BlockBitmapKind::kOnDisk);
  m_unknownBitmapGroups = 0;
  // Linux honours BLOCK_UNINIT only where descriptors carry checksums.
  if (!HasGroupDescriptorChecksums(m_super) || groups * size > m_descriptors.size()) return;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint8_t* chosen = m_descriptors.data() + g * size;
    const uint8_t* d = own ? own + g * size : nullptr;
    // The primary's descriptor counts where its checksum holds and it places
    // the bitmap where the chosen table does.
    if (d && (DescriptorBlock(own, g, 0, size) != DescriptorBlock(m_descriptors.data(), g, 0, size) ||
              !GroupDescriptorChecksumHolds(m_super, g, d)))
      d = nullptr;
    if (d) {
      if (ReadLE16(d + kFlagsOffset) & kBlockUninit) m_bitmapKinds[g] = BlockBitmapKind::kNeverWritten;
      continue;
    }
    // A backup's mark is mkfs's: the group may have been given blocks since,
    // its bitmap written and the primary's mark cleared. A bitmap written
    // once is kept up to date, so a backup without the mark still tells.
    if (ReadLE16(chosen + kFlagsOffset) & kBlockUninit) {
      m_bitmapKinds[g] = BlockBitmapKind::kUnknown;
      ++m_unknownBitmapGroups;
    }
  }
}

void CExt2FileSystem::SetInodesInUse(const uint8_t* own) {
  const uint64_t groups = m_super.GetGroupCount();
  const uint32_t perGroup = m_super.InodesPerGroup();
  const uint32_t size = m_super.GetDescriptorSize();
  m_inodesInUse.assign(static_cast<size_t>(groups), perGroup);
  m_markedGroups = 0;
  if (!own || m_servingGroup != 0 || !HasGroupDescriptorChecksums(m_super) || groups * size > m_descriptors.size())
    return;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint8_t* d = own + g * size;
    // The marks count only for a group this table places as the chosen one does.
    bool same = true;
    for (int field = 0; field < 3 && same; ++field)
      same = DescriptorBlock(own, g, field, size) == DescriptorBlock(m_descriptors.data(), g, field, size);
    if (!same || !GroupDescriptorChecksumHolds(m_super, g, d)) continue;
    uint32_t unused = ReadLE16(d + kItableUnusedOffset);
    if (size >= 64) unused |= static_cast<uint32_t>(ReadLE16(d + kItableUnusedHighOffset)) << 16;
    if (ReadLE16(d + kFlagsOffset) & kInodeUninit)
      m_inodesInUse[g] = 0;
    else if (unused <= perGroup)
      m_inodesInUse[g] = perGroup - unused;
    else
      continue;
    ++m_markedGroups;
  }
}

uint64_t CExt2FileSystem::GetPrimarySuperBlockSector() const {
  if (m_super.BlockGroupNr() == 0) return m_superBlockSector;
  int64_t offset = m_super.GetCopyOffsetSectors();
  if (offset < 0) return m_superBlockSector + static_cast<uint64_t>(-offset);
  return static_cast<uint64_t>(offset) > m_superBlockSector ? 0 : m_superBlockSector - static_cast<uint64_t>(offset);
}

uint64_t CExt2FileSystem::BlockToSector(uint64_t block) const {
  return block * m_super.GetSectorsPerBlock() + GetPrimarySuperBlockSector() - 2;
}

uint64_t CExt2FileSystem::GetTotalBytes() const {
  return m_super.BlocksCount() * m_super.GetBlockSize();
}

EFileSystemType CExt2FileSystem::GetFileSystemType() const {
  return m_super.JournalInum() != 0 ? EFileSystemType::Ext3 : EFileSystemType::Ext2;
}

std::string CExt2FileSystem::GetVolumeName() const {
  const char* name = reinterpret_cast<const char*>(m_super.VolumeName());
  return std::string(name, strnlen(name, 16));
}

uint64_t CExt2FileSystem::ReadBlocks(void* buffer, uint64_t first, uint32_t count) const {
  const uint64_t deviceSectors = m_device ? m_device->GetSectorCount() : 0;
  // A block number so large that its sector wraps is outside the device too.
  if (first > (UINT64_MAX >> 4)) throw std::range_error("CExt2FileSystem::ReadBlocks");
  const uint64_t firstSector = BlockToSector(first);
  const uint64_t sectorCount = static_cast<uint64_t>(count) * m_super.GetSectorsPerBlock();
  if (firstSector >= deviceSectors || sectorCount > deviceSectors - firstSector)
    throw std::range_error("CExt2FileSystem::ReadBlocks");
  if (sectorCount == 0) return 1;
  if (!m_device->ReadSectors(buffer, firstSector, sectorCount)) {
    std::memset(buffer, 0, static_cast<size_t>(sectorCount) * 512);
    throw CExt2ReadSectorError();
  }
  return 1;
}

bool CExt2FileSystem::UnreadSectorsOf(uint64_t block, std::vector<bool>& unread) const {
  unread.clear();
  const uint64_t sectors = m_super.GetSectorsPerBlock();
  if (!m_device || sectors == 0 || block > (UINT64_MAX >> 4)) return false;
  const uint64_t first = BlockToSector(block);
  std::vector<BadSectorRange> ranges;
  if (!m_device->UnreadSectors(first, sectors, &ranges)) return false;
  unread.assign(static_cast<size_t>(sectors), false);
  for (const BadSectorRange& r : ranges)
    for (uint64_t s = std::max(r.startSector, first); s <= r.endSector && s < first + sectors; ++s)
      unread[static_cast<size_t>(s - first)] = true;
  return true;
}

uint64_t CExt2FileSystem::DescriptorBlock(const uint8_t* table, uint64_t group, int index, uint32_t descriptorSize) {
  const uint8_t* d = table + group * descriptorSize;
  uint64_t value = ReadLE32(d + 4 * index);
  if (descriptorSize >= 64) value |= static_cast<uint64_t>(ReadLE32(d + 0x20 + 4 * index)) << 32;
  return value;
}

uint64_t CExt2FileSystem::GetInodeTableBlock(uint64_t group) const {
  const uint32_t size = m_super.GetDescriptorSize();
  if (size == 0 || (group + 1) * size > m_descriptors.size()) return 0;
  return DescriptorBlock(m_descriptors.data(), group, 2, size);
}

uint64_t CExt2FileSystem::GetBlockBitmapBlock(uint64_t group, BlockBitmapKind* kind) const {
  const uint32_t size = m_super.GetDescriptorSize();
  if (kind) *kind = group < m_bitmapKinds.size() ? m_bitmapKinds[group] : BlockBitmapKind::kOnDisk;
  if (size < 32 || (group + 1) * size > m_descriptors.size()) return 0;
  return DescriptorBlock(m_descriptors.data(), group, 0, size);
}

uint64_t CExt2FileSystem::GetInodeBitmapBlock(uint64_t group) const {
  const uint32_t size = m_super.GetDescriptorSize();
  if (size < 32 || (group + 1) * size > m_descriptors.size()) return 0;
  return DescriptorBlock(m_descriptors.data(), group, 1, size);
}

bool CExt2FileSystem::GetInodeLocation(uint32_t inode, uint64_t* block, uint32_t* offset) const {
  const uint32_t perGroup = m_super.InodesPerGroup();
  const uint32_t blockSize = m_super.GetBlockSize();
  if (inode == 0 || perGroup == 0 || blockSize == 0 || !block || !offset) return false;
  const uint64_t group = (inode - 1) / perGroup;
  const uint64_t index = (inode - 1) % perGroup;
  if (group >= m_super.GetGroupCount() || (group + 1) * m_super.GetDescriptorSize() > m_descriptors.size())
    return false;
  const uint64_t byteInTable = index * m_super.GetInodeSize();
  *block = GetInodeTableBlock(group) + byteInTable / blockSize;
  *offset = static_cast<uint32_t>(byteInTable % blockSize);
  return true;
}

bool CExt2FileSystem::IsSameFileSystem(const CExt2FileSystem& other) const {
  return m_super.IsSameAs(other.m_super) && GetPrimarySuperBlockSector() == other.GetPrimarySuperBlockSector();
}

bool CExt2FileSystem::CheckGroupDescriptors(const uint8_t* table, uint64_t count, uint32_t firstDataBlock,
                                            uint32_t blocksPerGroup) {
  if (!table) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t low = firstDataBlock + i * blocksPerGroup;
    const uint64_t high = low + blocksPerGroup;
    uint64_t values[3];
    for (size_t field = 0; field < 3; ++field) {
      values[field] = ReadLE32(table + i * 32 + field * 4);
      if (values[field] < low || values[field] >= high) return false;
    }
    // Zeros (a table that could not be read) name one block three times,
    // and the primary superblock's block for the inode table.
    if ((values[0] == values[1] && values[1] == values[2]) || values[2] <= firstDataBlock) return false;
  }
  return true;
}

bool CExt2FileSystem::CheckGroupDescriptors(const uint8_t* table, uint64_t count, const CExt2SuperBlock& super) {
  const uint32_t size = super.GetDescriptorSize();
  if (!super.HasFlexBg() && size == 32)
    return CheckGroupDescriptors(table, count, super.FirstDataBlock(), super.BlocksPerGroup());
  if (!table || size < 32) return false;
  const uint64_t tableBlocks = super.GetInodeTableBlocks();
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t low = super.FirstDataBlock(), high = super.BlocksCount();
    if (!super.HasFlexBg()) {
      low = super.FirstDataBlock() + i * super.BlocksPerGroup();
      high = std::min<uint64_t>(high, low + super.BlocksPerGroup());
    }
    uint64_t values[3];
    for (int field = 0; field < 3; ++field) {
      values[field] = DescriptorBlock(table, i, field, size);
      if (values[field] < low || values[field] >= high) return false;
    }
    // Zeros (a table that could not be read) name one block three times,
    // and the primary superblock's block for the inode table.
    if ((values[0] == values[1] && values[1] == values[2]) || values[2] <= super.FirstDataBlock()) return false;
    const uint64_t inodeTable = DescriptorBlock(table, i, 2, size);
    if (super.HasFlexBg() && tableBlocks > high - inodeTable) return false;
  }
  return true;
}

bool CExt2FileSystem::ReadDescriptorTable(IStorageDevice* device512, uint64_t start512, const CExt2SuperBlock& super,
                                          int copy, uint64_t superBlockBlock, uint8_t* table, uint64_t bytes) {
  const uint64_t blockSize = super.GetBlockSize();
  const uint64_t perBlock = super.GetSectorsPerBlock();
  if (!device512 || !table || blockSize == 0 || perBlock == 0) return false;
  const uint64_t deviceSectors = device512->GetSectorCount();
  uint64_t done = 0;
  for (uint64_t index = 0; done < bytes;) {
    const uint64_t block = super.GetDescriptorBlock(index, copy, superBlockBlock);
    if (block == 0) return false;
    // The blocks that follow each other on disk are read in one go.
    uint64_t run = 1;
    while (done + run * blockSize < bytes &&
           super.GetDescriptorBlock(index + run, copy, superBlockBlock) == block + run)
      ++run;
    const uint64_t sectors = (std::min(run * blockSize, bytes - done) + 511) / 512;
    if (block > (UINT64_MAX - start512) / perBlock) return false;
    const uint64_t sector = start512 + block * perBlock;
    if (sector >= deviceSectors || sectors > deviceSectors - sector ||
        !device512->ReadSectors(table + done, sector, sectors))
      return false;
    done += run * blockSize;
    index += run;
  }
  return true;
}

std::vector<uint8_t> CExt2FileSystem::FindBackupSuperBlock() const {
  const uint64_t groups = m_super.GetGroupCount();
  const uint64_t descriptorBytes = groups * m_super.GetDescriptorSize();
  const uint64_t tableBytes = GetGroupDescriptorSectors(groups, m_super.GetDescriptorSize()) * 512;
  if (groups == 0 || tableBytes > kMaxDescriptorBytes) return {};
  CExt2GcThreadScope gcThread;
  // The candidate list lives in uncollectable memory so the collector sees
  // the tables it points to whatever thread this runs on.
  constexpr size_t kSlots = kTableCopies;
  auto** collected = static_cast<uint8_t**>(Ext2CollectorAlloc(sizeof(uint8_t*) * kSlots, 1));
  if (!collected) return {};
  size_t collectedCount = 0;
  const uint8_t* current = nullptr;
  const uint64_t deviceSectors = m_device->GetSectorCount();
  auto readable = [&](uint64_t sector, uint64_t count) {
    return sector < deviceSectors && count <= deviceSectors - sector;
  };

  // With meta_bg each descriptor block has three copies only. The copies
  // follow the superblock's: in the groups sparse_super or sparse_super2
  // names.
  const size_t copies = m_super.HasMetaBg() ? 3 : kSlots;
  uint64_t group = 0;
  for (size_t slot = 0; slot < copies && group < groups; ++slot, group = m_super.NextGroupWithSuperBlock(group)) {
    const uint64_t block = m_super.GetSuperBlockBlock(group);
    if (group != 0) {
      const uint64_t sbSector = BlockToSector(block);
      uint8_t raw[CExt2SuperBlock::kSize] = {};
      if (!readable(sbSector, 2) || !m_device->ReadSectors(raw, sbSector, 2)) {
        current = nullptr;
        break;
      }
      CExt2SuperBlock copy(raw);
      copy.Normalize();
      if (!copy.IsSameAs(m_super)) continue;
    }
    auto* table = static_cast<uint8_t*>(Ext2CollectorAlloc(static_cast<uint32_t>(tableBytes), 2));
    if (!table) {
      current = nullptr;
      break;
    }
    if (!ReadDescriptorTable(m_device, GetPrimarySuperBlockSector() - 2, m_super,
                             CExt2SuperBlock::DescriptorCopyOfGroup(group), block, table, descriptorBytes)) {
      current = nullptr;
      break;
    }
    if (!CheckGroupDescriptors(table, groups, m_super)) {
      current = nullptr;
      continue;
    }
    bool agrees = false;
    for (size_t i = 0; i < collectedCount && !agrees; ++i)
      agrees = std::memcmp(collected[i], table, static_cast<size_t>(descriptorBytes)) == 0;
    current = table;
    if (agrees) break;
    collected[collectedCount++] = table;
  }
  if (!current && collectedCount > 0) current = collected[0];
  std::vector<uint8_t> result;
  if (current) result.assign(current, current + descriptorBytes);
  for (size_t i = 0; i < collectedCount; ++i) Ext2CollectorFree(collected[i]);
  if (current && std::find(collected, collected + collectedCount, current) == collected + collectedCount)
    Ext2CollectorFree(const_cast<uint8_t*>(current));
  Ext2CollectorFree(collected);
  return result;
}
