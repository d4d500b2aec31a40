#include "ntfs/Lznt1.h"

#include <algorithm>
#include <cstring>

#include "include/ByteOrder.h"

namespace lznt1 {

namespace {

constexpr uint16_t kSizeMask = 0x0FFF;
constexpr uint16_t kSignatureMask = 0x7000;
constexpr uint16_t kSignature = 0x3000;
constexpr uint16_t kCompressed = 0x8000;

// One compressed chunk `in` into `out` (room for `room` bytes, at most one
// chunk's): false for a copy that reaches before the chunk's start or past
// its room, or a copy token cut off by the chunk's end.
bool DecodeChunk(const uint8_t* in, size_t length, uint8_t* out, size_t room) {
  size_t at = 0, produced = 0;
  while (at < length) {
    const uint8_t flags = in[at++];
    for (int bit = 0; bit < 8 && at < length; ++bit) {
      if (!(flags & (1u << bit))) {
        if (produced >= room) return false;
        out[produced++] = in[at++];
        continue;
      }
      if (length - at < 2 || produced == 0) return false;
      const uint16_t token = ReadLE16(in + at);
      at += 2;
      // The distance takes as many bits as the output so far needs, at
      // least 4; the length the rest of the 16.
      unsigned distanceBits = 4;
      for (size_t p = produced - 1; p >= 0x10; p >>= 1) ++distanceBits;
      const size_t distance = (token >> (16 - distanceBits)) + 1u;
      const size_t count = (token & (0xFFFFu >> distanceBits)) + 3u;
      if (distance > produced || count > room - produced) return false;
      // The source may overlap what is written: byte by byte.
      for (size_t i = 0; i < count; ++i, ++produced) out[produced] = out[produced - distance];
    }
  }
  return true;
}

}  // namespace

bool DecompressUnit(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) {
  if (outLength == 0) return true;
  std::memset(out, 0, outLength);
  if (!in) return inLength == 0;
  size_t at = 0, produced = 0;
  while (produced < outLength && inLength - at >= 2) {
    const uint16_t header = ReadLE16(in + at);
    if (header == 0) break;
    const size_t length = (header & kSizeMask) + 1u;
    if ((header & kSignatureMask) != kSignature || length > inLength - at - 2) return false;
    const uint8_t* chunk = in + at + 2;
    const size_t room = std::min(kChunkBytes, outLength - produced);
    if (header & kCompressed) {
      if (!DecodeChunk(chunk, length, out + produced, room)) return false;
    } else {
      std::memcpy(out + produced, chunk, std::min(length, room));
    }
    at += 2 + length;
    produced += room;
  }
  return true;
}

}  // namespace lznt1
