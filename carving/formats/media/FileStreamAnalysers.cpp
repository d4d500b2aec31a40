#include "carving/formats/media/FileStreamAnalysers.h"

#include <algorithm>
#include <cstring>

#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "storage/IStorageDevice.h"

namespace {

constexpr const char* kMpegCap = "MPEG files cut at their size limit";
constexpr const char* kRealMediaCap = "RealMedia files cut at their size limit";
constexpr const char* kAsfCap = "ASF files cut at their size limit";
constexpr const char* kMkvCap = "Matroska files cut at the maximum carved size";
constexpr const char* kApeCap = "Monkey's Audio files cut at their size limit";
constexpr const char* kMidiCap = "MIDI files cut at the maximum carved size";
constexpr const char* kOggCap = "Ogg files cut at their size limit";

uint64_t MaxCarvedSize() {
  return RawMaxCarvedSize();
}

// a + b, held at UINT64_MAX.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A claimed header: its type, and a size to be found by the walk.
int Claimed(CRawFileInfo* info, int type) {
  if (info) {
    info->SetFileType(type);
    info->SetFileSize(0);
  }
  return 1;
}

// Stores `size`, cut at the device's end counted from the file's start.
void StoreSize(CRawFileInfo* info, const CSectorWindowReader& reader, uint64_t size) {
  info->SetFileSize(reader.ClipToDeviceEnd(size));
}

}  // namespace

// ---------------------------------------------------------------- MPEG

namespace {

bool IsPackStart(const uint8_t* b) {
  return b[0] == 0 && b[1] == 0 && b[2] == 1 && (b[3] == 0xBA || b[3] == 0xB3);
}

bool IsStartCode(const uint8_t* b) {
  return b[0] == 0 && b[1] == 0 && b[2] == 1;
}

// The length of the pack header, told by the first pack's clock bytes.
uint64_t PackHeaderLength(uint32_t clock) {
  switch (clock) {
    case 0x44002C48:
    case 0x44001480:
    case 0x44000400:
      return 14;  // MPEG-2
    default:
      return 12;  // MPEG-1
  }
}

constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kProgramEndCode = 0xB9;
// The bytes of a pack header from its clock on (with constant marker
// bits): compared as they stand, they order the clocks, which rise from
// pack to pack within a stream.
constexpr size_t kClockBytes = 6;

// MPEG-2 packs begin their clock with the bits 01, MPEG-1 packs with 0010.
bool IsMpeg2Pack(const uint8_t* b) {
  return (b[4] & 0xC0) == 0x40;
}
constexpr uint32_t kSystemHeader = 0x000001BB;

}  // namespace

int FileMPGAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint32_t kFirstClocks[] = {0x21000100, 0x2100716F, 0x44002C48, 0x21000109, 0x44000400, 0x2FFFFF13};
  if (!sector || !IsPackStart(sector)) return 0;
  const uint32_t clock = ReadBE32(sector + 4);
  if (std::find(std::begin(kFirstClocks), std::end(kFirstClocks), clock) == std::end(kFirstClocks)) return 0;
  return Claimed(info, kTypeId);
}

int FileMPGAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t b[24];
  if (reader.ReadPadded(0, b, sizeof b) == 0) return 0;
  const uint64_t h = PackHeaderLength(ReadBE32(b + 4));
  const uint64_t limit = MaxCarvedSize();
  const uint64_t s = reader.GetSectorSize();
  uint64_t p = 0;
  uint64_t zeros = 0;               // zero positions stepped over in a row
  uint64_t runStart = 0;            // where they began
  uint8_t clock[kClockBytes] = {};  // the last pack's
  bool mpeg2 = false;
  bool broken = false;  // bytes of another kind came before the stream's end
  for (;;) {
    if (p > limit) {
      NoteCarvingCap(kMpegCap);
      break;
    }
    // A stream that ends at an unreadable position ends where it was.
    if (reader.ReadPadded(p, b, sizeof b) == 0) break;
    if (IsPackStart(b)) {
      if (b[3] == kPackStart) {
        // A pack on a sector boundary whose clock does not rise, or of the
        // other MPEG kind, begins another stream: a file stored after
        // this one.
        if (p && p % s == 0 && (IsMpeg2Pack(b) != mpeg2 || memcmp(b + 4, clock, kClockBytes) <= 0)) break;
        memcpy(clock, b + 4, kClockBytes);
        mpeg2 = IsMpeg2Pack(b);
      }
      zeros = 0;
      if (ReadBE32(b + h) == kSystemHeader) {
        const uint64_t next = p + h + 6 + ReadBE16(b + h + 4);
        uint8_t c[6];
        if (reader.ReadPadded(next, c, sizeof c) < 3 || !IsStartCode(c)) {
          if (next < kShortestKeptStream) return 0;
          p = next;
          break;
        }
        p = next + 6 + ReadBE16(c + 4);
      } else {
        p += h + 6 + ReadBE16(b + h + 4);
      }
      continue;
    }
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] <= 1) {
      // Zero bytes between packets (or one before a start code).
      if (zeros == 0) runStart = p;
      ++p;
      if (++zeros >= kMostZeroRun) break;
      continue;
    }
    if (!IsStartCode(b)) {
      // Right behind a packet, inside a sector, other bytes stand where the
      // stream went on: that packet ran into them. (Zero bytes between, the
      // stream's own padding or a file's slack, end a stream; so does a
      // sector boundary, where a stream without an end code, such as a
      // DVD's, ends and the next file starts.)
      broken = zeros == 0 && p % s != 0;
      break;
    }
    zeros = 0;
    if (b[3] == kProgramEndCode) {
      p += 4;
      break;
    }
    p += 6 + ReadBE16(b + 4);
  }
  // Zero bytes after the last packet are not the stream's.
  if (zeros) p = runStart;
  // A stream that runs into bytes of another kind inside a sector, right
  // behind a packet, lacks its rest.
  if (broken) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  info->SetFileType(kTypeId);
  StoreSize(info, reader, p);
  return 1;
}

// ---------------------------------------------------------------- RealMedia

namespace {

// The file header RealProducer writes for variable-bit-rate files, from
// offset 4: 18 bytes, object version 1, file version 0, 7 headers, then a
// properties chunk of 50 bytes.
const uint8_t kRmvbHeader[25] = {0x00, 0x00, 0x00, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x07, 'P',  'R',  'O',  'P',  0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00};
// The empty index chunk that ends such a file.
const uint8_t kEmptyIndex[20] = {'I', 'N', 'D', 'X', 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};

bool IsRealMediaChunk(const uint8_t* id) {
  for (const char* name : {"PROP", "MDPR", "CONT", "DATA", "INDX"})
    if (memcmp(id, name, 4) == 0) return true;
  return false;
}

}  // namespace

int FileRM_RMVBAnalyser::IsRealMediaHeader(const uint8_t* sector) {
  if (!sector || memcmp(sector, ".RMF", 4) != 0) return 0;
  m_rmFlag = memcmp(sector + 4, kRmvbHeader, sizeof kRmvbHeader) == 0 ? 0 : 1;
  return 1;
}

int FileRM_RMVBAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!IsRealMediaHeader(sector)) return 0;
  return Claimed(info, m_rmFlag ? kTypeId : kRmvbTypeId);
}

int FileRM_RMVBAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  info->SetFileSize(0);
  if (!device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[4 + sizeof kRmvbHeader];
  if (reader.ReadPadded(0, head, sizeof head) == 0 || !IsRealMediaHeader(head)) return 0;
  const uint64_t limit = MaxCarvedSize();
  uint64_t p = 0;
  if (m_rmFlag) {
    // The chunk chain from the end of the file header, whose size is that
    // of its fields (18 bytes, more in later versions); a chunk the device
    // cannot hold ends the chain before it, and a file without its first
    // chunk is none.
    p = ReadBE32(head + 4);
    if (p < kFileHeaderBytes || p > kLongestFileHeader) return 0;
    while (p <= limit) {
      uint8_t chunk[8];
      if (reader.ReadPadded(p, chunk, sizeof chunk) < sizeof chunk || !IsRealMediaChunk(chunk)) break;
      const uint32_t n = ReadBE32(chunk + 4);
      if (n < sizeof chunk || reader.PassesDeviceEnd(p + n)) break;
      p += n;
    }
    if (p == ReadBE32(head + 4)) return 0;
    if (p > limit) NoteCarvingCap(kRealMediaCap);
  } else {
    const TailMarkerHit hit = ScanForTailMarker(reader, kEmptyIndex, sizeof kEmptyIndex, 4, limit, 0);
    if (hit.atLimit) NoteCarvingCap(kRealMediaCap);
    if (hit.found) {
      p = hit.position + sizeof kEmptyIndex;
    } else {
      p = hit.position;
      // Ended by an unreadable sector: the size stops a sector before it.
      if (p <= limit) p = p >= reader.GetSectorSize() ? p - reader.GetSectorSize() : 0;
      if (p == 0) return 0;
    }
  }
  info->SetFileType(m_rmFlag ? kTypeId : kRmvbTypeId);
  StoreSize(info, reader, p);
  return 1;
}

