#include "ext2/CExt2Inode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ext2/CExt2BlockIterator.h"
#include "ext2/CExt2FileSystem.h"
#include "include/ByteOrder.h"

CExt2Inode::CExt2Inode() {
  std::memset(m_raw, 0, sizeof m_raw);
}

CExt2Inode::CExt2Inode(const CExt2FileSystem* fs, uint32_t number) : m_fs(fs) {
  Load(number);
}

CExt2Inode::CExt2Inode(const CExt2FileSystem* fs, const uint8_t* raw, uint32_t number, uint32_t recordBytes)
    : m_fs(fs), m_number(number) {
  if (raw && recordBytes >= kRawSize)
    TakeRecord(raw, recordBytes);
  else
    std::memset(m_raw, 0, sizeof m_raw);
}

void CExt2Inode::Load(uint32_t number) {
  m_number = number;
  std::memset(m_raw, 0, sizeof m_raw);
  m_inline.clear();
  uint64_t block = 0;
  uint32_t offset = 0;
  if (!m_fs || !m_fs->GetInodeLocation(number, &block, &offset)) return;
  const uint32_t blockSize = m_fs->GetSuperBlock().GetBlockSize();
  if (offset > blockSize || blockSize - offset < kRawSize) return;
  std::vector<uint8_t> buffer(blockSize);
  m_fs->ReadBlocks(buffer.data(), block, 1);
  TakeRecord(buffer.data() + offset, std::min(m_fs->GetSuperBlock().GetInodeSize(), blockSize - offset));
}

namespace {
constexpr uint32_t kExtraSizeOffset = 128;
constexpr uint32_t kAttributeMagic = 0xEA020000;
constexpr uint32_t kAttributeEntryBytes = 16;
constexpr uint8_t kSystemIndex = 7;

// The value of the attribute "system.data" in the extra space of a record
// of `bytes` bytes: the first entry follows the 4-byte header, and values
// are placed from it. False when the space, its header or an entry before
// it is not sound, or the value lies elsewhere (in an inode of its own).
bool FindInlineValue(const uint8_t* record, uint32_t bytes, const uint8_t*& value, uint32_t& length) {
  if (bytes < kExtraSizeOffset + 2) return false;
  const uint32_t extra = ReadLE16(record + kExtraSizeOffset);
  if (extra % 4 != 0 || extra > bytes - kExtraSizeOffset || bytes - kExtraSizeOffset - extra < 8) return false;
  const uint8_t* header = record + kExtraSizeOffset + extra;
  if (ReadLE32(header) != kAttributeMagic) return false;
  const uint8_t* first = header + 4;
  const uint32_t space = static_cast<uint32_t>(record + bytes - first);
  // Each entry takes at least 16 bytes: the walk ends within the space.
  for (uint32_t at = 0; space - at >= 4 && ReadLE32(first + at) != 0;) {
    const uint8_t* e = first + at;
    const uint32_t nameLength = e[0];
    const uint32_t entryBytes = (kAttributeEntryBytes + nameLength + 3) & ~3u;
    if (entryBytes > space - at) return false;
    if (e[1] == kSystemIndex && nameLength == 4 && std::memcmp(e + kAttributeEntryBytes, "data", 4) == 0) {
      const uint32_t offset = ReadLE16(e + 2), size = ReadLE32(e + 8);
      if (ReadLE32(e + 4) != 0 || size > space || offset > space - size) return false;
      value = first + offset;
      length = size;
      return true;
    }
    at += entryBytes;
  }
  return false;
}
}  // namespace

void CExt2Inode::TakeRecord(const uint8_t* record, uint32_t bytes) {
  std::memcpy(m_raw, record, kRawSize);
  m_inline.clear();
  if (!KeepsDataInInode()) return;
  const char* area = reinterpret_cast<const char*>(m_raw + 40);
  const uint64_t size = GetRawSize();
  if (!HasInlineData()) {
    m_inline.assign(area, static_cast<size_t>(std::min<uint64_t>(size, kBlockArea)));
    return;
  }
  const uint8_t* value = nullptr;
  uint32_t valueLength = 0;
  FindInlineValue(record, bytes, value, valueLength);
  const char* rest = reinterpret_cast<const char*>(value);
  if (IsDirectory()) {
    m_inline.assign(area + kInlineParentBytes, kBlockArea - kInlineParentBytes);
    if (rest) m_inline.append(rest, valueLength);
    return;
  }
  m_inline.assign(area, static_cast<size_t>(std::min<uint64_t>(size, kBlockArea)));
  if (rest && size > kBlockArea)
    m_inline.append(rest, static_cast<size_t>(std::min<uint64_t>(size - kBlockArea, valueLength)));
}

bool CExt2Inode::HasInlineData() const {
  return (Flags() & kInlineDataFlag) != 0 && m_fs && m_fs->GetSuperBlock().HasInlineData();
}

