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
  const uint64_t first = CJpegScanWalk::PastFillBytes(reader, 3, 4096) - 1;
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

namespace {

// Where a picture whose structure broke at `at` ends: the zero bytes (or
// the FF bytes of erased memory) right before the break are no part of it
// (a cut picture is followed by such bytes as often as not, and zeros
// decode as blocks), but the picture keeps what lies before `floor`.
uint64_t PastOwnBytes(CSectorWindowReader& reader, uint64_t at, uint64_t floor) {
  uint8_t chunk[4096];
  int filler = -1;  // the byte value trimmed
  while (at > floor) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, at - floor));
    if (reader.Read(at - n, chunk, n) != n) break;
    if (filler < 0) {
      filler = chunk[n - 1];
      if (filler != 0x00 && filler != 0xFF) break;
    }
    size_t kept = n;
    while (kept > 0 && chunk[kept - 1] == filler) --kept;
    at -= n - kept;
    if (kept > 0) break;
  }
  return at;
}

}  // namespace

// The first sector boundary from `from` up to `to` where a picture this
// analyser recognises starts; `to` for none.
uint64_t FileJPGAnalyser::PictureStartWithin(CSectorWindowReader& reader, uint64_t from, uint64_t to) {
  const uint64_t ss = reader.GetSectorSize();
  uint8_t sector[4096];
  for (uint64_t s = (from + ss - 1) / ss * ss; s < to; s += ss) {
    uint8_t start[3];
    if (!ReadExactly(reader, s, start, sizeof start)) break;
    if (start[0] != 0xFF || start[1] != 0xD8 || start[2] != 0xFF) continue;
    reader.ReadPadded(s, sector, sizeof sector);
    if (MatchHeader(sector, nullptr)) return s;
  }
  return to;
}

namespace {

// Where the first run of zero bytes from `from` up to `to` that fills a
// 512-byte block (at an offset of a multiple of 512) starts; `to` for none.
uint64_t ZeroRunWithin(CSectorWindowReader& reader, uint64_t from, uint64_t to) {
  constexpr uint64_t kBlock = 512;
  uint8_t block[kBlock];
  for (uint64_t b = (from + kBlock - 1) / kBlock * kBlock; b + kBlock <= to; b += kBlock) {
    if (reader.Read(b, block, kBlock) != kBlock) break;
    if (!AllZeroBytes(block, kBlock)) continue;
    // Back to the run's first zero.
    uint64_t start = b;
    while (start > from) {
      uint8_t byte;
      if (!ReadExactly(reader, start - 1, &byte, 1) || byte != 0) break;
      --start;
    }
    return start;
  }
  return to;
}

// Markers that may stand between a picture's scans: tables (arithmetic
// conditioning among them), a restart interval, the number of lines,
// comments and application data.
bool MayStandBetweenScans(int m) {
  return m == 0xC4 || m == 0xCC || m == 0xDB || m == 0xDC || m == 0xDD || m == 0xFE || (m >= 0xE0 && m <= 0xEF);
}

// Markers without a segment: a restart marker, and TEM.
bool StandsAlone(int m) {
  return m == 0x01 || (m >= 0xD0 && m <= 0xD7);
}

}  // namespace

