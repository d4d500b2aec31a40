// Carving analysers of raster pictures and picture-editor documents: PNG,
// GIF, Windows icons and cursors, Photoshop, Paint Shop Pro and Corel
// Photo-Paint. Each walks the format's own structure (chunks, blocks,
// directory entries, section lengths) from the file's start; offsets are
// byte offsets from there, read through a CSectorWindowReader. A walk that
// cannot read what it needs finds no size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "carving/formats/RawFormat.h"
#include "scan/IRawFileAnalyser.h"

// 89 "PNG" 0D 0A 1A 0A. The size follows the chunks from IHDR (whose width
// and height must be positive) to the end of IEND. A chunk that claims
// more than the format's 2^31 - 1 bytes, or more than the device holds, or
// whose type is not four letters, ends a picture that has had its IDAT chunk there (else there is no
// picture); a picture that runs past the maximum carved size is cut there.
// A picture whose chunks' CRC-32s are not all right, or that ends without
// IEND, is marked damaged.
class FilePNGAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 51;
  static constexpr uint64_t kLongestChunk = 0x7FFFFFFF;

  FilePNGAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// "GIF87a" or "GIF89a", a logical screen of some width and height, and
// after it (and its global colour table) an extension or an image
// descriptor. The walk goes block by block to the trailer (3B), which ends
// the file: extensions (21, a label of the format's: graphic control (its
// one block of 4 bytes), comment, application (a first block of 11 bytes)
// or plain text (12)) with their chains of sub-blocks, and images (2C: the
// descriptor, a local colour table, an LZW minimum code size of 2 to 8 and
// the data's sub-blocks). An image's data is checked as a decoder reads it
// (GifLzwCodes): every code one the table can hold, no end code before the
// image's pixels.
//
// Where the walk breaks (a byte that starts no block, a field no encoder
// writes, codes that break, the device's end) the picture ends there,
// without the zero bytes right before the break (a cut picture is followed
// by zeros as often as not), and is marked damaged; so is one with an image
// whose data ends short of its pixels. A header whose blocks break before
// its first image, or whose first image does not lie inside its screen, is
// no GIF. A walk that passes the maximum carved size is cut there.
class FileGIFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 30;

  FileGIFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// 00 00 01 00 (icons, type 34) and 00 00 02 00 (cursors, type 20): a
// directory of 1 to 16 entries, each pointing past the directory at an
// image of at most 10 MiB: a PNG or a bitmap (its 40-byte header) whose
// size agrees with the entry, and for a bitmap the depth too (an icon's
// bit count where it tells one, the colour count). An icon's entry tells
// one plane at most and a bit count the format has, a cursor's a hot spot
// inside the picture. The size is the end of the farthest image, at most
// 1 MiB. The first image lies in the first 4096 bytes; the images are
// checked there where their headers lie there, the others when the file is
// sized. The type is set before the size is judged.
class FileICOAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 34;
  static constexpr int kCursorTypeId = 20;
  static constexpr unsigned kMaxEntries = 16;
  static constexpr uint32_t kMaxImageField = 0xA00000;
  static constexpr uint64_t kMaxSize = 0x100000;
  // The bytes of an image's header that are checked.
  static constexpr size_t kImageHeadBytes = 40;

  FileICOAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// "8BPS", version 1. The size follows the header's sections (colour-mode
// data, image resources, layers and masks) to the merged image: raw data
// sized from channels, height, width and depth, or run-length data sized
// from its table of row byte counts. Other compressions find no size.
class FilePSDAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 54;

  FilePSDAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// "Paint Shop Pro Image File" LF 1A and five zero bytes. The size follows
// the "~BK" block headers from offset 36, each block's length taken from
// its header; a block that would end past the maximum carved size is not
// counted. Files of fewer than 512 bytes are not carved.
class FilePSPAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 55;
  static constexpr uint64_t kFirstBlock = 36;
  static constexpr uint64_t kMinSize = 512;

  FilePSPAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// "CPT7", "CPT8" or "CPT9", then "FILE", with its table at 316. The size
// comes from the last table entry's block: the offset and length stored
// just before the position it names, or the block's own offset. An offset
// that points before the file's start gives no size.
class FileCPTAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 17;
  static constexpr uint32_t kTableOffset = 316;

  FileCPTAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};
