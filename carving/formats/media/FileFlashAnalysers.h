// Carving analysers of the two Flash formats, both without a fixed first
// word (offered every sector of a selection that names them): Flash movies
// (SWF), sized by the file length of their header (an uncompressed movie),
// by the end of their zlib stream (a compressed one) or by the compressed
// length their header tells (an LZMA-compressed one), and Flash video
// (FLV), sized by walking its chain of tags, each back-pointer checked
// against the tag before it.
#pragma once

#include <cstdint>

#include "scan/IRawFileAnalyser.h"
#include "carving/formats/RawFormat.h"

// "FWS" (uncompressed), "CWS" of version 6 or later (zlib) or "ZWS" of
// version 13 or later (LZMA): type 62. The version is at most 64; an
// uncompressed movie's length holds its header (frame rectangle, rate and
// count) and tells its size; a zlib movie's data begins with a zlib header,
// and the stream's end, inflated from the device, ends the movie (a stream
// that does not inflate marks it damaged, sized by its header); an LZMA
// movie's properties are the format's (lc, lp and pb within their range, a
// dictionary of 4 KiB at least) and its compressed length, 17 bytes after
// the header's start, tells its size.
class FileSWFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 62;
  static constexpr int kFirstLzmaVersion = 13;
  FileSWFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  // The end of a zlib movie's stream.
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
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
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 90;
  static constexpr int kInvalidTag = 16;
  FileFLVAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};