// ---------------------------------------------------------------- ASF

namespace {

using Guid = uint8_t[16];
const Guid kAsfHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kAsfDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kAsfSimpleIndexObject = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                    0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
const Guid kAsfStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid kAsfVideoMedia = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                             0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kAsfAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                             0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kAsfCommandMedia = {0xC0, 0xCF, 0xDA, 0x59, 0xE6, 0x59, 0xD0, 0x11,
                               0xA3, 0xAC, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const Guid kAsfOtherMedia = {0xE2, 0x65, 0xFB, 0x3A, 0xEF, 0x47, 0xF2, 0x40,
                             0xAC, 0x2C, 0x70, 0xA9, 0x0D, 0x71, 0xD3, 0x43};

const Guid kAsfFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// The file size the file properties object among the `n` bytes at `head`
// tells; 0 when there is none or it belongs to a broadcast (whose size is
// not known when the header is written).
uint64_t AsfFileSize(const uint8_t* head, size_t n) {
  const uint8_t* x = FindBytes(head, n, kAsfFileProperties, sizeof kAsfFileProperties);
  if (!x || static_cast<size_t>(head + n - x) < 92) return 0;
  return (ReadLE32(x + 88) & 1) ? 0 : ReadLE64(x + 40);
}

bool HasGuid(const uint8_t* bytes, size_t n, const Guid& guid) {
  return FindBytes(bytes, n, guid, sizeof guid) != nullptr;
}

// The kind of the streams listed in `n` bytes from a stream-properties
// object on: WMV, WMA, or the plain ASF type.
int AsfKind(const uint8_t* bytes, size_t n) {
  const bool video = HasGuid(bytes, n, kAsfVideoMedia);
  if (video) {
    const bool other = HasGuid(bytes, n, kAsfCommandMedia) || HasGuid(bytes, n, kAsfOtherMedia);
    return other ? FileASFAnalyser::kTypeId : FileASFAnalyser::kWmvTypeId;
  }
  return HasGuid(bytes, n, kAsfAudioMedia) ? FileASFAnalyser::kWmaTypeId : FileASFAnalyser::kTypeId;
}

}  // namespace

int FileASFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, kAsfHeaderObject, sizeof kAsfHeaderObject) != 0) return 0;
  return Claimed(info, kTypeId);
}

int FileASFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  // The kind: the stream-properties objects of the header object.
  uint8_t head[kKindSpan];
  if (reader.ReadPadded(0, head, sizeof head) == 0) return 0;
  const uint64_t headerSize = ReadLE64(head + 16);
  const size_t span = static_cast<size_t>(std::min<uint64_t>(kKindSpan, headerSize));
  size_t from = span;  // where the stream list is searched, to `to`
  size_t to = span;
  if (const uint8_t* x = FindBytes(head, span, kAsfStreamProperties, sizeof kAsfStreamProperties)) {
    from = static_cast<size_t>(x - head);
  } else if (span < kKindSpan) {
    // Once more behind the header object.
    if (const uint8_t* y = FindBytes(head + span, kKindSpan - span, kAsfStreamProperties, sizeof(Guid))) {
      from = static_cast<size_t>(y - head);
      to = static_cast<size_t>(std::min<uint64_t>(kKindSpan, 2ull * from));
    }
  }
  int type = kTypeId;
  if (to > from && to - from > sizeof(Guid)) type = AsfKind(head + from, to - from);

  // The header object: its size, its object count and the reserved bytes
  // 01 02 as the format has them.
  if (headerSize < kSmallestHeaderObject || ReadLE32(head + 24) == 0 || head[28] != 0x01 || head[29] != 0x02) return 0;

  // The objects: header, data, and a simple index when one follows. The
  // header and data objects must be whole on the device (a size it cannot
  // hold is none: no file); an index it cannot hold is left out.
  const Guid* objects[] = {&kAsfHeaderObject, &kAsfDataObject, &kAsfSimpleIndexObject};
  const uint64_t smallest[] = {kSmallestHeaderObject, kSmallestDataObject, 24};
  const uint64_t limit = MaxCarvedSize();
  const uint64_t told = AsfFileSize(head, span);
  uint64_t p = 0;
  for (size_t k = 0; k < 3; ++k) {
    uint8_t object[24];
    const bool whole = reader.ReadPadded(p, object, sizeof object) == sizeof object;
    const uint64_t objectSize = whole ? ReadLE64(object + 16) : 0;
    if (!whole || memcmp(object, *objects[k], sizeof(Guid)) != 0 || objectSize < smallest[k] ||
        objectSize > UINT64_MAX - p || reader.PassesDeviceEnd(p + objectSize)) {
      if (k < 2) return 0;
      break;  // no index
    }
    p += objectSize;
  }
  // Further objects (other indexes) up to the size the header tells: the
  // objects that fill it prove it.
  for (int more = 0; told && p < told && more < kMostTrailingObjects; ++more) {
    uint8_t object[24];
    if (reader.Read(p, object, sizeof object) != sizeof object) break;
    const uint64_t objectSize = ReadLE64(object + 16);
    if (objectSize < 24 || objectSize > told - p || reader.PassesDeviceEnd(p + objectSize)) break;
    p += objectSize;
  }
  const bool proven = told && p == told;
  if (!proven && limit && p > limit) NoteCarvingCap(kAsfCap);
  info->SetFileType(type);
  info->SetSizeProven(proven);
  StoreSize(info, reader, p);
  return 1;
}

