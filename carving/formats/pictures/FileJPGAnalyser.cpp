#include "carving/formats/pictures/FileJPGAnalyser.h"

#include <algorithm>
#include <cstring>

#include "carving/AnalyserHelpers.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"
#include "carving/formats/pictures/CExifReader.h"
#include "include/ZeroBytes.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "storage/IStorageDevice.h"

namespace {

constexpr const char* kJpegCap = "JPEG files cut at their size limit";

uint16_t BigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Frames of every coding process: Huffman and arithmetic, sequential,
// progressive and lossless (C4, C8 and CC are tables and a reserved code).
bool IsFrameMarker(int m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// The markers a picture's first segment may carry: application data,
// a comment, quantisation or Huffman tables, a frame.
bool OpensPicture(int m) {
  return (m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0xDB || m == 0xC4 || IsFrameMarker(m);
}

// Whether a segment of marker `m` and `length` (its length field's value)
// keeps that marker's rules, as far as the `n` bytes of its content at
// `content` show it: application data and comments hold anything, tables
// hold at least one table, and a frame holds its components' fields.
bool SegmentLengthFits(int m, size_t length, const uint8_t* content, size_t n) {
  if (length < 2) return false;
  if (m == 0xDB) return length >= 2 + 65;      // precision and table number, 64 values
  if (m == 0xC4) return length >= 2 + 1 + 16;  // class and number, 16 counts
  if (m == 0xDD) return length == 4;           // the restart interval
  if (IsFrameMarker(m)) {
    if (length < 8 + 3) return false;
    if (n < 6) return true;
    const size_t components = content[5];
    return (content[0] == 8 || content[0] == 12) && components >= 1 && components <= 4 && length == 8 + 3 * components;
  }
  // Application data, comments, arithmetic conditioning, a number of lines.
  return (m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0xCC || m == 0xDC;
}

// The offset of the first byte from `from` on that is not a fill byte
// (FF), `bound` at most; where the data ends before, there.
uint64_t PastFillBytes(CSectorWindowReader& reader, uint64_t from, uint64_t bound) {
  while (from < bound) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(from, available);
    if (!d || !available) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, bound - from));
    size_t fill = 0;
    while (fill < n && d[fill] == 0xFF) ++fill;
    from += fill;
    if (fill < n) break;
  }
  return from;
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
  // The segments in the bytes handed in each keep their marker's rules and
  // lead to the next marker, the first of them a marker that may open a
  // picture; fill bytes (FF) may stand before any marker. The walk of the
  // whole picture confirms the rest. Zero bytes where a marker would stand
  // end the look: the bytes handed in may end there (they are zeros past
  // the data the caller holds). Fill bytes up to the end of the bytes
  // handed in open no picture (erased flash memory reads FF).
  constexpr size_t kLooked = 4096;
  size_t p = 2;
  bool first = true;
  while (p + 4 <= kLooked) {
    if (p > 2 && AllZeroBytes(sector + p, 4)) break;
    if (sector[p] != 0xFF) return 0;
    while (p + 2 < kLooked && sector[p + 1] == 0xFF) ++p;
    const uint8_t m = sector[p + 1];
    if (m == 0xFF || (first && !OpensPicture(m))) return 0;
    first = false;
    if (m == 0xDA || p + 4 > kLooked) break;  // the first scan: the tables before it held
    const size_t length = BigEndian16(sector + p + 2);
    if (!SegmentLengthFits(m, length, sector + p + 4, kLooked - (p + 4))) return 0;
    p += 2 + length;
  }
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileJPGAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  Reset();
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t total = device->GetSectorCount();
  const uint64_t start = info->GetStartSector();
  if (total) m_deviceBytes = start < total ? (total - start) * reader.GetSectorSize() : 0;

  // The FF of the first marker: at 2, or later by the fill bytes before it.
  const uint64_t first = PastFillBytes(reader, 3, 4096) - 1;
  uint8_t head[8];  // the marker, its segment's length and four bytes of it
  if (!ReadExactly(reader, first, head, sizeof head)) return 0;
  if (StartsWithLetters(head + 4, "JFIF")) return ReadJfifFileInfo(info, reader, first);
  if (StartsWithLetters(head + 4, "Exif")) return ReadExifFileInfo(info, reader, first);
  return FindImageEnd(info, reader);
}

bool FileJPGAnalyser::ReadExifFileInfo(CRawFileInfo* info, CSectorWindowReader& reader, uint64_t first) {
  uint8_t head[8];
  if (!ReadExactly(reader, first, head, sizeof head) || !StartsWithLetters(head + 4, "Exif")) return false;
  ReadCameraInformation(info, reader, first + 2);
  return WalkMarkers(info, reader, Walk::Exif);
}

bool FileJPGAnalyser::ReadJfifFileInfo(CRawFileInfo* info, CSectorWindowReader& reader, uint64_t first) {
  uint8_t head[8];
  if (!ReadExactly(reader, first, head, sizeof head) || memcmp(head + 4, "JFIF", 4) != 0) return false;
  if (head[0] != 0xFF) return false;
  ReadCameraInformation(info, reader, first + 20);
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
  auto acceptsFrame = [walk](int m, bool frameSeen) {
    switch (walk) {
      case Walk::Exif:
      case Walk::Jfif:
        return m == 0xC0 || (IsFrameMarker(m) && !frameSeen);
      default:
        return IsFrameMarker(m);
    }
  };

  uint64_t p = 2;
  uint8_t segment[4];  // marker and length
  if (!ReadExactly(reader, p, segment, sizeof segment) || segment[0] != 0xFF) return false;
  int m = segment[1];
  bool frameSeen = false, scanFound = false;
  uint64_t width = 0, height = 0, frameComponents = 0;
  while (!scanFound && p < limit) {
    if (m == 0xFF) {
      // Fill bytes: the marker's own FF is the last of them.
      const uint64_t past = PastFillBytes(reader, p + 1, limit);
      if (past >= limit) {
        p = limit;
        break;
      }
      p = past - 1;
      if (!ReadExactly(reader, p, segment, sizeof segment)) return false;
      m = segment[1];
      continue;
    }
    const uint64_t length = BigEndian16(segment + 2);
    if (acceptsFrame(m, frameSeen)) {
      uint8_t frame[6];  // precision, height, width, components
      if (!ReadExactly(reader, p + 4, frame, sizeof frame)) return false;
      if (frame[0] != 8) return false;
      height = BigEndian16(frame + 1);
      width = BigEndian16(frame + 3);
      // Grey, YCbCr or RGB, and CMYK or YCCK (Adobe's pictures).
      frameComponents = frame[5];
      if (frameComponents < 1 || frameComponents > 4) return false;
      frameSeen = true;
    } else if (m == 0xDA) {
      uint8_t components;
      if (!frameSeen || !ReadExactly(reader, p + 4, &components, 1)) return false;
      if (components < 1 || components > frameComponents) return false;
      scanFound = true;
    }
    p += 2 + length;
    if (!ReadExactly(reader, p, segment, sizeof segment)) return false;
    m = segment[1];
  }
  if (!scanFound) NoteCarvingCap(kJpegCap);
  // The scans of a picture hold less than its samples' bytes (and room for
  // the tables and comments between scans); a picture whose height the
  // frame leaves open is bounded by the maximum alone.
  const uint64_t samples = width * height * std::max<uint64_t>(frameComponents, 3);
  const uint64_t bound = height ? std::min(p + samples + 65536, most) : most;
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
  // A picture opens with any segment that may come before its frame, or
  // with the frame itself. A header of a key holds a segment of the least
  // length its marker takes, and then the first scan.
  static const RawFormatRow row = [] {
    RawFormatRow r(kTypeId, "JPG", "JPEG Graphics file");
    // Fill bytes before the first marker (FF D8 FF FF), an APP0 segment
    // behind them.
    r.Key(0xff, 0xd8, 0xff, 0xff).Holds(4, {0xe0, 0x00, 0x10}).Holds(21, {0xff, 0xda});
    for (int m = 0xC0; m <= 0xFE; ++m) {
      if (!OpensPicture(m)) continue;
      const uint8_t marker = static_cast<uint8_t>(m);
      r.Key(0xff, 0xd8, 0xff, marker);
      if (m == 0xDB) {
        r.Holds(4, {0x00, 0x43}).Holds(71, {0xff, 0xda});
      } else if (m == 0xC4) {
        r.Holds(4, {0x00, 0x13}).Holds(23, {0xff, 0xda});
      } else if (IsFrameMarker(m)) {
        r.Holds(4, {0x00, 0x0b, 0x08}).Holds(11, {0x01}).Holds(15, {0xff, 0xda});
      } else {
        r.Holds(4, {0x00, 0x10}).Holds(20, {0xff, 0xda});
        if (m == 0xE0) r.Holds(6, "JFIF");
        if (m == 0xE1) r.Holds(6, "Exif");
      }
    }
    return r;
  }();
  return row;
}
