#include "carving/formats/documents/FileDocumentAnalysers.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "carving/AnalyserHelpers.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "storage/IStorageDevice.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"
#include "scan/IFileProperties.h"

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

namespace {

// SQLite's variable-length integer at `p` (`n` bytes readable): its length
// (1 to 9), or 0 when it runs past them.
size_t ReadSqliteVarint(const uint8_t* p, size_t n, uint64_t& value) {
  value = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (i >= n) return 0;
    value = value << 7 | (p[i] & 0x7F);
    if (!(p[i] & 0x80)) return i + 1;
  }
  if (n < 9) return 0;
  value = value << 8 | p[8];
  return 9;
}

// The bytes a record column of serial type `type` takes.
uint64_t SerialTypeLength(uint64_t type) {
  static const uint8_t kFixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  return type < 12 ? kFixed[type] : (type - 12) / 2;
}

// Reads the schema (the table b-tree of page 1) of a database and notes
// whether it holds the tables of a Final Cut Pro event store.
class SchemaReader {
 public:
  SchemaReader(CSectorWindowReader& reader, std::vector<uint8_t>& page, uint64_t pageSize, uint64_t pages)
      : m_reader(reader), m_page(page), m_pageSize(pageSize), m_pages(pages) {
    m_page.resize(static_cast<size_t>(pageSize));
  }

  bool IsEventStore() {
    Visit(1, 0);
    return m_collection && m_metadata;
  }

 private:
  void Visit(uint64_t number, int depth) {
    if (number == 0 || number > m_pages || depth > FileFCPEVENTAnalyser::kMaxSchemaDepth ||
        m_visited >= FileFCPEVENTAnalyser::kMaxSchemaPages)
      return;
    ++m_visited;
    if (!ReadExactly(m_reader, (number - 1) * m_pageSize, m_page.data(), m_page.size())) return;
    const uint8_t* p = m_page.data();
    const size_t n = m_page.size();
    const size_t head = number == 1 ? 100 : 0;
    const uint8_t kind = p[head];
    if (kind != 13 && kind != 5) return;  // a table's leaf or interior page
    const size_t pointers = head + (kind == 5 ? 12 : 8);
    const size_t cells = ReadBE16(p + head + 3);
    if (pointers + 2 * cells > n) return;
    std::vector<uint64_t> children;
    for (size_t i = 0; i < cells; ++i) {
      const size_t at = ReadBE16(p + pointers + 2 * i);
      if (at < pointers || at >= n) continue;
      if (kind == 5) {
        if (at + 4 <= n) children.push_back(ReadBE32(p + at));
      } else {
        NoteTable(p + at, n - at);
      }
    }
    if (kind == 5) {
      children.push_back(ReadBE32(p + head + 8));  // the right-most child
      for (uint64_t child : children) Visit(child, depth + 1);
    }
  }

  // One schema row: type, name, table name, root page, SQL.
  void NoteTable(const uint8_t* cell, size_t n) {
    uint64_t payload = 0, rowid = 0, headerLength = 0, typeColumn = 0, nameColumn = 0;
    size_t at = ReadSqliteVarint(cell, n, payload);
    if (!at) return;
    size_t step = ReadSqliteVarint(cell + at, n - at, rowid);
    if (!step) return;
    at += step;
    const size_t record = at;
    step = ReadSqliteVarint(cell + at, n - at, headerLength);
    if (!step) return;
    at += step;
    step = ReadSqliteVarint(cell + at, n - at, typeColumn);
    if (!step) return;
    at += step;
    if (!ReadSqliteVarint(cell + at, n - at, nameColumn)) return;
    const uint64_t typeLength = SerialTypeLength(typeColumn), nameLength = SerialTypeLength(nameColumn);
    if (typeColumn < 13 || typeColumn % 2 == 0 || nameColumn < 13 || nameColumn % 2 == 0) return;  // texts
    if (typeLength != 5 || headerLength > n - record) return;
    const uint64_t body = n - record - headerLength;  // the column bytes in the page
    if (body < typeLength || nameLength > body - typeLength) return;
    const char* type = reinterpret_cast<const char*>(cell + record + headerLength);
    const char* name = type + typeLength;
    if (strncmp(type, "table", 5) != 0) return;
    if (nameLength == 11 && strncasecmp(name, "ZCOLLECTION", 11) == 0) m_collection = true;
    if (nameLength == 13 && strncasecmp(name, "ZCOLLECTIONMD", 13) == 0) m_metadata = true;
  }

