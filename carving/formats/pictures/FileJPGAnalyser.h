// The carving analyser of JPEG pictures (file type 35). Besides the size of
// a carved picture it reports, from the picture's Exif segment, the camera
// model as the name prefix and raw-file type (id 3) and the original
// date-time as the date text.
//
// A picture is recognised by its start-of-image marker followed by any
// segment that may come before its frame (application data, a comment,
// quantisation or Huffman tables) or by the frame itself, each segment
// seen in the first sector keeping its marker's rules; the marker walk
// below confirms the rest, and a header whose walk finds no frame and scan
// gives no file.
//
// Any number of fill bytes (FF) may stand before any marker, the first
// one included (FF D8 FF FF E0 ...).
//
// The size comes from one of three marker walks, chosen by the bytes at
// offset 6 (later by the fill bytes before the first marker): an Exif
// picture ("Exif", camera information from the APP1 segment at offset 4),
// a JFIF picture ("JFIF", camera information from an APP1 segment that
// follows the usual 16-byte APP0 at offset 22) and any other picture (no
// camera information; grey, colour or CMYK). Each walk steps from marker to
// marker up to the start of scan (of a frame of any coding process,
// arithmetic coding among them) and then follows the scan data, scan by
// scan, to the end-of-image marker FF D9 that ends the last one, whatever
// follows it. A picture whose scan data breaks the scan structure before
// its end-of-image marker ends there and is marked damaged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carving/formats/RawFormat.h"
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
  // How the entropy-coded data from `from` on keeps the scan structure up
  // to the end-of-image marker, below `bound`: every FF byte stuffed, a
  // fill byte, a restart marker in its turn (0 to 7 round), a marker that
  // may stand between scans (its segment stepped over), or the end of the
  // image (Holds, `end` past its marker); another marker (Broken, `end` at
  // it); no end of the image before the bound or the data's end (NoEnd,
  // `end` there).
  enum class ScanStructure { Holds, Broken, NoEnd };
  struct ScanWalk {
    ScanStructure structure;
    uint64_t end;
  };
  static ScanWalk WalkScans(CSectorWindowReader& reader, uint64_t from, uint64_t bound);

  std::string m_namePrefix;
  std::string m_dateText;
  uint64_t m_deviceBytes = 0;  // from the file's start to the device's end; 0: not known
  int m_rawTypeId = -1;
  std::string m_rawTypeName;
  std::vector<uint8_t> m_segment;  // one APP1 segment, up to 64 KiB
};
