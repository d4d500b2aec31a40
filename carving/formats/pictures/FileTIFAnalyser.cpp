#include "carving/formats/pictures/FileTIFAnalyser.h"

#include <algorithm>
#include <cstring>

#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/RawRunContext.h"
#include "carving/formats/pictures/CExifReader.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "scan/SanitizeFileName.h"
#include "storage/IStorageDevice.h"

namespace {

const char kFujifilmMark[] = "FUJIFILMCCD-RAW ";
constexpr size_t kFujifilmMarkLength = 16;
// The Fujifilm header: big-endian offset and length pairs.
constexpr size_t kFujifilmHeaderBytes = 0x88;
constexpr size_t kFujiJpegOffset = 0x54, kFujiJpegLength = 0x58;
constexpr size_t kFujiPairs[2] = {0x5C, 0x64};
constexpr size_t kFujiTrailerLength = 0x84;
// A JPEG preview at J: its APP1 length bytes at J + 4, the TIFF header of
// its Exif data at J + 12.
constexpr uint64_t kJpegExifLength = 4, kJpegExifTiff = 12;
// Fujifilm's JPEG lies in the first 512 KiB; farther only when neither its
// offset nor its length passes the size limit.
constexpr uint64_t kFujiNearJpeg = 0x80000;

constexpr int kFileRAW = 86, kFileRW2 = 87, kFileDNG = 88, kFileRAF = 89;
constexpr int kNoRawType = -1;
// A model text longer than this is no camera name.
constexpr size_t kLongestModel = 40;
constexpr size_t kTextBytes = 64;

enum Tag : uint16_t {
  kPanasonicJpeg = 0x002E,
  kMake = 0x010F,
  kModel = 0x0110,
  kStripOffsets = 0x0111,
  kStripByteCounts = 0x0117,
  kDateTime = 0x0132,
  kTileOffsets = 0x0144,
  kTileByteCounts = 0x0145,
  kSubIfds = 0x014A,
  kJpegOffset = 0x0201,
  kJpegLength = 0x0202,
  kPreviewData = 0x0280,
  kIptc = 0x83BB,
  kExifIfd = 0x8769,
  kDateTimeOriginal = 0x9003,
  kMakerNote = 0x927C,
  kImageSourceData = 0x935C,
  kDngVersion = 0xC612,
  kDngPrivateData = 0xC634,
};

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool IsJpegStart(const uint8_t* b) {
  return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && (b[3] == 0xE0 || b[3] == 0xE1 || b[3] == 0xDB);
}

}  // namespace

FileTIFAnalyser::FileTIFAnalyser() : IRawFileAnalyser(kTypeId) {
  // Every walk depth the directory limit allows, so that no entry list
  // moves while a directory above it is being walked.
  m_levels.resize(kMaxSubDirectories + 2);
  Reset();
}

void FileTIFAnalyser::Reset() {
  m_bigEndian = m_fujifilm = m_panasonicHeader = m_dng = m_nikon = m_epson = m_sonyA100 = false;
  m_previewPending = false;
  m_base = m_end = m_stripOffset = m_stripByteCount = 0;
  m_tileOffsets = m_tileByteCounts = Entry();
  m_tileBase = 0;
  m_haveTileOffsets = false;
  m_walkCounter = 1;
  m_depth = 0;
  m_make.clear();
  m_model.clear();
  m_modelSeen = false;
  m_namePrefix.clear();
  m_dateText.clear();
  m_fileType = kTypeId;
  m_rawTypeId = kNoRawType;  // until a camera is named
  m_rawTypeName.clear();
  m_extentOffset = m_extentLength = 0;
  m_a100SubDirectory = m_a100PrivateSize = 0;
  m_damaged = false;
  m_believable = UINT64_MAX;
}

uint32_t FileTIFAnalyser::TypeSize(uint16_t type) {
  return static_cast<uint32_t>(ExifFormatBytes(type));
}

bool FileTIFAnalyser::PlausibleEntries(const std::vector<Entry>& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.type >= 1 && e.type <= 13; });
}

int FileTIFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector) return 0;
  static const uint8_t kWords[][4] = {
      {'M', 'M', 0x00, '*'}, {'I', 'I', '*', 0x00}, {'I', 'I', 'U', 0x00}, {'I', 'I', 'R', 'O'}, {'I', 'I', 'R', 'S'}};
  bool match = memcmp(sector, kFujifilmMark, kFujifilmMarkLength) == 0;
  for (const auto& word : kWords) match = match || memcmp(sector, word, 4) == 0;
  if (!match) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

void FileTIFAnalyser::GetRawFileType(int* id, std::string& name) {
  if (id) *id = m_rawTypeId;
  name = m_rawTypeName;
}

void FileTIFAnalyser::GetExtent(uint64_t* first, uint64_t* second) {
  if (first) *first = m_extentOffset;
  if (second) *second = m_extentLength;
}

int FileTIFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  Reset();
  if (!info || !device) return 0;
  try {
    CSectorWindowReader reader(device, info->GetStartSector());
    const uint64_t size = DetectCameraRaw(info, reader);
    // An end past the device's: the directories point at bytes it lacks.
    if (size && (m_damaged || reader.PassesDeviceEnd(size))) info->AddRecoveryMarks(kRecoveryMarkDamaged);
    info->SetFileSize(reader.ClipToDeviceEnd(size));
    return 1;
  } catch (...) {
    return 0;
  }
}

uint16_t FileTIFAnalyser::Get16(const uint8_t* p) const {
  return m_bigEndian ? ReadBE16(p) : ReadLE16(p);
}

uint32_t FileTIFAnalyser::Get32(const uint8_t* p) const {
  return m_bigEndian ? ReadBE32(p) : ReadLE32(p);
}

bool FileTIFAnalyser::Read16(CSectorWindowReader& reader, uint64_t offset, uint16_t& out) const {
  uint8_t b[2];
  if (reader.Read(offset, b, 2) != 2) return false;
  out = Get16(b);
  return true;
}

bool FileTIFAnalyser::Read32(CSectorWindowReader& reader, uint64_t offset, uint32_t& out) const {
  uint8_t b[4];
  if (reader.Read(offset, b, 4) != 4) return false;
  out = Get32(b);
  return true;
}

std::vector<FileTIFAnalyser::Entry>& FileTIFAnalyser::EntriesAt(int depth) {
  return m_levels.at(static_cast<size_t>(depth));
}

bool FileTIFAnalyser::ReadEntries(CSectorWindowReader& reader, uint64_t offset, int n, std::vector<Entry>& out) {
  const size_t bytes = static_cast<size_t>(n) * 12;
  if (m_scratch.size() < bytes) m_scratch.resize(std::max<size_t>(bytes, kMaxEntries * 12));
  if (reader.Read(offset, m_scratch.data(), bytes) != bytes) return false;
  out.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = m_scratch.data() + static_cast<size_t>(i) * 12;
    Entry& e = out[static_cast<size_t>(i)];
    e.tag = Get16(p);
    e.type = Get16(p + 2);
    e.count = Get32(p + 4);
    memcpy(e.field, p + 8, 4);
    e.dataSize = uint64_t{TypeSize(e.type)} * e.count;
    // One 16-bit element sits in the first half of the field.
    e.value = TypeSize(e.type) == 2 && e.count == 1 ? Get16(p + 8) : Get32(p + 8);
  }
  return true;
}

bool FileTIFAnalyser::ReadText(CSectorWindowReader& reader, const Entry& e, uint64_t base, std::string& out) const {
  uint8_t text[kTextBytes] = {};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(e.count, kTextBytes));
  if (e.dataSize <= 4)
    memcpy(text, e.field, std::min<size_t>(want, 4));
  else if (reader.Read(base + e.value, text, want) != want)
    return false;
  out.assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), want));
  return true;
}