uint32_t CExt2Inode::U32(size_t off) const {
  return ReadLE32(m_raw + off);
}
uint16_t CExt2Inode::Mode() const {
  return ReadLE16(m_raw);
}
uint32_t CExt2Inode::Flags() const {
  return U32(32);
}
uint32_t CExt2Inode::AccessTime() const {
  return U32(8);
}
uint32_t CExt2Inode::ChangeTime() const {
  return U32(12);
}
uint32_t CExt2Inode::ModificationTime() const {
  return U32(16);
}
uint32_t CExt2Inode::DeletionTime() const {
  return U32(20);
}
uint32_t CExt2Inode::BlockPointer(int i) const {
  return (i >= 0 && i < 15) ? U32(40 + 4 * i) : 0;
}

uint64_t CExt2Inode::GetAttributeBlock() const {
  return (static_cast<uint64_t>(ReadLE16(m_raw + 118)) << 32) | U32(104);
}

uint64_t CExt2Inode::GetRawSize() const {
  if (IsRegular()) return (static_cast<uint64_t>(U32(108)) << 32) | U32(4);
  return U32(4);
}

uint64_t CExt2Inode::GetSize() const {
  const uint64_t raw = GetRawSize();
  return raw != 0 ? raw : GetAllocatedSectors() << 9;
}

uint64_t CExt2Inode::GetAllocatedSectors() const {
  uint64_t units = U32(28);
  if (!m_fs || !m_fs->GetSuperBlock().HasHugeFiles()) return units;
  units |= static_cast<uint64_t>(ReadLE16(m_raw + 116)) << 32;
  // With the huge-file flag the count is in blocks.
  if (Flags() & kHugeFileFlag) units *= m_fs->GetSuperBlock().GetBlockSize() / 512;
  return units;
}

bool CExt2Inode::IsFastSymlink() const {
  if (!IsSymlink() || UsesExtents() || HasInlineData()) return false;
  // An attribute block takes a whole cluster with bigalloc.
  const uint64_t clusterUnits = m_fs ? m_fs->GetSuperBlock().GetClusterSize() / 512 : 0;
  const uint64_t attributeUnits = U32(104) != 0 ? clusterUnits : 0;
  return GetAllocatedSectors() <= attributeUnits;
}

uint64_t CExt2Inode::GetBlockCount() const {
  const uint64_t blockSize = m_fs ? m_fs->GetSuperBlock().GetBlockSize() : 0;
  if (blockSize == 0 || KeepsDataInInode()) return 0;
  const uint64_t size = GetRawSize();
  return size / blockSize + (size % blockSize != 0);
}

bool CExt2Inode::HasValidBlockPointers() const {
  if (!IsInUse() || !m_fs) return false;
  if (HasInlineData()) return true;
  if (UsesExtents()) {
    const uint8_t* root = m_raw + 40;
    if (!CExt2BlockIterator::IsExtentNode(root, 60)) return false;
    const uint16_t entries = ReadLE16(root + 2);
    const bool leaf = ReadLE16(root + 6) == 0;
    for (uint16_t i = 0; i < entries; ++i) {
      const uint8_t* e = root + 12 + 12 * i;
      if (leaf) {
        const uint16_t raw = ReadLE16(e + 4);
        const uint64_t length = raw > 32768 ? raw - 32768u : raw;
        const uint64_t start = (static_cast<uint64_t>(ReadLE16(e + 6)) << 32) | ReadLE32(e + 8);
        if (length != 0 && (!m_fs->IsValidBlock(start) || !m_fs->IsValidBlock(start + length - 1))) return false;
      } else {
        const uint64_t child = (static_cast<uint64_t>(ReadLE16(e + 8)) << 32) | ReadLE32(e + 4);
        if (!m_fs->IsValidBlock(child)) return false;
      }
    }
    return true;
  }
  const uint64_t blockSize = m_fs->GetSuperBlock().GetBlockSize();
  if (blockSize == 0) return false;
  const uint64_t checked = std::min<uint64_t>(GetRawSize() / blockSize, 13);
  for (uint64_t i = 0; i < checked; ++i) {
    const uint32_t b = BlockPointer(static_cast<int>(i));
    if (b != 0 && !m_fs->IsValidBlock(b)) return false;
  }
  return true;
}

CExt2BlockIterator CExt2Inode::BlocksBegin() const {
  return CExt2BlockIterator(this, 0);
}
CExt2BlockIterator CExt2Inode::BlocksEnd() const {
  return CExt2BlockIterator(this, GetBlockCount());
}

uint64_t CExt2Inode::TimeToFileTime(uint32_t seconds) {
  constexpr uint64_t kEpochDifference = 11644473600ull;  // 1601-01-01 to 1970-01-01
  const int32_t value = static_cast<int32_t>(seconds);
  return (static_cast<uint64_t>(value < 0 ? 0 : value) + kEpochDifference) * 10000000ull;
}
