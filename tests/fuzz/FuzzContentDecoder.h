// How the fuzz targets of the content decoders (IFileContentDecoder) read
// what a decoder gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "scan/IFileContentDecoder.h"
#include "tests/fuzz/FuzzMemoryDevice.h"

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