  CSectorWindowReader& m_reader;
  std::vector<uint8_t>& m_page;
  uint64_t m_pageSize, m_pages;
  int m_visited = 0;
  bool m_collection = false, m_metadata = false;
};

// What a sample of a database's pages, spread over the size its header
// tells, shows of that size.
enum class PageVerdict { Fits, Broken, Unknown };

// Reads up to kSampledPages pages, the first and the last among them, each
// only as far as its first bytes: every page must be what a page of an
// SQLite database can be (a b-tree page whose header fits its page, or an
// overflow or freelist trunk page that begins with a page number of the
// database); the pointer-map pages of an auto-vacuum database and the
// lock-byte page are passed over, and so are the freelist's leaf pages
// (whatever their bytes), found by a walk over its trunk pages.
class PageSample {
 public:
  static constexpr uint64_t kSampledPages = 32;
  // Freelists longer than this are not walked.
  static constexpr uint64_t kMostFreePages = uint64_t{1} << 20;

  PageSample(CSectorWindowReader& reader, const uint8_t* head, uint64_t pageSize, uint64_t pages)
      : m_reader(reader), m_pageSize(pageSize), m_pages(pages) {
    const uint64_t reserved = head[20];
    m_usable = pageSize > reserved ? pageSize - reserved : 0;
    m_autoVacuum = ReadBE32(head + 52) != 0;
    m_firstTrunk = ReadBE32(head + 32);
    m_freePages = ReadBE32(head + 36);
  }