bool FileTIFAnalyser::ReadElement(CSectorWindowReader& reader, const Entry& e, uint64_t base, uint64_t index,
                                  uint64_t& out) const {
  const uint32_t size = TypeSize(e.type);
  if ((size != 2 && size != 4) || index >= e.count) return false;
  uint8_t b[4];
  if (e.dataSize <= 4) {
    memcpy(b, e.field + index * size, size);
  } else if (reader.Read(base + e.value + index * size, b, size) != size) {
    return false;
  }
  out = size == 2 ? Get16(b) : Get32(b);
  return true;
}

uint64_t FileTIFAnalyser::ReadStripOffset(CSectorWindowReader& reader, const Entry& e, uint64_t base) {
  m_stripByteCount = 0;
  m_previewPending = false;
  if (e.value == 0xFFFFFFFFu || e.count == 0) return 0;
  if (e.count == 1) {
    uint8_t head[4];
    if (reader.Read(base + e.value, head, 4) != 4) return 0;
    if (IsJpegStart(head)) {
      m_previewPending = true;
      m_extentOffset = base + e.value;
    }
    return base + e.value;
  }
  uint64_t last = 0;
  return ReadElement(reader, e, base, e.count - 1, last) ? base + last : 0;
}

uint64_t FileTIFAnalyser::ReadStripByteCount(CSectorWindowReader& reader, const Entry& e, uint64_t base) {
  if (e.count == 1) {
    if (m_previewPending) m_extentLength = e.value;
    m_previewPending = false;
    return e.value;
  }
  uint64_t last = 0;
  return e.count && ReadElement(reader, e, base, e.count - 1, last) ? last : 0;
}

void FileTIFAnalyser::AddTileExtent(CSectorWindowReader& reader) {
  if (!m_haveTileOffsets || m_tileOffsets.count != m_tileByteCounts.count || m_tileOffsets.count == 0) return;
  uint64_t offset = 0, length = 0;
  const uint64_t last = m_tileOffsets.count - 1;
  if (ReadElement(reader, m_tileOffsets, m_tileBase, last, offset) &&
      ReadElement(reader, m_tileByteCounts, m_tileBase, last, length))
    Raise(m_tileBase + offset + length);
}

void FileTIFAnalyser::TakeStripOrTile(CSectorWindowReader& reader, const Entry& e, uint64_t base) {
  switch (e.tag) {
    case kStripOffsets:
    case kJpegOffset:
      m_stripOffset = ReadStripOffset(reader, e, base);
      break;
    case kStripByteCounts:
    case kJpegLength:
      m_stripByteCount = ReadStripByteCount(reader, e, base);
      if (m_stripByteCount == 0) m_stripOffset = 0;
      Raise(m_stripOffset + m_stripByteCount);
      break;
    case kTileOffsets:
      m_tileOffsets = e;
      m_tileBase = base;
      m_haveTileOffsets = true;
      break;
    case kTileByteCounts:
      m_tileByteCounts = e;
      if (m_haveTileOffsets && m_tileBase == base) AddTileExtent(reader);
      break;
    default:
      break;
  }
}

void FileTIFAnalyser::WalkTiffDirectory(CSectorWindowReader& reader, uint64_t offset, uint64_t base) {
  ++m_depth;
  std::vector<Entry>& entries = EntriesAt(m_depth);
  while (++m_walkCounter <= kMaxSubDirectories + 1) {
    uint16_t n = 0;
    if (!Read16(reader, offset, n) || n > kMaxEntries) break;
    if (!ReadEntries(reader, offset + 2, n, entries)) break;
    for (const Entry& e : entries) {
      if (e.dataSize > 4) Raise(base + e.value + e.dataSize);
      switch (e.tag) {
        case kPreviewData:
        case kIptc:
          Raise(base + e.value + e.dataSize);
          break;
        case kMakerNote: {
          // Nikon's note holds a TIFF header of its own 10 bytes in, its
          // directory 8 bytes after that; Epson's directory follows an
          // 8-byte mark and counts from the file's header.
          if (m_nikon)
            WalkTiffDirectory(reader, base + e.value + 18, base + e.value + 10);
          else if (m_epson)
            WalkTiffDirectory(reader, base + e.value + 8, base);
          else
            WalkTiffDirectory(reader, base + e.value, base);
          break;
        }
        case kDngVersion:
          m_dng = true;
          break;
        case kDateTimeOriginal: {
          std::string date;
          if (ReadText(reader, e, base, date) && m_dateText.empty()) m_dateText = date;
          break;
        }
        case kExifIfd:
          Raise(base + e.value + e.dataSize);
          WalkTiffDirectory(reader, base + e.value, base);
          break;
        default:
          TakeStripOrTile(reader, e, base);
          break;
      }
    }
    const uint64_t linkAt = offset + 2 + uint64_t{n} * 12;
    Raise(linkAt + 4);
    uint32_t link = 0;
    if (!Read32(reader, linkAt, link)) break;
    Raise(m_stripOffset + m_stripByteCount);
    if (link == 0) break;
    offset = base + link;
  }
  --m_depth;
}

