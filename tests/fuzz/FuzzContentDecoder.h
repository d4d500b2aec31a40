// How the fuzz targets of the content decoders (IFileContentDecoder) read
// what a decoder gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/IFileContentDecoder.h"
#include "tests/fuzz/FuzzMemoryDevice.h"

// A decoder's stored form: the `size` bytes at `bytes`, read by offset
// (none past their end); with `failLast`, a read that reaches the last
// byte fails.
inline StoredBytesReader FuzzStoredBytes(const uint8_t* bytes, uint64_t size, bool failLast) {
  const uint64_t failAt = failLast && size ? size - 1 : UINT64_MAX;
  return [bytes, size, failAt](uint64_t offset, uint8_t* out, uint32_t want, uint32_t& got) {
    got = 0;
    if (offset >= size) return 1;
    got = static_cast<uint32_t>(std::min<uint64_t>(want, size - offset));
    std::memcpy(out, bytes + offset, got);
    return offset + got > failAt ? 0 : 1;
  };
}

// Reads the content from its start in pieces of odd sizes, up to `limit`
// bytes of its `contentSize`, then three bytes at a few places: no read
// gives more than asked, and a read at or past the content's end gives
// nothing.
inline void FuzzReadContent(IFileContentDecoder& decoder, uint64_t contentSize, uint64_t limit) {
  std::vector<uint8_t> buffer(70000);
  const uint64_t end = std::min(contentSize, limit);
  for (uint64_t at = 0; at < end;) {
    uint32_t got = 0;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(69999, end - at));
    if (!decoder.Read(at, buffer.data(), want, got)) break;
    FuzzCheck(got <= want);
    if (got == 0) break;
    at += got;
  }
  for (uint64_t at : {contentSize / 2, contentSize > 0 ? contentSize - 1 : 0, contentSize, contentSize + 5}) {
    uint32_t got = 0;
    if (decoder.Read(at, buffer.data(), 3, got)) FuzzCheck(got <= 3 && (at < contentSize || got == 0));
  }
}