  PageVerdict Check() {
    if (m_usable < 480 || m_freePages >= m_pages) return PageVerdict::Broken;
    const PageVerdict freelist = ReadFreelist();
    if (freelist == PageVerdict::Broken) return freelist;
    // Without the freelist's leaves any page but the first may be one.
    const bool leavesUnknown = freelist == PageVerdict::Unknown;
    const uint64_t count = std::min(m_pages, kSampledPages);
    bool unknown = leavesUnknown;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t number = count == 1 ? 1 : 1 + i * (m_pages - 1) / (count - 1);
      const PageVerdict v = CheckPage(number);
      if (v == PageVerdict::Broken && (!leavesUnknown || number == 1)) return v;
      if (v != PageVerdict::Fits) unknown = true;
    }
    return unknown ? PageVerdict::Unknown : PageVerdict::Fits;
  }

 private:
  // The freelist's trunk pages, in order, from the header's first trunk:
  // each names the next trunk and its leaves, all pages of the database,
  // no more pages in all than the header counts.
  PageVerdict ReadFreelist() {
    if (m_freePages == 0) return m_firstTrunk == 0 ? PageVerdict::Fits : PageVerdict::Broken;
    if (m_freePages > kMostFreePages) return PageVerdict::Unknown;
    const uint64_t mostLeaves = m_usable / 4 - 2;
    uint64_t seen = 0;
    for (uint64_t trunk = m_firstTrunk; trunk; ++seen) {
      if (trunk > m_pages || seen >= m_freePages) return PageVerdict::Broken;
      uint8_t head[8];
      if (!ReadExactly(m_reader, (trunk - 1) * m_pageSize, head, sizeof head)) return PageVerdict::Unknown;
      const uint64_t leaves = ReadBE32(head + 4);
      if (leaves > mostLeaves || leaves > m_freePages - seen - 1) return PageVerdict::Broken;
      m_leaves.resize(m_leaves.size() + leaves);
      uint8_t* out = reinterpret_cast<uint8_t*>(m_leaves.data() + m_leaves.size() - leaves);
      if (!ReadExactly(m_reader, (trunk - 1) * m_pageSize + 8, out, static_cast<size_t>(leaves * 4)))
        return PageVerdict::Unknown;
      for (uint64_t k = m_leaves.size() - leaves; k < m_leaves.size(); ++k) {
        m_leaves[k] = ReadBE32(reinterpret_cast<const uint8_t*>(&m_leaves[k]));
        if (m_leaves[k] == 0 || m_leaves[k] > m_pages) return PageVerdict::Broken;
      }
      seen += leaves;
      trunk = ReadBE32(head);
    }
    std::sort(m_leaves.begin(), m_leaves.end());
    return seen == m_freePages ? PageVerdict::Fits : PageVerdict::Broken;
  }

  bool IsPointerMap(uint64_t number) const {
    if (!m_autoVacuum || number < 2) return false;
    return (number - 2) % (m_usable / 5 + 1) == 0;
  }

  PageVerdict CheckPage(uint64_t number) {
    constexpr uint64_t kLockByte = uint64_t{1} << 30;
    if (number == kLockByte / m_pageSize + 1 || IsPointerMap(number) ||
        std::binary_search(m_leaves.begin(), m_leaves.end(), static_cast<uint32_t>(number)))
      return PageVerdict::Fits;
    const uint64_t head = number == 1 ? 100 : 0;
    uint8_t b[12];
    if (!ReadExactly(m_reader, (number - 1) * m_pageSize + head, b, sizeof b)) return PageVerdict::Unknown;
    const uint8_t kind = b[0];
    if (kind == 2 || kind == 5 || kind == 10 || kind == 13) {
      const bool interior = kind == 2 || kind == 5;
      const uint64_t pointers = head + (interior ? 12 : 8);
      const uint64_t cells = ReadBE16(b + 3);
      const uint64_t content = ReadBE16(b + 5) ? ReadBE16(b + 5) : 65536;
      const bool fits = pointers + 2 * cells <= m_usable && content <= m_usable &&
                        (cells == 0 || content >= pointers + 2 * cells) && ReadBE16(b + 1) < m_usable && b[7] <= 60 &&
                        (!interior || (ReadBE32(b + 8) >= 2 && ReadBE32(b + 8) <= m_pages));
      return fits ? PageVerdict::Fits : PageVerdict::Broken;
    }
    // The schema's page is a table's b-tree page; any other begins with
    // the number of a page of the database, or 0.
    if (number == 1) return PageVerdict::Broken;
    return ReadBE32(b) <= m_pages ? PageVerdict::Fits : PageVerdict::Broken;
  }

  CSectorWindowReader& m_reader;
  uint64_t m_pageSize, m_pages, m_usable = 0;
  bool m_autoVacuum = false;
  uint64_t m_firstTrunk = 0, m_freePages = 0;
  std::vector<uint32_t> m_leaves;
};

}  // namespace

uint64_t FileFCPEVENTAnalyser::PageSize(uint16_t field) {
  const uint64_t size = field == 1 ? 65536 : field;
  return size >= 512 && (size & (size - 1)) == 0 ? size : 0;
}

bool FileFCPEVENTAnalyser::IsHeader(const uint8_t* head) {
  return head && memcmp(head, "SQLite format 3", 16) == 0 && PageSize(ReadBE16(head + 16)) &&
         (head[18] == 1 || head[18] == 2) && (head[19] == 1 || head[19] == 2) && head[21] == 64 && head[22] == 32 &&
         head[23] == 32;
}

uint64_t FileFCPEVENTAnalyser::HeaderSize(const uint8_t* head) {
  const uint64_t pages = ReadBE32(head + 28);
  if (pages == 0 || ReadBE32(head + 24) != ReadBE32(head + 92)) return 0;
  return pages * PageSize(ReadBE16(head + 16));
}

int FileFCPEVENTAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!IsHeader(sector)) return 0;
  return Typed(info, kSqliteTypeId);
}

int FileFCPEVENTAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[100];
  if (!ReadExactly(reader, 0, head, sizeof head) || !IsHeader(head)) return 0;
  const uint64_t page = PageSize(ReadBE16(head + 16));
  // A page count the device cannot hold is no count.
  uint64_t size = HeaderSize(head);
  if (size && reader.PassesDeviceEnd(size)) size = 0;
  if (size) {
    // A sample of its pages confirms the count, or shows a database whose
    // pages break off inside it.
    const PageVerdict pages = PageSample(reader, head, page, size / page).Check();
    info->SetSizeProven(pages == PageVerdict::Fits);
    if (pages == PageVerdict::Broken) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  } else {
    const uint64_t most = RawMaxCarvedSize();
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
    size = p - zeroPages * page;  // zero-led pages at the end are not counted
  }
  const uint64_t held = ClipToDeviceEnd(device, info->GetStartSector(), size);
  if (held < size && info->IsSizeProven()) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  size = held;
  const bool event = SchemaReader(reader, m_page, page, size / page).IsEventStore();
  info->SetFileType(event ? kTypeId : kSqliteTypeId);
  info->SetFileSize(size);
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
  const uint64_t limit = RawMaxCarvedSize();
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

const RawFormatRow& FileCHMAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "CHM", "CHM file")
          .Key("ITSF")
          .Holds(8, "`")
          .Holds(24, {0x10, 0xfd, 0x01, 0x7c, 0xaa, 0x7b, 0xd0, 0x11, 0x9e, 0x0c, 0x00, 0xa0, 0xc9, 0x22, 0xe6, 0xec,
                      0x10, 0xfd, 0x01, 0x7c, 0xaa, 0x7b, 0xd0, 0x11, 0x9e, 0x0c, 0x00, 0xa0, 0xc9, 0x22, 0xe6, 0xec})
          .Holds(96, {0xfe, 0x01})
          .Holds(105, ")");
  return row;
}

const RawFormatRow& FileDBXAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "DBX", "Outlook Express Email file")
          .Key("JMF6")
          .Holds(4, {0x03, 0x00, 0x10})
          .Holds(125, {0x2e})
          .Key(0xcf, 0xad, 0x12, 0xfe)
          .Holds(4, {0xc5, 0xfd, 0x74, 0x6f, 0x66, 0xe3, 0xd1, 0x11, 0x9a, 0x4e, 0x00, 0xc0})
          .Holds(125, ".");
  return row;
}

const RawFormatRow& FileDWGAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "DWG", "AutoCAD Drawing file").Key("AC10").Holds(4, "15");
  return row;
}

const RawFormatRow& FileHLPAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "HLP", "Help file").Key(0x3f, 0x5f, 0x03, 0x00).Holds(13, {0x1b});
  return row;
}

const RawFormatRow& FileONEAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "ONE", "Microsoft OneNote file")
          .Key(0xe4, 0x52, 0x5c, 0x7b)
          .Holds(4, {0x8c, 0xd8, 0xa7, 0x4d, 0xae, 0xb1, 0x53, 0x78, 0xd0, 0x29, 0x96, 0xd3});
  return row;
}

const RawFormatRow& FilePSTAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "PST", "Outlook Email file").Key("!BDN");
  return row;
}

const RawFormatRow& FileFCPEVENTAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "FCPEVENT", "Final Cut Pro Event")
                                      .AlsoSelectedBy(kSqliteTypeId, "SQLITE", "SQLite Database file")
                                      .Key("SQLi")
                                      .Holds(4, {0x74, 0x65, 0x20, 0x66, 0x6f, 0x72, 0x6d, 0x61, 0x74, 0x20,
                                                 0x33, 0x00, 0x04, 0x00, 0x01, 0x01, 0x00, 0x40, 0x20, 0x20});
  return row;
}
