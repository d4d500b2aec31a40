#include "FileDocumentAnalysers.h"

#include <algorithm>
#include <cstring>

#include "AnalyserHelpers.h"
#include "ByteOrder.h"
#include "CRawFileInfo.h"
#include "CScanOptions.h"
#include "CSectorWindowReader.h"
#include "CarvingCaps.h"
#include "IStorageDevice.h"
#include "TextEndMarker.h"

namespace {

constexpr const char* kOneCap = "OneNote files cut at the fallback size";
constexpr const char* kSqliteCap = "SQLite files cut at the maximum carved size";
constexpr const char* kDwgCap = "DWG files cut at the maximum carved size";

}  // namespace

// ---------------------------------------------------------------- header-sized

int FileCHMAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kGuid[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                    0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
  if (!sector || memcmp(sector, "ITSF", 4) != 0 || ReadLE32(sector + 8) != kHeaderLength) return 0;
  // The second GUID is the first with 11 as its first byte; Free Pascal's
  // compiler writes the first one twice, and readers open its files.
  const uint8_t* second = sector + 40;
  if (memcmp(sector + 24, kGuid, 16) != 0 || (second[0] != 0x11 && second[0] != 0x10) ||
      memcmp(second + 1, kGuid + 1, 15) != 0)
    return 0;
  // Header section 0, right behind the header, holds the file's length.
  const uint8_t* section = sector + kHeaderLength;
  if (ReadLE32(section) != 0x1FE || ReadLE32(section + 4) != 0 || ReadLE32(section + 16) != 0 ||
      ReadLE32(section + 20) != 0)
    return 0;
  return Sized(info, kTypeId, ReadLE64(section + 8));
}

int FileHLPAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kKey[4] = {0x3F, 0x5F, 0x03, 0x00};
  if (!sector || memcmp(sector, kKey, 4) != 0) return 0;
  const uint32_t size = ReadLE32(sector + 12);
  if (size < kMinSize || size < ReadLE32(sector + 4)) return 0;
  return Sized(info, kTypeId, size);
}

int FileONEAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kSectionGuid[16] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                           0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
  if (!sector || memcmp(sector, kSectionGuid, 16) != 0) return 0;
  const uint32_t size = ReadLE32(sector + 196);
  if (size > kMaxSize) NoteCarvingCap(kOneCap);
  return Sized(info, kTypeId, size == 0 || size > kMaxSize ? kFallbackSize : size);
}

int FilePSTAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, "!BDN", 4) != 0) return 0;
  const uint8_t format = sector[10];
  const uint64_t size = format == 14 ? ReadLE32(sector + 168) : format == 23 ? ReadLE32(sector + 184) : kFallbackSize;
  return Sized(info, kTypeId, size);
}

int FileDBXAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kFolder[16] = {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F,
                                      0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0};
  static const uint8_t kStore[16] = {0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26,
                                     0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60};
  static const uint8_t kJmf[8] = {'J', 'M', 'F', '6', 0x03, 0x00, 0x10, 0x00};
  if (!sector) return 0;
  // The folder signature's fifth byte is C5, C6 or C7.
  const bool folder = memcmp(sector, kFolder, 4) == 0 && sector[4] >= 0xC5 && sector[4] <= 0xC7 &&
                      memcmp(sector + 5, kFolder + 5, 11) == 0;
  if (!folder && memcmp(sector, kStore, 16) != 0 && memcmp(sector, kJmf, 8) != 0) return 0;
  return Sized(info, kTypeId, ReadLE32(sector + 124));
}

// ---------------------------------------------------------------- SQLite

uint64_t FileFCPEVENTAnalyser::PageSize(uint16_t field) {
  const uint64_t size = field == 1 ? 65536 : field;
  return size >= 512 && (size & (size - 1)) == 0 ? size : 0;
}

int FileFCPEVENTAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, "SQLite format 3", 16) != 0) return 0;
  return Typed(info, kTypeId);
}

int FileFCPEVENTAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[18];
  if (!ReadExactly(reader, 0, head, sizeof head)) return 0;
  const uint64_t page = PageSize(ReadBE16(head + 16));
  if (!page) return 0;
  const uint64_t most = GetScanOptions()->raw.maxCarvedSize;
  uint64_t p = page;       // page 1 holds the header
  uint64_t zeroPages = 0;  // zero-led pages in a row
  bool ended = false;      // before the maximum carved size
  do {
    uint8_t type;
    ended = true;
    if (!ReadExactly(reader, p, &type, 1)) break;
    if (type == 0) {
      p += page;
      if (++zeroPages > kMaxZeroPages) break;
    } else if (type == 1 || type == 2 || type == 4 || type == 5 || type == 8 || type == 10 || type == 13) {
      p += page;
      zeroPages = 0;
    } else {
      break;
    }
    ended = false;
  } while (p < most);
  if (!ended) NoteCarvingCap(kSqliteCap);
  p -= zeroPages * page;  // zero-led pages at the end are not counted
  info->SetFileType(kTypeId);
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), p));
  return 1;
}

// ---------------------------------------------------------------- DWG

namespace {

const char* const kDwgVersions[] = {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009", "AC1012", "AC1021", "AC1024"};

// The 16 bytes at 128 of an R2004 drawing (the start of its encrypted
// header), repeated near the file's end.
const uint8_t kR18Marker[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
// The sentinel that opens the preview image of an R13 to R2000 drawing.
const uint8_t kImageSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                    0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};

// R13 to R2000: the end of the section that lies last.
uint64_t FindR15Size(CSectorWindowReader& reader) {
  uint8_t head[25];
  if (!ReadExactly(reader, 0, head, sizeof head)) return 0;
  const uint64_t image = ReadLE32(head + 13);
  const uint32_t count = ReadLE32(head + 21);
  if (image == 0 || count == 0 || count > FileDWGAnalyser::kMaxLocators) return 0;
  uint8_t sentinel[16];
  if (!ReadExactly(reader, image, sentinel, 16) || memcmp(sentinel, kImageSentinel, 16) != 0) return 0;
  // Locator records: number byte, offset, size.
  uint8_t locators[9 * FileDWGAnalyser::kMaxLocators];
  if (!ReadExactly(reader, 25, locators, 9 * count)) return 0;
  uint64_t lastOffset = 0, lastSize = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t offset = ReadLE32(locators + 9 * i + 1);
    if (offset > lastOffset) {
      lastOffset = offset;
      lastSize = ReadLE32(locators + 9 * i + 5);
    }
  }
  return lastOffset && lastSize ? lastOffset + lastSize : 0;
}

// How an R2004-and-later drawing's end is searched.
struct EndSearch {
  const uint8_t* marker;  // 16 bytes
  uint64_t addition;      // from the marker to the file's end
  // Sectors searched before the sector of a marker that belongs to another
  // drawing's header.
  uint64_t sectorsBefore;
  // A sector ending in eight zero bytes that holds no marker ends the file
  // at its start.
  bool endsAtZeroSector;
};

// Where the version string and two zero bytes stand between the start of
// the sector holding `hit` and the hit, past the file's own start (0 for
// nowhere): the marker found is then the one of another drawing's header.
uint64_t OtherDrawingBefore(CSectorWindowReader& reader, uint64_t hit, const uint8_t* version) {
  const uint64_t s = reader.GetSectorSize();
  const uint64_t from = std::max<uint64_t>(hit - hit % s, 1);
  if (from >= hit) return 0;
  uint8_t bytes[4096 + 7];
  const size_t length = static_cast<size_t>(std::min<uint64_t>(hit - from + 7, sizeof bytes));
  const size_t got = reader.Read(from, bytes, length);
  const uint8_t* q = FindBytes(bytes, got, version, 8);
  return q ? from + static_cast<uint64_t>(q - bytes) : 0;
}

// The first marker in the `sectors` sectors before the sector of `hit`
// (never before the search's start), or 0.
uint64_t MarkerBefore(CSectorWindowReader& reader, uint64_t hit, const EndSearch& search) {
  const uint64_t s = reader.GetSectorSize();
  const uint64_t end = hit - hit % s;
  const uint64_t from =
      std::max(FileDWGAnalyser::kSearchStart, end > search.sectorsBefore * s ? end - search.sectorsBefore * s : 0);
  if (from >= end) return 0;
  uint8_t bytes[2 * 4096];
  const size_t length = static_cast<size_t>(std::min<uint64_t>(end - from, sizeof bytes));
  const size_t got = reader.Read(from, bytes, length);
  const uint8_t* q = FindBytes(bytes, got, search.marker, 16);
  return q ? from + static_cast<uint64_t>(q - bytes) : 0;
}

// The tail-marker scan, one sector position at a time, with the rules of
// drawings: a marker behind another drawing's header is not this file's
// end (the sectors before that header are searched once more, else the
// file ends where the other starts), and (R2007) a sector ending in eight
// zero bytes that holds no marker ends the file at its start.
uint64_t FindEnd(CSectorWindowReader& reader, const uint8_t* version, const EndSearch& search) {
  const uint64_t s = reader.GetSectorSize();
  const uint64_t limit = GetScanOptions()->raw.maxCarvedSize;
  uint64_t p = FileDWGAnalyser::kSearchStart;
  while (p <= limit) {
    const TailMarkerHit hit = ScanForTailMarker(reader, search.marker, 16, 2, p, p);
    if (hit.found) {
      const uint64_t other = OtherDrawingBefore(reader, hit.position, version);
      if (!other) return hit.position + search.addition;
      // This drawing ends before the other one starts.
      const uint64_t before = MarkerBefore(reader, hit.position, search);
      return before ? before + search.addition : other;
    }
    if (hit.position == p) break;  // unreadable
    if (search.endsAtZeroSector) {
      size_t available = 0;
      const uint8_t* d = reader.GetData(p, available);
      const size_t rest = static_cast<size_t>(s - p % s);
      if (d && available >= rest && rest >= 8 && std::all_of(d + rest - 8, d + rest, [](uint8_t b) { return b == 0; }))
        return p - p % s;
    }
    p = hit.position;
  }
  if (p > limit) NoteCarvingCap(kDwgCap);
  return p;
}

}  // namespace

int FileDWGAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || sector[6] != 0 || sector[7] != 0) return 0;
  if (std::none_of(std::begin(kDwgVersions), std::end(kDwgVersions),
                   [sector](const char* v) { return memcmp(sector, v, 6) == 0; }))
    return 0;
  return Typed(info, kTypeId);
}

int FileDWGAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  m_sectorSize = device ? device->GetSectorSize() : 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t version[8];
  if (!ReadExactly(reader, 0, version, sizeof version)) return 0;
  version[6] = version[7] = 0;  // the version string as it stands in a header
  const auto is = [&version](const char* v) { return memcmp(version, v, 6) == 0; };
  uint64_t size = 0;
  if (is("AC1012") || is("AC1013") || is("AC1014") || is("AC1015")) {
    size = FindR15Size(reader);
  } else if (is("AC1018") || is("AC1021") || is("AC1024")) {
    uint8_t marker[16];
    if (!ReadExactly(reader, 128, marker, sizeof marker)) return 0;
    if (is("AC1018") && memcmp(marker, kR18Marker, 16) != 0) return 0;
    const EndSearch search = is("AC1021") ? EndSearch{marker, 1024, 2, true} : EndSearch{marker, 108, 1, false};
    size = FindEnd(reader, version, search);
  }
  // A drawing the device cannot hold is none.
  if (!size || PassesDeviceEnd(device, info->GetStartSector(), size)) return 0;
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), size));
  return 1;
}
