// The carving analyser of JPEG pictures (file type 35). Besides the size of
// a carved picture it reports, from the picture's Exif segment, the camera
// model as the name prefix and raw-file type (id 3) and the original
// date-time as the date text.
//
// A picture is recognised by its start-of-image marker followed by any
// segment that may come before its frame (application data, a comment,
// quantisation or Huffman tables) or by the frame itself, each segment
// seen in the first sector keeping its marker's rules; the marker walk
// below confirms the rest. A header whose frame is no 8-bit one or whose
// first scan names more components than its frame, and tables alone (an
// end of image before any scan), give no file.
//
// Any number of fill bytes (FF) may stand before any marker, the first
// one included (FF D8 FF FF E0 ...), up to 4096 of them: a longer run is
// erased memory (it reads FF).
//
// The size comes from one of three marker walks, chosen by the bytes at
// offset 6 (later by the fill bytes before the first marker): an Exif
// picture ("Exif", camera information from the APP1 segment at offset 4),
// a JFIF picture ("JFIF", camera information from an APP1 segment that
// follows the usual 16-byte APP0 at offset 22) and any other picture (no
// camera information; grey, colour or CMYK). Each walk steps from marker to
// marker, each one where the segment before it ends, up to the start of
// scan (of a frame of any coding process, arithmetic coding among them),
// and then follows the scans, one by one, to the end-of-image marker FF D9
// that ends the last one, whatever follows it. A scan of Huffman-coded
// DCT (baseline, extended, progressive) is walked with the picture's own
// tables (CJpegScanWalk): its blocks must be the frame's count, its codes
// its tables', its restart markers in their turn, and the marker behind
// it right after its last byte; a scan of another coding is stepped over
// by its markers (its restart markers in their turn), its content left
// unchecked, but for a block of zeros in a scan of arithmetic coding, whose
// coder writes a few zero bytes in a row at most: its data was cut there. A picture whose structure breaks before its end of image (a
// segment with no marker where the one before ends, a marker that has no
// place there, tables or a frame that break their rules, a scan that
// breaks) holds another file's bytes (or a cut's zeros) from there on: it
// ends there, without the zero bytes right before the break, and is
// marked damaged (where a segment of tables, or any between scans, led by
// its length to the break, before that segment: other bytes behind a cut
// gave it that length, or it was cut inside); so is one that reaches its
// end of image with its blocks short (kept up to that marker) or a
// sequential frame's component never coded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carving/formats/RawFormat.h"
#include "carving/formats/pictures/JpegScanWalk.h"
#include "scan/IRawFileAnalyser.h"

class CSectorWindowReader;

class FileJPGAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 35;
  // The raw-file type a picture with camera information gets.
  static constexpr int kCameraRawType = 3;

  FileJPGAnalyser();

  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  // Sectors starting FF D8 and (after any fill bytes) a segment of
  // application data, a comment, tables or a frame, whose segments in the
  // sector keep their rules.
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  std::string GetNamePrefix() override { return m_namePrefix; }
  std::string GetDateText() override { return m_dateText; }
  void GetRawFileType(int* id, std::string& name) override;

 private:
  enum class Walk { Exif, Jfif, Plain };

  void Reset();
  // `first`: where the first marker's FF stands (2 but for fill bytes).
  bool ReadExifFileInfo(CRawFileInfo* info, CSectorWindowReader& reader, uint64_t first);
  bool ReadJfifFileInfo(CRawFileInfo* info, CSectorWindowReader& reader, uint64_t first);
  bool FindImageEnd(CRawFileInfo* info, CSectorWindowReader& reader);
  // The marker walk the three share, up to the stored size.
  bool WalkMarkers(CRawFileInfo* info, CSectorWindowReader& reader, Walk walk);
  // Camera texts from the APP1 segment whose length bytes are at `offset`;
  // a segment that does not parse leaves them empty.
  void ReadCameraInformation(CRawFileInfo* info, CSectorWindowReader& reader, uint64_t offset);
  // The first sector boundary from `from` up to `to` where a picture this
  // analyser recognises starts; `to` for none.
  uint64_t PictureStartWithin(CSectorWindowReader& reader, uint64_t from, uint64_t to);

  std::string m_namePrefix;
  std::string m_dateText;
  uint64_t m_deviceBytes = 0;  // from the file's start to the device's end; 0: not known
  int m_rawTypeId = -1;
  std::string m_rawTypeName;
  std::vector<uint8_t> m_segment;  // one segment (APP1, tables, frame, scan), up to 64 KiB
  CJpegScanWalk m_scanWalk;
};