// ---------------------------------------------------------------- Matroska

namespace {

// The length of an EBML variable-size integer from its first byte (the
// position of its highest set bit, 1 to 8); 0 for a zero byte.
int VintLength(uint8_t first) {
  for (int i = 0; i < 8; ++i)
    if (first & (0x80 >> i)) return i + 1;
  return 0;
}

// The value of the `length`-byte integer at `p` without its length bit;
// `unknown`: every value bit is set (the size of an element that runs on).
uint64_t VintValue(const uint8_t* p, int length, bool& unknown) {
  uint64_t value = p[0] & (0xFFu >> length);
  for (int i = 1; i < length; ++i) value = value << 8 | p[i];
  unknown = value == (uint64_t{1} << (7 * length)) - 1;
  return value;
}

const uint8_t kSegmentId[4] = {0x18, 0x53, 0x80, 0x67};

// What the first bytes of a Matroska file tell.
struct MkvHeader {
  bool valid = false;
  bool unknownSize = false;
  uint64_t segmentData = 0;  // where the segment's content starts
  uint64_t size = 0;         // the file's size when known
};

// `first` holds the file's first 4096 bytes (every byte read lies in the
// first 525).
MkvHeader ReadMkvHeader(const uint8_t* first) {
  MkvHeader h;
  if (ReadBE32(first) != 0x1A45DFA3) return h;
  const int i = VintLength(first[4]);
  if (i == 0) return h;
  bool unknown = false;
  const uint64_t q = 4 + i + VintValue(first + 4, i, unknown);
  if (q > FileMKVAnalyser::kLastSegmentOffset || memcmp(first + q, kSegmentId, 4) != 0) return h;
  const int j = VintLength(first[q + 4]);
  if (j == 0) return h;
  const uint64_t value = VintValue(first + q + 4, j, h.unknownSize);
  h.segmentData = q + 4 + j;
  h.size = h.unknownSize ? 0 : h.segmentData + value;
  h.valid = true;
  return h;
}

// The top-level elements of a segment.
bool IsSegmentChild(uint32_t id) {
  static const uint32_t kIds[] = {0x114D9B74, 0x1549A966, 0x1654AE6B, 0x1043A770, 0x1F43B675,
                                  0x1C53BB6B, 0x1941A469, 0x1254C367, 0xEC,       0xBF};
  return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// The end of a segment of unknown size: steps over its top-level elements
// from `p` and ends before the first that is none; an element of unknown
// size (it runs on too) gives `limit`.
uint64_t WalkSegment(CSectorWindowReader& reader, uint64_t p, uint64_t limit) {
  while (p <= limit) {
    uint8_t e[12];
    const size_t got = reader.ReadPadded(p, e, sizeof e);
    const int idLength = VintLength(e[0]);
    if (idLength == 0 || idLength > 4) break;
    uint32_t id = 0;
    for (int k = 0; k < idLength; ++k) id = id << 8 | e[k];
    if (!IsSegmentChild(id)) break;
    const int sizeLength = VintLength(e[idLength]);
    if (sizeLength == 0 || static_cast<size_t>(idLength + sizeLength) > got) break;
    bool unknown = false;
    const uint64_t value = VintValue(e + idLength, sizeLength, unknown);
    if (unknown) {
      NoteCarvingCap(kMkvCap);
      return limit;
    }
    // An element the device cannot hold ends the segment before it.
    const uint64_t next = SaturatingAdd(p, idLength + sizeLength + value);
    if (reader.PassesDeviceEnd(next)) break;
    p = next;
  }
  if (p > limit) NoteCarvingCap(kMkvCap);
  return p;
}

}  // namespace

int FileMKVAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector) return 0;
  const MkvHeader h = ReadMkvHeader(sector);
  if (!h.valid) return 0;
  // The segment's size is checked against its elements where they lie.
  return Claimed(info, kTypeId);
}

