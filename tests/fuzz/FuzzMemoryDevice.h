// The device the fuzz targets read their input through: the tests' shared
// MemoryDevice from tests/support, and the input laid out in sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/MemoryDevice.h"

using testutil::MemoryDevice;

// A zeroed disk of whole `sectorSize` sectors, at least `minBytes` long,
// holding the `size` bytes of `data` from byte `offset` on.
inline std::vector<uint8_t> FuzzDiskBytes(const uint8_t* data, size_t size, int sectorSize = 512, size_t offset = 0,
                                          size_t minBytes = 0) {
  const size_t ss = static_cast<size_t>(sectorSize);
  size_t total = offset + size;
  if (total < minBytes) total = minBytes;
  std::vector<uint8_t> bytes((total + ss - 1) / ss * ss, 0);
  if (size) std::memcpy(bytes.data() + offset, data, size);
  return bytes;
}

// The first 4096 bytes of `data`, zero-padded: what MatchHeader is handed.
inline std::vector<uint8_t> FuzzFirstSector(const uint8_t* data, size_t size) {
  std::vector<uint8_t> sector(4096, 0);
  if (size) std::memcpy(sector.data(), data, size < sector.size() ? size : sector.size());
  return sector;
}

// What a carving target reads from its input: the first byte picks the
// sector size (bit 0: 4096, else 512), the file's start sector (bits 1-2)
// and, with bit 3, a small maximum carved size (bits 4-7 times 4 KiB, and
// one byte); the file is the rest of the input.
struct FuzzCarvingInput {
  int sectorSize = 512;
  uint64_t start = 0;
  const uint8_t* file = nullptr;
  size_t fileSize = 0;
  uint64_t maxCarvedSize = 200000000;
};

inline FuzzCarvingInput ReadFuzzCarvingInput(const uint8_t* data, size_t size) {
  FuzzCarvingInput in;
  if (size < 1) return in;
  in.sectorSize = (data[0] & 1) ? 4096 : 512;
  in.start = (data[0] >> 1) & 3;
  in.file = data + 1;
  in.fileSize = size - 1;
  if (data[0] & 8) in.maxCarvedSize = 1 + ((data[0] >> 4) & 15) * 4096ull;
  return in;
}

// The next `bytes` bytes of the input as a little-endian number (zeros
// past its end), taken off its front.
inline uint64_t FuzzTake(const uint8_t*& data, size_t& size, unsigned bytes) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes && size > 0; ++i, ++data, --size) v |= static_cast<uint64_t>(*data) << (8 * i);
  return v;
}

// A broken rule of a target: a finding.
inline void FuzzCheck(bool ok) {
  if (!ok) abort();
}
