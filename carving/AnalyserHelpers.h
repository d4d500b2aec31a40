// Small steps the format analysers share: reading a structure whole and
// answering a matched header.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"

// Whether all `n` bytes at `offset` of the file were copied to `out`.
inline bool ReadExactly(CSectorWindowReader& reader, uint64_t offset, uint8_t* out, size_t n) {
  return reader.Read(offset, out, n) == n;
}

// The CRC-32 (zlib's) of the `length` bytes at `offset` of the file, read
// where they lie in the reader's windows; false when they cannot all be
// read.
inline bool Crc32Of(CSectorWindowReader& reader, uint64_t offset, uint64_t length, uint32_t& crc) {
  uLong sum = crc32(0L, Z_NULL, 0);
  while (length) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(offset, available);
    if (!d || !available) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, length));
    sum = crc32(sum, d, static_cast<uInt>(n));
    offset += n;
    length -= n;
  }
  crc = static_cast<uint32_t>(sum);
  return true;
}

// A header that tells its file's size: stores the type and the size; a
// size of 0 declines and stores nothing.
inline int Sized(CRawFileInfo* info, int type, uint64_t size) {
  if (size == 0) return 0;
  if (info) {
    info->SetFileType(type);
    info->SetFileSize(size);
  }
  return 1;
}

// A header whose file's size FindFileSize works out: stores the type and
// leaves the size open.
inline int Typed(CRawFileInfo* info, int type) {
  if (info) {
    info->SetFileType(type);
    info->SetFileSize(0);
  }
  return 1;
}

// Where the zero bytes right before `at` begin, no lower than `floor`
// (`at` when the byte before it is no zero): a file whose structure breaks
// where its bytes were lost ends without the zeros that stand for them.
inline uint64_t ZerosBefore(CSectorWindowReader& reader, uint64_t at, uint64_t floor) {
  uint8_t chunk[4096];
  while (at > floor) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, at - floor));
    if (reader.Read(at - n, chunk, n) != n) break;
    size_t kept = n;
    while (kept > 0 && chunk[kept - 1] == 0) --kept;
    at -= n - kept;
    if (kept > 0) break;
  }
  return at;
}

// How many zero bytes follow from `at` on, counted up to `limit`.
inline uint64_t ZeroRunLength(CSectorWindowReader& reader, uint64_t at, uint64_t limit) {
  uint64_t p = at;
  while (p < limit) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || !available) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, limit - p));
    size_t i = 0;
    while (i < n && d[i] == 0) ++i;
    p += i;
    if (i < n) break;
  }
  return p - at;
}

// Where the first run of zeros that begins in [from, to) and holds at
// least `least(run, last)` of them, counted up to `countTo`, begins (`to`
// for none); `last` is where the run of zeros before it ended (kNoRun for
// none).
constexpr uint64_t kNoRun = UINT64_MAX;
template <class Least>
uint64_t FirstZeroRun(CSectorWindowReader& reader, uint64_t from, uint64_t to, uint64_t countTo, Least least) {
  uint64_t last = kNoRun;
  uint64_t p = from;
  while (p < to) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || !available) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, to - p));
    const uint8_t* zero = static_cast<const uint8_t*>(memchr(d, 0, n));
    if (!zero) {
      p += n;
      continue;
    }
    const uint64_t run = p + static_cast<uint64_t>(zero - d);
    const uint64_t need = least(run, last);
    const uint64_t length = ZeroRunLength(reader, run, std::min(countTo, run + std::min(need, UINT64_MAX - run)));
    if (length >= need) return run;
    last = p = run + length;
  }
  return to;
}