namespace {

// Whether the segment's top-level elements from `p` on fill it up to `end`:
// each one of a segment's, of a known size; Broken when one is none or
// passes `end`, Unknown when the bytes cannot be read or are too many to
// step over.
enum class SegmentFill { Filled, Broken, Unknown };
SegmentFill FillsSegment(CSectorWindowReader& reader, uint64_t p, uint64_t end) {
  constexpr int kMostElements = 1 << 16;
  for (int n = 0; p < end; ++n) {
    if (n == kMostElements) return SegmentFill::Unknown;
    uint8_t e[12];
    const size_t got = reader.Read(p, e, sizeof e);
    if (got == 0) return SegmentFill::Unknown;
    const int idLength = VintLength(e[0]);
    if (idLength == 0 || idLength > 4 || static_cast<size_t>(idLength) >= got) return SegmentFill::Broken;
    uint32_t id = 0;
    for (int k = 0; k < idLength; ++k) id = id << 8 | e[k];
    const int sizeLength = VintLength(e[idLength]);
    if (!IsSegmentChild(id) || sizeLength == 0 || static_cast<size_t>(idLength + sizeLength) > got)
      return SegmentFill::Broken;
    bool unknown = false;
    const uint64_t value = VintValue(e + idLength, sizeLength, unknown);
    const uint64_t next = SaturatingAdd(p, idLength + sizeLength + value);
    if (unknown || next > end) return SegmentFill::Broken;
    p = next;
  }
  return SegmentFill::Filled;
}

}  // namespace

int FileMKVAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t first[4096];
  if (reader.ReadPadded(0, first, sizeof first) == 0) return 0;
  const MkvHeader h = ReadMkvHeader(first);
  if (!h.valid) return 0;
  info->SetFileType(kTypeId);
  info->SetSizeProven(false);
  if (h.unknownSize) {
    StoreSize(info, reader, WalkSegment(reader, h.segmentData, MaxCarvedSize()));
    return 1;
  }
  // A size no device of this length holds is no file's.
  if (reader.PassesDeviceEnd(h.size)) return 0;
  // The segment's top-level elements fill it (its size is proven), or one
  // of them breaks off inside it: another file's bytes stand there.
  const SegmentFill fill = FillsSegment(reader, h.segmentData, h.size);
  info->SetSizeProven(fill == SegmentFill::Filled);
  if (fill == SegmentFill::Broken) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  StoreSize(info, reader, h.size);
  return 1;
}

// ---------------------------------------------------------------- Monkey's Audio

namespace {

// From `p` on in steps of four bytes: the first position whose 32-bit word
// is zero or cannot be read whole, or the first one at or past `bound`.
uint64_t ScanToZeroWord(CSectorWindowReader& reader, uint64_t p, uint64_t bound) {
  for (;;) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || available < 4) return p;
    for (size_t at = 0; at + 4 <= available; at += 4, p += 4)
      if (ReadLE32(d + at) == 0 || p >= bound) return p;
  }
}

}  // namespace

int CFileAPEAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, "MAC ", 4) != 0) return 0;
  return Claimed(info, kFileTypeId);
}

