// The carving analyser of Minolta's MRW raws (file type 102), found only
// through their first word 00 "MRM". The header tells the size: the "MRM"
// block's length, the raw image's width x height x bits per sample / 8,
// and the 8-byte block header.
//
// The size is worked out by FindFileSize, not by MatchHeader, because only
// there the device is known: a size past the device's end is no size.
#pragma once

#include <cstdint>

#include "scan/IRawFileAnalyser.h"
#include "carving/formats/RawFormat.h"

class FileMRWAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 102;
  // The header bytes the size is read from.
  static constexpr size_t kHeaderBytes = 33;

  FileMRWAnalyser();
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;

  // The size the `kHeaderBytes` bytes of an MRW header tell (64-bit, so no
  // field can make it wrap or go negative).
  static uint64_t SizeFromHeader(const uint8_t* header);
};