bool FileTIFAnalyser::ReadFujifilmHeader(CRawFileInfo* info, CSectorWindowReader& reader, uint64_t sizeLimit) {
  uint8_t h[kFujifilmHeaderBytes];
  if (reader.Read(0, h, sizeof h) != sizeof h) return false;
  const uint64_t jpeg = ReadBE32(h + kFujiJpegOffset);
  const uint64_t length = ReadBE32(h + kFujiJpegLength);
  if (jpeg > kFujiNearJpeg && (jpeg > sizeLimit || length > sizeLimit)) {
    NoteCarvingCap("RAF files dropped at their size limit");
    return false;
  }
  m_fileType = kFileRAF;
  std::string name, date;
  if (ReadExifCamera(reader, jpeg + kJpegExifLength, m_scratch, name, date)) {
    m_namePrefix = m_rawTypeName = name;
    m_dateText = date;
    m_extentOffset = jpeg;
    m_extentLength = length;
    ReportTo(info);
  }
  m_end = jpeg + length;
  for (size_t pair : kFujiPairs) Raise(uint64_t{ReadBE32(h + pair)} + ReadBE32(h + pair + 4));
  m_end += ReadBE32(h + kFujiTrailerLength);
  m_base = jpeg + kJpegExifTiff;
  return true;
}

void FileTIFAnalyser::ReportTo(CRawFileInfo* info) {
  m_rawTypeId = m_namePrefix.empty() ? kNoRawType : kCameraRawType;
  info->SetFileType(m_fileType);
  info->SetNamePrefix(m_namePrefix);
  info->SetDateText(m_dateText);
  if (!m_namePrefix.empty()) info->SetRawFileType(kCameraRawType, m_rawTypeName);
  info->SetExtent(m_extentOffset, m_extentLength);
}

int FileTIFAnalyser::MakerFileType(int headerType) const {
  if (m_dng) return kFileDNG;
  const std::string make = Upper(m_make);
  const auto has = [&make](const char* text) { return make.find(text) != std::string::npos; };
  if (has("NIKON")) return 77;
  if (has("CANON")) return 83;
  if (has("SONY")) return StartsWith(m_model, "DSC-R1") ? 84 : 85;
  if (has("PANASONIC")) return m_panasonicHeader && m_model.find("DMC-") == std::string::npos ? kFileRAW : kFileRW2;
  if (has("LEICA")) return m_panasonicHeader ? kFileRAW : headerType;
  if (has("KODAK")) return StartsWith(m_model, "DCS Pr") ? 97 : 98;
  if (has("EPSON")) return 100;
  if (has("HASSELBLAD")) return 99;
  if (has("MAMIYA")) return 101;
  if (has("PENTAX")) return 104;
  if (has("SAMSUNG")) return 106;
  if (has("OLYMPUS")) return 107;
  return kTypeId;
}