uint64_t CFileAPEAnalyser::ReadOldApeSize(CSectorWindowReader& reader, uint64_t limit) {
  uint8_t head[88];
  if (reader.ReadPadded(0, head, sizeof head) == 0) return 0;
  // The seek table follows the header, or the WAV header stored after it.
  const uint64_t t = memcmp(head + 40, "RIFF", 4) == 0 ? 84 : 40;
  const uint64_t firstFrame = ReadLE32(head + t);
  // The last entry before the first frame that is not zero.
  const uint64_t end = ScanToZeroWord(reader, t + 4, std::min(firstFrame, limit));
  uint8_t entry[4];
  if (reader.ReadPadded(end - 4, entry, sizeof entry) < sizeof entry) return 0;
  // From the last frame on to a zero word.
  const uint64_t size = ScanToZeroWord(reader, ReadLE32(entry), limit);
  if (size >= limit) NoteCarvingCap(kApeCap);
  return size;
}

uint64_t CFileAPEAnalyser::ReadNewApeSize(CSectorWindowReader& reader, uint64_t limit) {
  uint8_t d[36];
  if (reader.ReadPadded(0, d, sizeof d) == 0) return 0;
  // Descriptor, header, seek table, stored WAV header, frames (64-bit) and
  // the WAV data after them.
  uint64_t p = uint64_t{ReadLE32(d + 8)} + ReadLE32(d + 12) + ReadLE32(d + 16) + ReadLE32(d + 20) + ReadLE32(d + 32);
  p = SaturatingAdd(p, uint64_t{ReadLE32(d + 28)} << 32 | ReadLE32(d + 24));
  // Parts the device cannot hold tell no size.
  if (reader.PassesDeviceEnd(p)) return 0;
  // APE tag records behind the audio: a tag header stands for its whole
  // tag (its size counts the items and the footer), a footer for itself.
  constexpr uint32_t kIsHeader = 1u << 29;
  while (p <= limit) {
    uint8_t tag[32];
    if (reader.ReadPadded(p, tag, sizeof tag) < 8 || memcmp(tag, "APETAGEX", 8) != 0) break;
    const uint64_t tagBytes = ReadLE32(tag + 20) & kIsHeader ? uint64_t{ReadLE32(tag + 12)} : 0;
    p = SaturatingAdd(p, 32 + tagBytes);
  }
  if (p > limit) NoteCarvingCap(kApeCap);
  return std::min(p, limit);
}

int CFileAPEAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[6];
  if (reader.ReadPadded(0, head, sizeof head) < sizeof head || memcmp(head, "MAC ", 4) != 0) {
    info->SetFileSize(0);
    return 1;
  }
  const uint64_t limit = MaxCarvedSize();
  const uint64_t size =
      ReadLE16(head + 4) < kFirstNewVersion ? ReadOldApeSize(reader, limit) : ReadNewApeSize(reader, limit);
  info->SetFileType(kFileTypeId);
  StoreSize(info, reader, size);
  return 1;
}

// ---------------------------------------------------------------- Sun audio

namespace {

// The bytes of one sample of a Sun audio encoding (0: one the format does
// not define).
unsigned SunSampleBytes(uint32_t encoding) {
  switch (encoding) {
    case 1:   // 8-bit mu-law
    case 2:   // 8-bit linear
    case 27:  // 8-bit A-law
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:
    case 6:
      return 4;
    case 7:
      return 8;
    case 23:  // G.721, G.722, G.723 ADPCM: no whole bytes a sample
    case 24:
    case 25:
    case 26:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int FileAUAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, ".snd", 4) != 0) return 0;
  if (info) info->SetFileType(kTypeId);
  const uint32_t header = ReadBE32(sector + 4);
  const uint32_t data = ReadBE32(sector + 8);
  // A defined encoding, a sample rate and channels, and a header that
  // ends where its annotation may: what the format's files all have.
  const uint32_t encoding = ReadBE32(sector + 12);
  const uint32_t rate = ReadBE32(sector + 16);
  const uint32_t channels = ReadBE32(sector + 20);
  const bool plausible = SunSampleBytes(encoding) != 0 && rate != 0 && rate <= kHighestSampleRate && channels != 0 &&
                         channels <= kMostChannels && header <= kLongestHeader;
  const bool sized = plausible && header >= 24 && data != kUnknownDataSize;
  if (info) info->SetFileSize(sized ? uint64_t{header} + data : 0);
  return sized ? 1 : 0;
}

// ---------------------------------------------------------------- MIDI

int FileMIDAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, "MThd", 4) != 0 || ReadBE32(sector + 4) != 6 || ReadBE16(sector + 8) > 2 ||
      ReadBE16(sector + 10) == 0)
    return 0;
  return Claimed(info, kTypeId);
}

int FileMIDAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  constexpr uint64_t kFirstTrack = 14;
  const uint64_t limit = MaxCarvedSize();
  uint64_t p = kFirstTrack;
  while (p <= limit) {
    uint8_t chunk[8];
    if (reader.ReadPadded(p, chunk, sizeof chunk) < sizeof chunk || !StartsWithLetters(chunk, "MTrk")) break;
    const uint32_t n = ReadBE32(chunk + 4);
    if (n & 0x80000000u) break;                              // a negative length: no chunk
    if (reader.PassesDeviceEnd(p + 8 + uint64_t{n})) break;  // nor one the device cannot hold
    p += 8 + uint64_t{n};
  }
  if (p > limit) NoteCarvingCap(kMidiCap);
  // Without a track the file has no size.
  StoreSize(info, reader, p == kFirstTrack ? 0 : p);
  return p != kFirstTrack;
}

// ---------------------------------------------------------------- Ogg

int CFileOggAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, "OggS", 4) != 0) return 0;
  return Claimed(info, kTypeId);
}

int CFileOggAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t limit = MaxCarvedSize();
  uint64_t p = 0;
  bool lastEnds = false;  // the last page ends its logical stream
  while (p <= limit) {
    // A page: 27 header bytes (of version 0), the segment count, then a
    // lacing value per segment; the segments follow.
    uint8_t page[27 + 255];
    if (reader.ReadPadded(p, page, sizeof page) < 27 || memcmp(page, "OggS", 4) != 0 || page[4] != 0) break;
    lastEnds = (page[5] & 0x04) != 0;
    const unsigned segments = page[26];
    uint64_t length = 27 + segments;
    for (unsigned i = 0; i < segments; ++i) length += page[27 + i];
    p += length;
  }
  if (p > limit) NoteCarvingCap(kOggCap);
  // Pages that stop before one that ends the stream: its rest is missing.
  else if (p && !lastEnds)
    info->AddRecoveryMarks(kRecoveryMarkDamaged);
  info->SetFileType(kTypeId);
  StoreSize(info, reader, p);
  return 1;
}

const RawFormatRow& FileASFAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "ASF", "Audio Streaming Format file")
          .Type(kWmaTypeId, "WMA", "Windows Media Audio")
          .Type(kWmvTypeId, "WMV", "Windows Media Video")
          .Key(0x30, 0x26, 0xb2, 0x75)
          .Holds(4, {0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c});
  return row;
}

const RawFormatRow& FileAUAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "AU", "AU file")
                                      .Key(".snd")
                                      .Holds(7, " ")
                                      .Holds(15, {0x01})
                                      .Holds(19, "@")
                                      .Holds(23, {0x01});
  return row;
}

const RawFormatRow& FileMIDAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "MID", "Musical Instrument Digital Interface file")
                                      .Key("MThd")
                                      .Holds(7, {0x06})
                                      .Holds(11, "\t");
  return row;
}

const RawFormatRow& CFileAPEAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow::SelectedBy(kFileTypeId).Type(kFileTypeId, "APE", "APE file").Key("MAC ");
  return row;
}

const RawFormatRow& CFileOggAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "OGG", "Ogg file").Key("OggS").PartsOfFamily(kTypeId);
  return row;
}

const RawFormatRow& FileRM_RMVBAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "RM", "RealMedia File Format")
                                      .Type(kRmvbTypeId, "RMVB", "Real Media Variable Bit Rate")
                                      .Key(".RMF");
  return row;
}

const RawFormatRow& FileMKVAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "MKV", "MKV file")
                                      .Key(0x1a, 0x45, 0xdf, 0xa3)
                                      .Holds(4, {0xa3})
                                      .Holds(40, {0x18, 0x53, 0x80, 0x67, 0x01});
  return row;
}

const RawFormatRow& FileMPGAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "MPG", "MPG file")
                                      .Key(0x00, 0x00, 0x01, 0xb3)
                                      .Holds(4, {0x44, 0x00, 0x04})
                                      .Key(0x00, 0x00, 0x01, 0xba)
                                      .Holds(4, {0x44, 0x00, 0x04})
                                      .PartsOfFamily(kTypeId);
  return row;
}
