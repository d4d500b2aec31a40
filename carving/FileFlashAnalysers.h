// Carving analysers of the two Flash formats, both without a fixed first
// word (offered every sector of a selection that names them): Flash movies
// (SWF), sized by the file length of their header, and Flash video (FLV),
// sized by walking its chain of tags, each back-pointer checked against the
// tag before it.
//
// Known limits: a compressed movie ("CWS") is carved to its uncompressed
// length (+ 8); an LZMA-compressed movie ("ZWS") is not recognised.
#pragma once

#include <cstdint>

#include "IRawFileAnalyser.h"

// "FWS" (uncompressed) or "CWS" of version 6 or later: type 62. The
// version is at most 64; an uncompressed movie's length holds its header
// (frame rectangle, rate and count), a compressed one's data begins with
// a zlib header.
class FileSWFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 62;
  FileSWFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// The walk's code of an FLV tag type: audio (8) 2, video (9) 4, script
// data (18) 8; any other type, and no tag at all, 16 (invalid).
int FlvTagTypeCode(int tagType, bool present = true);

// One step of the FLV walk over the 15 bytes at `p` (a back-pointer and a
// tag header): the back-pointer in `previous`; `stop` set when it equals
// `expected` (1 when `expected` is 0), or when the tag's type is invalid.
// Answers the tag's data size (0 on the first of these stops).
uint64_t ReadFlvTag(uint32_t& previous, uint64_t expected, const uint8_t* p, size_t available, bool& stop);

// "FLV" of version 1: type 90.
class FileFLVAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 90;
  static constexpr int kInvalidTag = 16;
  FileFLVAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};
