// Small steps the format analysers share: reading a structure whole and
// answering a matched header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CRawFileInfo.h"
#include "CSectorWindowReader.h"

// Whether all `n` bytes at `offset` of the file were copied to `out`.
inline bool ReadExactly(CSectorWindowReader& reader, uint64_t offset, uint8_t* out, size_t n) {
  return reader.Read(offset, out, n) == n;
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
