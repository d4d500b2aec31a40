#include "carving/formats/pictures/FileJPGAnalyser.h"

#include <algorithm>
#include <cstring>

#include "carving/AnalyserHelpers.h"
#include "carving/formats/pictures/CExifReader.h"
#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "scan/IFileProperties.h"
#include "storage/IStorageDevice.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"

namespace {

constexpr const char* kJpegCap = "JPEG files cut at their size limit";

uint16_t BigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

FileJPGAnalyser::FileJPGAnalyser() : IRawFileAnalyser(kTypeId) {}

void FileJPGAnalyser::Reset() {
  m_rawTypeId = -1;
  m_namePrefix.clear();
  m_dateText.clear();
  m_rawTypeName.clear();
  m_deviceBytes = 0;
}

void FileJPGAnalyser::GetRawFileType(int* id, std::string& name) {
  if (id) *id = m_rawTypeId;
  name = m_rawTypeName;
}

int FileJPGAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || sector[0] != 0xFF || sector[1] != 0xD8 || sector[2] != 0xFF) return 0;
  const uint8_t m = sector[3];
  const bool match = m == 0xDB || ((m == 0xE0 || m == 0xE1) &&
                                   (StartsWithLetters(sector + 6, "JFIF") || StartsWithLetters(sector + 6, "Exif")));
  if (match && info) info->SetFileType(kTypeId);
  return match ? 1 : 0;
}

int FileJPGAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  Reset();
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t total = device->GetSectorCount();
  const uint64_t start = info->GetStartSector();
  if (total) m_deviceBytes = start < total ? (total - start) * reader.GetSectorSize() : 0;

  uint8_t head[10];
  if (!ReadExactly(reader, 0, head, sizeof head)) return 0;
  if (StartsWithLetters(head + 6, "JFIF")) return ReadJfifFileInfo(info, reader);
  if (StartsWithLetters(head + 6, "Exif")) return ReadExifFileInfo(info, reader);
  return FindImageEnd(info, reader);
}

bool FileJPGAnalyser::ReadExifFileInfo(CRawFileInfo* info, CSectorWindowReader& reader) {
  uint8_t head[10];
  if (!ReadExactly(reader, 0, head, sizeof head) || !StartsWithLetters(head + 6, "Exif")) return false;
  ReadCameraInformation(info, reader, 4);
  return WalkMarkers(info, reader, Walk::Exif);
}

bool FileJPGAnalyser::ReadJfifFileInfo(CRawFileInfo* info, CSectorWindowReader& reader) {
  uint8_t head[10];
  if (!ReadExactly(reader, 0, head, sizeof head) || memcmp(head + 6, "JFIF", 4) != 0) return false;
  if (head[2] != 0xFF) return false;
  ReadCameraInformation(info, reader, 22);
  return WalkMarkers(info, reader, Walk::Jfif);
}

bool FileJPGAnalyser::FindImageEnd(CRawFileInfo* info, CSectorWindowReader& reader) {
  return WalkMarkers(info, reader, Walk::Plain);
}

void FileJPGAnalyser::ReadCameraInformation(CRawFileInfo* info, CSectorWindowReader& reader, uint64_t offset) {
  if (!ReadExifCamera(reader, offset, m_segment, m_namePrefix, m_dateText)) return;
  m_rawTypeName = m_namePrefix;
  info->SetNamePrefix(m_namePrefix);
  info->SetDateText(m_dateText);
  if (!m_rawTypeName.empty()) {
    m_rawTypeId = kCameraRawType;
    info->SetRawFileType(kCameraRawType, m_rawTypeName);
  }
}