bool FileJPGAnalyser::WalkMarkers(CRawFileInfo* info, CSectorWindowReader& reader, Walk walk) {
  const uint64_t most = RawMaxCarvedSize();
  const uint64_t limit = walk == Walk::Exif ? most : most / 10;
  m_scanWalk.Reset();

  // The picture ends whole (its end of image read), broken (its structure
  // breaks at `end`: damaged, without the zeros before the break), or at a
  // bound of the walk (a cap).
  enum class End { Whole, Broken, Capped };
  End how = End::Broken;
  uint64_t end = 2;
  uint64_t floor = 2;  // what a broken picture keeps at least
  // Where the segment stepped over last starts (0: a scan's data since),
  // and where it stood: between scans, or before the first scan, holding
  // tables or a frame (whose bytes are of no use cut short, unlike
  // application data or a comment such as an Exif segment).
  uint64_t jumped = 0;
  bool jumpedBetweenScans = false, jumpedTables = false;
  // Whether the last marker looked for was no marker at all (FF first).
  bool noMarker = false;
  // Sectors that could not be read took part of the structure, and the
  // walk found its way again past them: at the end of a scan's data it
  // stepped over (`lost`), or at a marker, the tables and the frame before
  // it perhaps lost too (`tablesLost`: every scan from there is stepped
  // over). Such a picture is damaged even where it reaches its end of
  // image.
  bool lost = false, tablesLost = false;
  // Whether any of the `length` bytes at `at` lie in sectors that could
  // not be read (a segment whose content is read, before it is believed).
  const auto unread = [&reader](uint64_t at, uint64_t length) {
    return reader.UnreadRunEnd(at, at + length) != 0;
  };
  // Where the marker walk, broken at `at`, finds its way again when the
  // marker and length it looked for there lie in sectors that could not be
  // read: the next marker behind them (0 for none below `bound`).
  const auto regain = [&](uint64_t at, uint64_t bound) -> uint64_t {
    const uint64_t runEnd = reader.UnreadRunEnd(at, at + 4);
    if (!runEnd) return 0;
    const CJpegScanWalk::Outcome o = CJpegScanWalk::StepOver(reader, std::max(runEnd, at), bound, -1);
    if (o.kind != CJpegScanWalk::Outcome::Ended) return 0;
    lost = tablesLost = true;
    floor = o.at;
    jumped = 0;
    return o.at;
  };

  // The segments up to the first scan: each one's marker where the one
  // before ends.
  uint64_t p = 2;
  uint8_t start[2];
  if (!ReadExactly(reader, 0, start, sizeof start) || start[0] != 0xFF || start[1] != 0xD8) return false;
  bool frameSeen = false, scanFound = false, hierarchical = false;
  bool arithmetic = false;  // the frame's coding: its scans end where zeros begin
  uint64_t width = 0, height = 0, frameComponents = 0;
  CJpegScanWalk::Scan scan = CJpegScanWalk::Scan::Stepped;
  while (!scanFound) {
    if (p >= limit) {
      how = End::Capped;
      end = limit;
      break;
    }
    uint8_t segment[4];  // marker and length
    const size_t got = reader.Read(p, segment, sizeof segment);
    end = p;
    noMarker = got < 2 || segment[0] != 0xFF;
    if (noMarker) break;
    int m = segment[1];
    if (m == 0xFF) {
      // Fill bytes: the marker's own FF is the last of them. A longer run
      // is erased memory (it reads FF), not the picture's.
      const uint64_t past =
          CJpegScanWalk::PastFillBytes(reader, p + 1, std::min(limit, p + 1 + CJpegScanWalk::kMostFillBytes));
      if (past - p > CJpegScanWalk::kMostFillBytes) break;
      p = past >= limit ? limit : past - 1;
      continue;
    }
    if (StandsAlone(m)) {
      p += 2;
      continue;
    }
    // A start of image inside the picture, an end of image before its
    // first scan (tables alone are no picture), a reserved marker.
    if (m == 0xD9) return false;
    if (m < 0xC0 || m == 0xD8 || got < 4) break;
    const size_t length = BigEndian16(segment + 2);
    if (length < 2) break;
    const bool read = m == 0xC4 || m == 0xDA || m == 0xDD || IsFrameMarker(m);
    if (read) {
      m_segment.resize(length - 2);
      if (!ReadExactly(reader, p + 4, m_segment.data(), length - 2)) break;
      // Tables, a frame or a scan header that could not be read: the
      // scans are stepped over.
      if (unread(p + 4, length - 2)) {
        tablesLost = lost = true;
        frameSeen = frameSeen || IsFrameMarker(m);
        scanFound = m == 0xDA;
        jumped = p;
        p += 2 + length;
        continue;
      }
    }
    const uint8_t* content = m_segment.data();
    if (IsFrameMarker(m)) {
      if (hierarchical) {
        // The frames of a hierarchical picture: its scans are stepped over.
        if (!frameSeen && (length < 8 || content[0] != 8)) return false;
      } else {
        if (frameSeen || length < 8) break;
        if (content[0] != 8) return false;
        // Grey, YCbCr or RGB, and CMYK or YCCK (Adobe's pictures).
        if (content[5] < 1 || content[5] > 4) return false;
        if (!m_scanWalk.TakeFrame(static_cast<uint8_t>(m), content, length - 2)) break;
      }
      if (!frameSeen) {
        arithmetic = m >= 0xC9;
        height = BigEndian16(content + 1);
        width = BigEndian16(content + 3);
        frameComponents = content[5];
      }
      frameSeen = true;
    } else if (m == 0xC4) {
      if (!m_scanWalk.TakeHuffmanTables(content, length - 2)) break;
    } else if (m == 0xDD) {
      if (length != 4) break;
      m_scanWalk.TakeRestartInterval(BigEndian16(content));
    } else if (m == 0xDE) {
      hierarchical = true;
    } else if (m == 0xDA) {
      if (!frameSeen || length < 3) return false;
      const uint64_t components = content[0];
      if (tablesLost) {
        scan = CJpegScanWalk::Scan::Stepped;
      } else {
        if (components < 1 || components > frameComponents) return false;
        scan = hierarchical ? CJpegScanWalk::Scan::Stepped : m_scanWalk.TakeScan(content, length - 2);
        if (scan == CJpegScanWalk::Scan::Broken) break;
      }
      scanFound = true;
    }
    jumped = p;
    jumpedTables = m != 0xFE && (m < 0xE0 || m > 0xEF);
    p += 2 + length;
  }

  // The walk is bounded by more than the picture's samples take (a picture
  // whose height the frame leaves open by the maximum alone).
  const uint64_t samples = width * height * std::max<uint64_t>(frameComponents, 3);
  bool walking = scanFound;  // in a scan's data, from p
  if (!scanFound && how == End::Broken) {
    // The segments before the first scan lost in sectors that could not be
    // read: on at the next marker past them.
    if (const uint64_t at = regain(end, most)) {
      p = at;
      scanFound = true;
    }
  }

  if (scanFound) {
    // The picture ends at the end-of-image marker its scans lead to,
    // whatever follows it. Its scans are walked with its own tables where
    // its coding allows, else stepped over by their markers; where they
    // or the segments between them break the structure, the picture holds
    // another file's bytes (or none) from there on: it ends there,
    // damaged. A picture cut at the bound lacks its end for that reason
    // alone (the cut is noted as a cap). Where sectors that could not be
    // read broke the structure, the walk finds its way again past them.
    const uint64_t bound = height ? std::min(p + samples + 65536, most) : most;
    // One marker between scans, at p: on past it (Next), the end of image
    // (Done) or a break (Broke).
    enum class Step { Next, Done, Broke };
    const auto StepMarker = [&]() -> Step {
      uint8_t segment[4];
      const size_t got = reader.Read(p, segment, sizeof segment);
      noMarker = got < 2 || segment[0] != 0xFF;
      if (noMarker) return Step::Broke;
      const int m = segment[1];
      if (m == 0xFF) {
        const uint64_t past =
            CJpegScanWalk::PastFillBytes(reader, p + 1, std::min(bound, p + 1 + CJpegScanWalk::kMostFillBytes));
        if (past - p > CJpegScanWalk::kMostFillBytes) return Step::Broke;
        p = past >= bound ? bound : past - 1;
        return Step::Next;
      }
      if (m == 0xD9) {
        end = p + 2;
        how = tablesLost || m_scanWalk.FrameCovered() ? End::Whole : End::Broken;
        floor = end;
        return Step::Done;
      }
      if (StandsAlone(m)) {
        p += 2;
        return Step::Next;
      }
      const bool next = m == 0xDA;
      // Frames between scans: a hierarchical picture's, or one whose first
      // frame lay in sectors that could not be read.
      const bool frame = (hierarchical || tablesLost) && (IsFrameMarker(m) || m == 0xDF);
      if (got < 4 || !(next || MayStandBetweenScans(m) || frame)) return Step::Broke;
      const size_t length = BigEndian16(segment + 2);
      if (length < 2) return Step::Broke;
      if (m == 0xC4 || m == 0xDA || m == 0xDD) {
        m_segment.resize(length - 2);
        if (!ReadExactly(reader, p + 4, m_segment.data(), length - 2)) return Step::Broke;
        if (unread(p + 4, length - 2)) tablesLost = lost = true;
      }
      if (!tablesLost) {
        if (m == 0xC4 && !m_scanWalk.TakeHuffmanTables(m_segment.data(), length - 2)) return Step::Broke;
        if (m == 0xDD) {
          if (length != 4) return Step::Broke;
          m_scanWalk.TakeRestartInterval(BigEndian16(m_segment.data()));
        }
      }
      if (next) {
        scan = hierarchical || tablesLost ? CJpegScanWalk::Scan::Stepped
                                          : m_scanWalk.TakeScan(m_segment.data(), length - 2);
        if (scan == CJpegScanWalk::Scan::Broken) return Step::Broke;
        walking = true;
      }
      jumped = p;
      jumpedBetweenScans = true;
      p += 2 + length;
      return Step::Next;
    };
    for (;;) {
      if (walking) {
        floor = p;
        jumped = 0;
        const CJpegScanWalk::Outcome o =
            scan == CJpegScanWalk::Scan::Walked
                ? m_scanWalk.WalkScan(reader, p, bound)
                : CJpegScanWalk::StepOver(reader, p, bound, 0, nullptr, arithmetic && !tablesLost);
        end = o.at;
        if (o.lost) lost = true;
        if (o.pastUnread) floor = std::max(floor, std::min(o.pastUnread, o.at));
        if (o.kind == CJpegScanWalk::Outcome::Bound) how = End::Capped;
        if (o.kind != CJpegScanWalk::Outcome::Ended) break;
        p = o.at;
        walking = false;
      }
      // A marker between scans, or the end of the image; where the
      // structure breaks, on at the next marker past unread sectors there.
      end = p;
      if (p >= bound) {
        how = End::Capped;
        end = bound;
        break;
      }
      const Step step = StepMarker();
      if (step == Step::Done) break;
      if (step == Step::Broke) {
        const uint64_t at = regain(p, bound);
        if (!at) break;
        p = at;
      }
    }
  }
  if (how == End::Capped) NoteCarvingCap(kJpegCap);
  if (how == End::Broken) {
    // A segment's length that led past the cut into another picture:
    // that picture's start, on a sector boundary, ends this one. Zeros
    // that fill a sector before the break are where it was cut (zeros
    // decode as blocks, or lie under a segment's length, up to other
    // bytes where the structure breaks).
    const uint64_t from = jumped ? jumped + 4 : floor;
    // A segment between scans whose length leads to no marker the walk
    // takes, or one of tables before the first scan whose length leads to
    // no marker at all, is none of the picture's (other bytes behind a cut,
    // where a scan stepped over by its markers met one of theirs, or that
    // gave a cut segment its length), or one cut inside, of no use: the
    // picture ends before it. Application data or a comment before the
    // first scan keeps what it holds up to the break (an Exif segment cut
    // inside).
    if (jumped && (jumpedBetweenScans || (jumpedTables && noMarker))) end = jumped;
    if (jumped) end = std::min(end, PictureStartWithin(reader, from, end));
    end = ZeroRunWithin(reader, from, end);
    // Nothing past the start of image is no picture.
    end = PastOwnBytes(reader, end, floor);
    if (end <= 2) return false;
  }
  if (how == End::Broken || lost) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  if (m_deviceBytes) end = std::min(end, m_deviceBytes);
  info->SetFileSize(end);
  return true;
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
