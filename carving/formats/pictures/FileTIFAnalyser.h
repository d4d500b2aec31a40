// The carving analyser of TIFF files and of the camera-raw formats built on
// TIFF (file type 64 until the walk tells the camera maker): Nikon, Canon,
// Sony, Panasonic, Leica, Kodak, Epson, Hasselblad, Mamiya, Pentax,
// Samsung and Olympus raws, DNG, and Fujifilm's RAF, whose header points
// at an embedded JPEG with the camera's Exif data.
//
// The registry holds one object per first word: "MM" 0 "*", "II" "*" 0,
// "IIU" 0 (Panasonic), "IIRO" and "IIRS" (Olympus) and "FUJI" (Fujifilm,
// only with the whole "FUJIFILMCCD-RAW " mark).
//
// FindFileSize walks the directory chain and the sub-directories it names
// (Exif, SubIFDs, maker notes, Panasonic's embedded JPEG) and takes the
// file's end as the farthest byte any of them points at: entry values
// larger than four bytes, the last strip or tile, IPTC and private data.
// That end stands however small the file. A directory is one when it
// holds 1 to 512 entries, each of a type the format knows (1 to 13). A
// file whose first directory is none (tools write the directory after the
// image data, so a file cut short has lost it) has no known end and no
// size; a later link to what is no directory ends the chain there, and a
// value that points past six times the largest carved size is no end: the
// file is marked damaged, as it is when its end passes the device's.
// Besides the size it reports the camera model as the name prefix and
// raw-file type (id 3), the DateTime text, and the extent of an embedded
// JPEG preview. Every read goes through the sector window reader, so no
// offset or count taken from the file reads past the bytes the device
// holds; the size never passes the device's end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "carving/formats/RawFormat.h"
#include "scan/IRawFileAnalyser.h"

class CSectorWindowReader;

class FileTIFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 64;
  // The raw-file type a file with a camera model gets.
  static constexpr int kCameraRawType = 3;
  // The most entries a directory may hold; more, or none, ends the walk.
  static constexpr int kMaxEntries = 512;
  // The most sub-directories one file's walk visits.
  static constexpr int kMaxSubDirectories = 14;

  FileTIFAnalyser();

  // Sectors starting with one of the six first words; a "FUJI" sector only
  // with the whole "FUJIFILMCCD-RAW " mark. Sets file type 64.
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  std::string GetNamePrefix() override { return m_namePrefix; }
  std::string GetDateText() override { return m_dateText; }
  void GetRawFileType(int* id, std::string& name) override;
  void GetExtent(uint64_t* first, uint64_t* second) override;

  // The size of the file at the reader's start (0: not known), its type,
  // texts and extent stored in `info`.
  uint64_t DetectCameraRaw(CRawFileInfo* info, CSectorWindowReader& reader);

  // Sub-directories the last walk visited.
  int GetSubDirectoriesWalked() const { return std::min(m_walkCounter - 1, kMaxSubDirectories); }

 private:
  struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;     // the value field as a number (a SHORT of one element: that element)
    uint8_t field[4] = {};  // the value field's bytes, for values held in it
    uint64_t dataSize = 0;  // TypeSize(type) x count
  };

  void Reset();
  static uint32_t TypeSize(uint16_t type);

  uint16_t Get16(const uint8_t* p) const;
  uint32_t Get32(const uint8_t* p) const;
  bool Read16(CSectorWindowReader& reader, uint64_t offset, uint16_t& out) const;
  bool Read32(CSectorWindowReader& reader, uint64_t offset, uint32_t& out) const;
  // The `n` entries at `offset` into `out`; false when not all of them can
  // be read.
  bool ReadEntries(CSectorWindowReader& reader, uint64_t offset, int n, std::vector<Entry>& out);
  // The entry list of the directory at walk depth `depth` (kept from file
  // to file, so the walk allocates nothing once it has run).
  std::vector<Entry>& EntriesAt(int depth);
  // An ASCII value (at most 64 bytes, up to its first zero byte); false
  // when its bytes cannot be read.
  bool ReadText(CSectorWindowReader& reader, const Entry& e, uint64_t base, std::string& out) const;
  // Element `index` of an entry's array (16 or 32 bits), held in the value
  // field or at base + value; false for other element sizes or a failed read.
  bool ReadElement(CSectorWindowReader& reader, const Entry& e, uint64_t base, uint64_t index, uint64_t& out) const;

  // The walk of a sub-directory chain at `offset`, whose values count from
  // `base`. Ends after kMaxSubDirectories directories of this file.
  void WalkTiffDirectory(CSectorWindowReader& reader, uint64_t offset, uint64_t base);
  // The tags a sub-directory and the top-level directories handle alike.
  void TakeStripOrTile(CSectorWindowReader& reader, const Entry& e, uint64_t base);
  uint64_t ReadStripOffset(CSectorWindowReader& reader, const Entry& e, uint64_t base);
  uint64_t ReadStripByteCount(CSectorWindowReader& reader, const Entry& e, uint64_t base);
  void AddTileExtent(CSectorWindowReader& reader);
  // An end past the believable one is no end: the directory that tells it
  // is damaged.
  void Raise(uint64_t end) {
    if (end > m_believable)
      m_damaged = true;
    else if (end > m_end)
      m_end = end;
  }
  // Whether every entry is of a type the format knows (1 to 13): a
  // directory of other bytes rarely is.
  static bool PlausibleEntries(const std::vector<Entry>& entries);

  // Fujifilm: the camera from the embedded JPEG's Exif segment, and the end
  // the header's offset and length pairs give. False: no size.
  bool ReadFujifilmHeader(CRawFileInfo* info, CSectorWindowReader& reader, uint64_t sizeLimit);
  void ReportTo(CRawFileInfo* info);
  int MakerFileType(int headerType) const;

  bool m_bigEndian = false;
  bool m_fujifilm = false;
  bool m_panasonicHeader = false;
  bool m_dng = false;
  bool m_nikon = false;
  bool m_epson = false;
  bool m_sonyA100 = false;
  bool m_previewPending = false;  // the last strip offset pointed at a JPEG
  uint64_t m_base = 0;            // where the TIFF header lies (Fujifilm: in the embedded JPEG)
  uint64_t m_end = 0;
  uint64_t m_stripOffset = 0;
  uint64_t m_stripByteCount = 0;
  Entry m_tileOffsets;
  Entry m_tileByteCounts;
  uint64_t m_tileBase = 0;
  bool m_haveTileOffsets = false;
  int m_walkCounter = 1;
  std::string m_make;
  std::string m_model;  // the Model text as read
  bool m_modelSeen = false;
  std::string m_namePrefix;
  std::string m_dateText;
  int m_fileType = kTypeId;
  int m_rawTypeId = kCameraRawType;
  std::string m_rawTypeName;
  uint64_t m_extentOffset = 0;
  uint64_t m_extentLength = 0;
  uint64_t m_a100SubDirectory = 0;
  uint64_t m_a100PrivateSize = 0;
  bool m_damaged = false;                    // a link or an end that the file cannot hold
  uint64_t m_believable = UINT64_MAX;        // the farthest end believed
  int m_depth = 0;                           // sub-directory walks under way
  std::vector<std::vector<Entry>> m_levels;  // entries by walk depth
  std::vector<uint8_t> m_scratch;            // entries' bytes, an Exif segment
};