bool FileJPGAnalyser::WalkMarkers(CRawFileInfo* info, CSectorWindowReader& reader, Walk walk) {
  const uint64_t most = RawMaxCarvedSize();
  const uint64_t limit = walk == Walk::Exif ? most : most / 10;
  // Frames of every coding process: Huffman and arithmetic, sequential,
  // progressive and lossless (C4, C8 and CC are tables and a reserved code).
  auto isFrame = [](int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; };
  auto acceptsFrame = [walk, isFrame](int m, bool frameSeen) {
    switch (walk) {
      case Walk::Exif:
      case Walk::Jfif:
        return m == 0xC0 || (isFrame(m) && !frameSeen);
      default:
        return isFrame(m);
    }
  };

  uint64_t p = 2;
  uint8_t segment[4];  // marker and length
  if (!ReadExactly(reader, p, segment, sizeof segment) || segment[0] != 0xFF) return false;
  int m = segment[1];
  bool frameSeen = false, scanFound = false;
  uint64_t width = 0, height = 0;
  while (!scanFound && p < limit) {
    uint64_t length = BigEndian16(segment + 2);
    if (acceptsFrame(m, frameSeen)) {
      uint8_t frame[6];  // precision, height, width, components
      if (!ReadExactly(reader, p + 4, frame, sizeof frame)) return false;
      if (frame[0] != 8) return false;
      height = BigEndian16(frame + 1);
      width = BigEndian16(frame + 3);
      if (walk == Walk::Plain && frame[5] != 3) return false;
      frameSeen = true;
    } else if (m == 0xDA) {
      uint8_t components;
      if (!frameSeen || !ReadExactly(reader, p + 4, &components, 1)) return false;
      if (walk == Walk::Plain && components != 3) return false;
      scanFound = true;
    }
    if (m == 0xFF) length = 0;
    p += 2 + length;
    if (!ReadExactly(reader, p, segment, sizeof segment)) return false;
    m = segment[1];
  }
  if (!scanFound) NoteCarvingCap(kJpegCap);
  const uint64_t bound = std::min(width * height * 3, most);
  if (scanFound) {
    // The picture ends at the end-of-image marker its scans lead to,
    // whatever follows it. One whose scan data breaks the structure first
    // holds another file's bytes from there on: it ends there, damaged. A
    // picture the walk cut at its bound lacks its end for that reason
    // alone (the cut is noted as a cap); one whose data ended first lacks
    // its rest.
    const ScanWalk scan = WalkScans(reader, p, bound);
    p = scan.end;
    if (scan.structure == ScanStructure::NoEnd && p >= bound) NoteCarvingCap(kJpegCap);
    if (scan.structure == ScanStructure::Broken || (scan.structure == ScanStructure::NoEnd && p < bound))
      info->AddRecoveryMarks(kRecoveryMarkDamaged);
  }
  if (m_deviceBytes) p = std::min(p, m_deviceBytes);
  info->SetFileSize(p);
  return true;
}

FileJPGAnalyser::ScanWalk FileJPGAnalyser::WalkScans(CSectorWindowReader& reader, uint64_t from, uint64_t bound) {
  int restart = 0;  // the restart marker expected next
  uint64_t p = from;
  while (p < bound) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || !available) return {ScanStructure::NoEnd, p};
    const size_t span = static_cast<size_t>(std::min<uint64_t>(available, bound - p));
    const uint8_t* ff = static_cast<const uint8_t*>(memchr(d, 0xFF, span));
    if (!ff) {
      p += span;
      continue;
    }
    p += static_cast<uint64_t>(ff - d);
    uint8_t m[4];
    const size_t got = reader.Read(p, m, sizeof m);
    if (got < 2) return {ScanStructure::NoEnd, p + got};
    const uint8_t marker = m[1];
    if (marker == 0x00 || marker == 0xFF) {  // a stuffed byte, a fill byte
      p += 1;
      continue;
    }
    if (marker >= 0xD0 && marker <= 0xD7) {  // restart markers count 0 to 7 round
      if (marker - 0xD0 != restart) return {ScanStructure::Broken, p};
      restart = (restart + 1) & 7;
      p += 2;
      continue;
    }
    if (marker == 0xD9) return {ScanStructure::Holds, p + 2};  // the end of the image
    // Between scans (progressive and multi-scan pictures): tables
    // (arithmetic conditioning among them), a restart interval, the number
    // of lines, comments, application data, the next scan. Any other
    // marker (a picture's start among them) is no part of this one.
    const bool between = marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDC || marker == 0xDD ||
                         marker == 0xDA || marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
    if (!between || got < 4) return {between ? ScanStructure::NoEnd : ScanStructure::Broken, p};
    if (marker == 0xDA) restart = 0;
    p += 2 + static_cast<uint64_t>(BigEndian16(m + 2));
  }
  return {ScanStructure::NoEnd, std::min(p, bound)};  // no end of the image before the bound
}

const RawFormatRow& FileJPGAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "JPG", "JPEG Graphics file")
                                      .Key(0xff, 0xd8, 0xff, 0xe0)
                                      .Holds(6, "JFIF")
                                      .Key(0xff, 0xd8, 0xff, 0xe1)
                                      .Holds(6, "Exif")
                                      .Key(0xff, 0xd8, 0xff, 0xdb);
  return row;
}
