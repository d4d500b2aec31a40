// The carving analysers of the ISO base media family: MP4 (and its M4A and
// M4V variants), 3GP and QuickTime movies. Each recognises its file by the
// "ftyp" box at the file's start and its major brand, and sizes it by
// stepping over the file's top-level boxes (a box: a big-endian 32-bit size
// of the whole box, then its four-letter type; size 1: a 64-bit size at
// offset 8). MP4 and 3GP share one walk (WalkMp4Boxes); QuickTime movies
// have their own, with another set of box types.
//
// Both walks end at the device's end. The size they reach is proven when
// the walk ended by itself after a movie box ("moov") whose chunk offset
// tables ("stco", "co64" in each track's sample table) point inside the
// file: such a file keeps its size past the maximum carved size, any other
// is cut there (and noted). A file without a movie box, or whose chunk
// offsets leave it, is marked damaged; so is one where a chunk or a sample
// of a video track (AVC, HEVC, MPEG-4 visual, MPEG-1 or MPEG-2 video or
// Motion JPEG, as its sample description tells: an "mp4v" entry by the
// object type of its stream descriptor) does not begin as the track's
// samples do, or where audio samples (AAC LC, MPEG audio, AC-3) do not
// begin as their codec's frames do (an AAC frame also ends as one does):
// another file's bytes, or zeros, stand there. At most 32 of each table's
// chunks and 64 of each track's samples, spread over it, and its last
// chunk and last 8 samples (where a file cut short lacks them), are looked
// at, where the chunk offsets point: before the movie box or after it. A
// file whose movie box is lost, its walk ended by itself after a media
// data box ("mdat"), keeps that box's declared size as far as its data
// reach (not into the zeros behind a cut): the size is its boxes' own
// (proven: the maximum carved size does not cut it) but its contents are
// unchecked past the first media data box's header (its checked size),
// and it is damaged.
//
// Known limits: a brand outside the MP4 and 3GP lists is typed MOV.
#pragma once

#include <cstdint>

#include "carving/formats/RawFormat.h"
#include "scan/IRawFileAnalyser.h"

// The 32-bit size at the start of a box header, big-endian, in `size`;
// TRUE when it is above 0.
int ReadBoxSize(const uint8_t* header, uint64_t* size);
// The 64-bit size of a box header whose 32-bit size is 1, from offset 8
// (`header` holds 16 bytes), in `size`; TRUE when it is above 0.
int ReadLargeBoxSize(const uint8_t* header, uint64_t* size);

// The MP4 and 3GP walk: steps over the "ftyp" box, then over boxes of the
// types "mdat", "moov", "free", "moof", "mfra" and "uuid" (any case; found
// at offset 4, or at offset 12 behind an extended size), at most 500 boxes.
// It ends before a box of another type and before a box that would end past
// the device's end. Stores the position reached as the size (proven, or
// not, as above) and answers TRUE when it is past the "ftyp" box's end;
// FALSE when the first box cannot be read.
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
// and "skip" (exact case) of at least 8 bytes (an "mdat" box of size 1
// with its 64-bit size), never past the device's end, and past the maximum
// carved size for at most 500 more boxes.
class FileMOVAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 42;
  FileMOVAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};
