// Carving analysers of files that are one top-level chunk with a length
// field: the little-endian RIFF container (wave audio, AVI video, animated
// cursors, Corel drawings) and the big-endian IFF container of AIFF audio.
// Both take the size from the container's length field, then step over
// the inner chunks (seeking from header to header): chunks that fill the
// container to its length prove its size (the maximum carved size does not
// cut it); chunks that break off inside it (an id of other bytes, a length
// past the container's end) mark the file damaged.
#pragma once

#include <cstdint>

#include "scan/IRawFileAnalyser.h"
#include "carving/formats/RawFormat.h"

// "RIFF": the kind from the form type at 8 and the first sub-chunk at 12;
// the size is the chunk length at 4 plus the 8 header bytes, plus the pad
// byte of an odd length; an AVI file's "AVIX" containers that follow it,
// each filled by its chunks, are part of it.
class FileRIFFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 59;
  static constexpr int kWavTypeId = 67;
  static constexpr int kAviTypeId = 10;
  static constexpr int kAniTypeId = 4;
  static constexpr int kCmxTypeId = 16;
  static constexpr int kClkTypeId = 15;
  static constexpr int kCslTypeId = 19;
  static constexpr int kCdrTypeId = 13;

  FileRIFFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;

  // The form type at 8 is `form` and the sub-chunk id at 12 is `chunk`
  // (four letters each, any case).
  static bool IsRiffForm(const char* form, const char* chunk, const uint8_t* sector);
  static bool IsWaveFile(const uint8_t* sector);
  static bool IsAviFile(const uint8_t* sector);
  static bool IsAniFile(const uint8_t* sector);
  static bool IsCmxFile(const uint8_t* sector);
  static bool IsClkFile(const uint8_t* sector);
  static bool IsCslFile(const uint8_t* sector);
  static bool IsCdrFile(const uint8_t* sector);
  // The kind of a RIFF first sector: the first test that holds, else 59.
  static int KindOf(const uint8_t* sector);
};

// "FORM" with the form type "AIFF" or that of the compressed variant
// AIFF-C, "AIFC": the size is the big-endian chunk length at 4 plus 8, no
// size when that passes the device's end.
class CFileAIFAnalyzer : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 80;
  CFileAIFAnalyzer() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};
