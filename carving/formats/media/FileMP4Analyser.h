// The carving analysers of the ISO base media family: MP4 (and its M4A and
// M4V variants), 3GP and QuickTime movies. Each recognises its file by the
// "ftyp" box at the file's start and its major brand, and sizes it by
// stepping over the file's top-level boxes (a box: a big-endian 32-bit size
// of the whole box, then its four-letter type; size 1: a 64-bit size at
// offset 8). MP4 and 3GP share one walk (WalkMp4Boxes); QuickTime movies
// have their own, with another set of box types.
//
// Known limits: a QuickTime movie without an "ftyp" box is not recognised,
// a brand outside the MP4 and 3GP lists is typed MOV, and the MP4 walk ends
// before a box that reaches past 2 GiB.
#pragma once

#include <cstdint>

#include "scan/IRawFileAnalyser.h"
#include "carving/formats/RawFormat.h"

// The 32-bit size at the start of a box header, big-endian, in `size`;
// TRUE when it is above 0.
int ReadBoxSize(const uint8_t* header, uint64_t* size);
// The 64-bit size of a box header whose 32-bit size is 1, from offset 8
// (`header` holds 16 bytes), in `size`; TRUE when it is above 0.
int ReadLargeBoxSize(const uint8_t* header, uint64_t* size);

// The MP4 and 3GP walk: steps over the "ftyp" box, then over boxes of the
// types "mdat", "moov", "free", "moof", "mfra" and "uuid" (any case; found
// at offset 4, or at offset 12 behind an extended size), at most 500 boxes.
// It ends before a box of another type, before a box that would end past
// the device's end or past 2 GiB, and once the position passes ten times
// the maximum carved size. Stores the position reached as the size and
// answers TRUE when it is past the "ftyp" box's start; FALSE when the first
// box cannot be read.
int WalkMp4Boxes(CRawFileInfo* info, IStorageDevice* device);

// Types 44 (brands "isom", "mp41", "mp42"), 45 ("M4A ") and 46 ("M4V ").
class FileMP4Analyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 44;
  static constexpr int kM4aTypeId = 45;
  static constexpr int kM4vTypeId = 46;
  FileMP4Analyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// Type 2: brands "3g2a", "3gp4", "3gp5" and "mmp4".
class File3GPAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 2;
  File3GPAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// Type 42: "ftyp" with any brand but the MP4 ones and "3g2a", "3gp4" and
// "mmp4"; or a QuickTime movie without a file type box: a first box of
// the types "free", "skip", "wide" or "pnot" followed within the first
// sector by a box of the walk's types, or a "moov" box that opens with
// its "mvhd" box. Its walk steps over boxes of the types "free", "mdat",
// "pnot", "moov", "wide", "ftyp", "mvhd", "trak", "udta", "meta", "mvex"
// and "skip" (exact case) of at least 8 bytes, up to the maximum carved
// size and never past the device's end.
class FileMOVAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 42;
  FileMOVAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};
