#include "ext2/Ext2Checksums.h"

#include <array>

#include "include/ByteOrder.h"
#include "ext2/CExt2SuperBlock.h"

namespace {
// Where a group descriptor keeps its checksum.
constexpr size_t kChecksumOffset = 0x1E;

template <typename T>
std::array<T, 256> ReflectedTable(T polynomial) {
  std::array<T, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    T value = static_cast<T>(i);
    for (int bit = 0; bit < 8; ++bit) value = static_cast<T>((value & 1) ? (value >> 1) ^ polynomial : value >> 1);
    table[i] = value;
  }
  return table;
}

template <typename T>
T ReflectedCrc(const std::array<T, 256>& table, T crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) crc = static_cast<T>(table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}
}  // namespace

uint32_t Ext2Crc32c(uint32_t crc, const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = ReflectedTable<uint32_t>(0x82F63B78u);
  return ReflectedCrc(table, crc, data, size);
}

uint16_t Ext2Crc16(uint16_t crc, const uint8_t* data, size_t size) {
  static const std::array<uint16_t, 256> table = ReflectedTable<uint16_t>(0xA001);
  return ReflectedCrc(table, crc, data, size);
}

bool HasGroupDescriptorChecksums(const CExt2SuperBlock& super) {
  return super.HasMetadataChecksums() || super.HasGroupDescriptorCrc16();
}

uint16_t GroupDescriptorChecksum(const CExt2SuperBlock& super, uint64_t group, const uint8_t* descriptor) {
  const uint32_t size = super.GetDescriptorSize();
  if (!descriptor || size < kChecksumOffset + 2) return 0;
  uint8_t number[4];
  WriteLE32(number, static_cast<uint32_t>(group));
  if (super.HasMetadataChecksums()) {
    // The checksum field counts as zeros.
    static const uint8_t kZeros[2] = {0, 0};
    uint32_t crc = Ext2Crc32c(super.GetChecksumSeed(), number, sizeof number);
    crc = Ext2Crc32c(crc, descriptor, kChecksumOffset);
    crc = Ext2Crc32c(crc, kZeros, sizeof kZeros);
    crc = Ext2Crc32c(crc, descriptor + kChecksumOffset + 2, size - kChecksumOffset - 2);
    return static_cast<uint16_t>(crc & 0xFFFF);
  }
  if (!super.HasGroupDescriptorCrc16()) return 0;
  // The checksum field is left out.
  uint16_t crc = Ext2Crc16(0xFFFF, super.Uuid(), 16);
  crc = Ext2Crc16(crc, number, sizeof number);
  crc = Ext2Crc16(crc, descriptor, kChecksumOffset);
  return Ext2Crc16(crc, descriptor + kChecksumOffset + 2, size - kChecksumOffset - 2);
}

bool GroupDescriptorChecksumHolds(const CExt2SuperBlock& super, uint64_t group, const uint8_t* descriptor) {
  return descriptor && HasGroupDescriptorChecksums(super) &&
         ReadLE16(descriptor + kChecksumOffset) == GroupDescriptorChecksum(super, group, descriptor);
}
