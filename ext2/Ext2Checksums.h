// The checksums of Ext4 metadata: CRC-32C (Castagnoli) as the metadata_csum
// feature uses it (no inversion on entry or exit: the caller chains seeds),
// and the CRC-16 (polynomial 0x8005, reflected) of the older gdt_csum
// feature; with them the checksum of one group descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

class CExt2SuperBlock;

uint32_t Ext2Crc32c(uint32_t crc, const uint8_t* data, size_t size);
uint16_t Ext2Crc16(uint16_t crc, const uint8_t* data, size_t size);

// Whether the superblock's features give group descriptors a checksum
// (metadata_csum or gdt_csum).
bool HasGroupDescriptorChecksums(const CExt2SuperBlock& super);
// The checksum descriptor `group` (GetDescriptorSize bytes at `descriptor`)
// should carry; 0 when the file system gives descriptors none.
uint16_t GroupDescriptorChecksum(const CExt2SuperBlock& super, uint64_t group, const uint8_t* descriptor);
// The descriptor carries the checksum it should, on a file system that
// gives descriptors one.
bool GroupDescriptorChecksumHolds(const CExt2SuperBlock& super, uint64_t group, const uint8_t* descriptor);