uint64_t FileTIFAnalyser::DetectCameraRaw(CRawFileInfo* info, CSectorWindowReader& reader) {
  Reset();
  const uint64_t most = RawMaxCarvedSize();
  const uint64_t limit4 = 4 * most, limit6 = 6 * most;
  m_believable = limit6;

  uint8_t head[kFujifilmMarkLength];
  if (reader.Read(0, head, sizeof head) != sizeof head) return 0;
  if (memcmp(head, kFujifilmMark, kFujifilmMarkLength) == 0) {
    m_fujifilm = true;
    if (!ReadFujifilmHeader(info, reader, limit6)) return 0;
    // Without the embedded Exif data's TIFF header the header's pairs tell
    // the size alone.
    if (reader.Read(m_base, head, 8) != 8 || !(memcmp(head, "II*", 4) == 0 || memcmp(head, "MM\0*", 4) == 0))
      return m_end;
  }
  const uint8_t* h = head;
  m_bigEndian = h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == '*';
  if (memcmp(h, "IIU", 4) == 0) {
    m_panasonicHeader = true;
    m_fileType = kFileRAW;
  }
  const int headerType = m_fileType;
  info->SetFileType(m_fileType);

  // The top-level chain: O the directory, D the end of the directory area,
  // P the largest link followed, G whether directories follow each other.
  // A directory that cannot be one ends the chain with the end found so
  // far; when the first one is none, no end is known at all (tools write
  // the directory last, so a file cut short has lost it) and there is no
  // file, unless a Fujifilm header told its size.
  uint64_t o = m_base + Get32(h + 4), d = 0, linkedArea = 0, p = 0;
  bool growing = true, first = true;
  std::vector<Entry>& entries = EntriesAt(0);
  for (;;) {
    uint16_t n = 0;
    const bool past = o > limit4 || linkedArea > limit4;
    const bool directory = !past && Read16(reader, o, n) && n != 0 && n <= kMaxEntries &&
                           ReadEntries(reader, o + 2, n, entries) && PlausibleEntries(entries);
    if (!directory) {
      if (first && !m_fujifilm) {
        if (past && !reader.PassesDeviceEnd(o)) NoteCarvingCap("TIFF files dropped at their directory limit");
        return 0;
      }
      if (past) {
        NoteCarvingCap("TIFF files cut at their directory limit");
      } else if (n > kMaxEntries) {
        NoteCarvingCap("TIFF files cut at the directory entry limit");
      } else if (!first) {
        m_damaged = true;  // a link to what is no directory
      }
      break;
    }
    first = false;
    d = linkedArea;
    d = d < o + 2 ? o + 2 : d + (growing ? 2 : 0);
    if (growing) d += uint64_t{n} * 12;
    const uint64_t linkAt = o + 2 + uint64_t{n} * 12;
    Raise(linkAt + 4);

    for (const Entry& e : entries) {
      if (e.dataSize > 4) Raise(m_base + e.value + e.dataSize);
      switch (e.tag) {
        case kMake:
          if (!ReadText(reader, e, m_base, m_make)) return 0;
          if (Upper(m_make).find("EPSON") != std::string::npos) m_epson = true;
          break;
        case kModel: {
          if (!ReadText(reader, e, m_base, m_model)) return 0;
          m_modelSeen = true;
          m_namePrefix = m_model.size() > kLongestModel ? std::string() : SanitizeFileName(m_model);
          m_rawTypeName = m_namePrefix;
          if (m_fujifilm) {
            m_fileType = kFileRAF;
            ReportTo(info);
            return m_end;
          }
          m_nikon = m_namePrefix.size() > 4 && StartsWith(Upper(m_model), "NIKON");
          m_sonyA100 = m_namePrefix.size() > 8 && StartsWith(m_namePrefix, "DSLR-A100");
          break;
        }
        case kDateTime:
          if (!ReadText(reader, e, m_base, m_dateText)) return 0;
          break;
        case kSubIfds: {
          if (m_sonyA100) {
            m_a100SubDirectory = m_base + e.value;
            break;
          }
          if (TypeSize(e.type) == 0 || e.count > kMaxEntries) break;
          for (uint64_t i = 0, sub = 0; i < e.count && ReadElement(reader, e, m_base, i, sub); ++i)
            WalkTiffDirectory(reader, m_base + sub, m_base);
          break;
        }
        case kExifIfd:
          WalkTiffDirectory(reader, m_base + e.value, m_base);
          break;
        case kIptc:
          Raise(m_base + e.value + e.dataSize);
          break;
        case kImageSourceData:
          Raise(m_base + e.value + e.dataSize);
          d = std::max(d, m_end);
          break;
        case kPanasonicJpeg: {
          // An embedded JPEG whose Exif data starts 12 bytes in.
          const uint64_t jpeg = m_base + e.value;
          uint8_t j[20];
          if (reader.Read(jpeg, j, sizeof j) != sizeof j) break;
          if (IsJpegStart(j) && m_extentLength == 0) {
            m_extentOffset = jpeg;
            m_extentLength = e.dataSize;
          }
          // Its directories are walked when they share the raw's byte order.
          if (memcmp(j + kJpegExifTiff, m_bigEndian ? "MM" : "II", 2) == 0)
            WalkTiffDirectory(reader, jpeg + kJpegExifTiff + Get32(j + 16), jpeg + kJpegExifTiff);
          break;
        }
        case kDngVersion:
          m_dng = true;
          break;
        case kDngPrivateData: {
          if (!m_sonyA100) break;
          uint16_t k = 0;
          uint8_t size[4];
          if (!Read16(reader, m_base + e.value + 4, k) || reader.Read(m_base + e.value + k + 4, size, 4) != 4) break;
          m_a100PrivateSize = ReadLE32(size);
          Raise(m_a100SubDirectory + m_a100PrivateSize);
          break;
        }
        default:
          TakeStripOrTile(reader, e, m_base);
          break;
      }
    }
    if (m_fujifilm) {
      m_fileType = kFileRAF;
      ReportTo(info);
      return m_end;
    }
    uint32_t link = 0;
    if (!Read32(reader, linkAt, link) || link <= p) break;
    p = link;
    const uint64_t next = m_base + link;
    growing = next > linkAt;
    linkedArea = std::max(d + 4, next);
    o = next;
  }

  if (m_walkCounter > kMaxSubDirectories + 1) NoteCarvingCap("TIFF files cut at the sub-directory limit");
  if (!m_modelSeen) Raise(d);
  m_fileType = MakerFileType(headerType);
  m_namePrefix = SanitizeFileName(m_namePrefix);
  ReportTo(info);
  Raise(d);
  // Any end the directories give is the file's, however small; one past
  // six times the largest carved size (a Fujifilm header's) is not
  // believed.
  if (m_end > limit6) return 0;
  return m_end;
}

const RawFormatRow& FileTIFAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "TIF", "Tagged Image File")
                                      .Type(77, "NEF", "Nikon NEF file")
                                      .Type(78, "NRW", "Nikon NRW file")
                                      .Type(83, "CR2", "Canon CR2 file")
                                      .Type(84, "SR2", "SONY SR2 file")
                                      .Type(85, "ARW", "ARW file")
                                      .Type(86, "RAW", "RAW file")
                                      .Type(87, "RW2", "Panasonic RW2 file")
                                      .Type(88, "DNG", "DNG file")
                                      .Type(89, "RAF", "FUJIFILMCCD-RAW file")
                                      .Type(97, "DCR", "DCR")
                                      .Type(98, "KDC", "KDC")
                                      .Type(99, "3FR", "3FR")
                                      .Type(100, "ERF", "ERF")
                                      .Type(101, "MEF", "MEF")
                                      .Type(103, "MDC", "MDC")
                                      .Type(104, "PEF", "PEF")
                                      .Type(105, "PTX", "PTX")
                                      .Type(106, "SRW", "SRW")
                                      .Type(107, "ORF", "ORF")
                                      .Key(0x4d, 0x4d, 0x00, 0x2a)
                                      .Key(0x49, 0x49, 0x2a, 0x00)
                                      .Key(0x49, 0x49, 0x55, 0x00)
                                      .Key("IIRO")
                                      .Key("IIRS")
                                      .Key("FUJI")
                                      .Holds(4, kFujifilmMark + 4);
  return row;
}
