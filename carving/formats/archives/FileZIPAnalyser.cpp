#include "carving/formats/archives/FileZIPAnalyser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "carving/AnalyserHelpers.h"
#include "carving/CRAWFileProperties.h"
#include "carving/CRawAnalyserRegistry.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/RawRunContext.h"
#include "carving/formats/archives/ZipEntryDecoder.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "storage/IStorageDevice.h"

namespace {

constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralHeader = 0x02014B50;
constexpr uint32_t kEndRecord = 0x06054B50;
constexpr uint32_t kZip64EndRecord = 0x06064B50;
constexpr uint32_t kZip64Locator = 0x07064B50;
constexpr uint32_t kDescriptor = 0x08074B50;
constexpr uint32_t kDigitalSignature = 0x05054B50;
constexpr size_t kLocalFixed = 30;
constexpr size_t kCentralFixed = 46;
constexpr size_t kEndFixed = 22;
constexpr size_t kZip64EndFixed = 56;
constexpr size_t kZip64LocatorBytes = 20;
constexpr uint32_t kUnknown32 = 0xFFFFFFFF;
constexpr uint16_t kZip64Tag = 0x0001;
constexpr uint16_t kEncrypted = 1u << 0;
constexpr uint16_t kEndMarker = 1u << 1;  // an LZMA stream ends with its end marker
constexpr uint16_t kSizesFollow = 1u << 3;
constexpr uint16_t kStored = 0;
constexpr uint16_t kAesMarker = 99;
constexpr uint16_t kDeflated = ZipEntryDecoder::kDeflate;
// The highest "version needed to extract" of the application note (6.3).
constexpr unsigned kHighestVersion = 63;

constexpr const char* kZipCap = "ZIP files cut at the maximum carved size";

uint32_t Signature(const uint8_t* record, size_t available) {
  return record && available >= 4 ? ReadLE32(record) : 0;
}

// The entry name of `nameBytes` bytes at `at` of the record: as much of it
// as the record holds (at most kLongestName bytes), up to a zero byte.
std::string NameAt(const uint8_t* record, size_t available, size_t at, size_t nameBytes) {
  if (at >= available) return std::string();
  const size_t n = std::min({nameBytes, available - at, FileZIPAnalyser::kLongestName});
  const uint8_t* p = record + at;
  const void* zero = memchr(p, 0, n);
  return std::string(reinterpret_cast<const char*>(p), zero ? static_cast<const uint8_t*>(zero) - p : n);
}

// The sub-type an Office package part's name tells, 0 for none.
int OfficeTypeOfPart(const std::string& name) {
  if (name == "word/_rels/document.xml.rels") return FileZIPAnalyser::kDocxTypeId;
  if (name == "xl/_rels/workbook.xml.rels") return FileZIPAnalyser::kXlsxTypeId;
  if (name == "ppt/_rels/presentation.xml.rels") return FileZIPAnalyser::kPptxTypeId;
  if (name.size() >= 5 && name.compare(0, 4, "word") == 0) return FileZIPAnalyser::kDocxTypeId;
  return 0;
}

// The record at `position`: a pointer into the reader's window when its
// first kRecordBytes lie there, else a copy in `copy`; `available` tells
// how many of its bytes hold data.
const uint8_t* RecordAt(CSectorWindowReader& reader, uint64_t position, uint8_t* copy, size_t& available) {
  size_t n = 0;
  const uint8_t* p = reader.GetData(position, n);
  if (p && n >= FileZIPAnalyser::kRecordBytes) {
    available = FileZIPAnalyser::kRecordBytes;
    return p;
  }
  available = reader.Read(position, copy, FileZIPAnalyser::kRecordBytes);
  return copy;
}

// The Zip64 extended-information field among the `length` bytes of extra
// fields at `at`, read through `read(offset, buffer, count)` (answering
// the bytes copied): its first bytes (up to 24) in `field`, their count in
// `got`. False when there is none or the fields do not hold together.
template <class Read>
bool FindZip64Field(Read read, uint64_t at, uint64_t length, uint8_t (&field)[24], size_t& got) {
  got = 0;
  const uint64_t end = at + length;
  while (end - at >= 4) {
    uint8_t head[4];
    if (read(at, head, sizeof head) != sizeof head) return false;
    const uint64_t size = ReadLE16(head + 2);
    if (size > end - at - 4) return false;
    if (ReadLE16(head) == kZip64Tag) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size, sizeof field));
      got = read(at + 4, field, want);
      return got == want;
    }
    at += 4 + size;
  }
  return false;
}

// The values of a Zip64 field that stand for the 32-bit fields set to
// FFFFFFFF, in the field's order; false when the field lacks one.
bool TakeZip64Values(const uint8_t* field, size_t got, std::initializer_list<uint64_t*> flagged) {
  size_t at = 0;
  for (uint64_t* value : flagged) {
    if (!value) continue;
    if (got < at + 8) return false;
    *value = ReadLE64(field + at);
    at += 8;
  }
  return true;
}

// What a local file header tells, checked against the format's rules.
struct LocalEntry {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint64_t headerBytes = 0;  // the fixed part, the name and the extra fields
  bool zip64 = false;        // its sizes came from a Zip64 field
};

// Whether `method` is a compression method of the application note (4.4.5):
// stored, shrunk, reduced, imploded, deflate, deflate64, PKWARE's DCL
// imploding, bzip2, LZMA, IBM's TERSE and LZ77, Zstandard, MP3, XZ, JPEG,
// WavPack, PPMd, and 99 of the AES encryption (its real method in its
// extra field).
bool KnownMethod(unsigned method) {
  return method <= 6 || (method >= 8 && method <= 10) || method == 12 || method == 14 ||
         (method >= 18 && method <= 20) || (method >= 93 && method <= 99);
}

// The local header's fixed fields (the caller checked the signature and
// that `h` holds kLocalFixed bytes), without its Zip64 field. False when
// they break the format's rules.
bool ReadLocalFixed(const uint8_t* h, LocalEntry& e) {
  e.flags = ReadLE16(h + 6);
  e.method = ReadLE16(h + 8);
  e.crc = ReadLE32(h + 14);
  e.compressed = ReadLE32(h + 18);
  e.uncompressed = ReadLE32(h + 22);
  const uint64_t name = ReadLE16(h + 26);
  const uint64_t extra = ReadLE16(h + 28);
  e.headerBytes = kLocalFixed + name + extra;
  e.zip64 = e.compressed == kUnknown32 || e.uncompressed == kUnknown32;
  if ((h[4] > kHighestVersion) || !KnownMethod(e.method) || name > FileZIPAnalyser::kLongestName) return false;
  // Method 99 stands for AES encryption: its entry is encrypted.
  if (e.method == kAesMarker && !(e.flags & kEncrypted)) return false;
  // A Zip64 field holds both 64-bit sizes: 4 + 16 bytes at least.
  if (e.zip64 && extra < 20) return false;
  return true;
}

// The sizes a stored entry's header tells agree (12 more bytes of an
// encryption header when it is encrypted); those of an entry whose sizes
// follow it are not looked at.
bool StoredSizesAgree(const LocalEntry& e) {
  if (e.method != kStored || (e.flags & kSizesFollow)) return true;
  return e.compressed == e.uncompressed + ((e.flags & kEncrypted) ? 12 : 0);
}

// Replaces sizes of FFFFFFFF by those of the Zip64 field (which holds
// both in a local header); false when it has none.
template <class Read>
bool ApplyLocalZip64(Read read, uint64_t extraAt, uint64_t extraLength, LocalEntry& e) {
  if (!e.zip64) return true;
  uint8_t field[24];
  size_t got = 0;
  if (!FindZip64Field(read, extraAt, extraLength, field, got) || got < 16) return false;
  if (e.uncompressed == kUnknown32) e.uncompressed = ReadLE64(field);
  if (e.compressed == kUnknown32) e.compressed = ReadLE64(field + 8);
  return true;
}

// What a central directory header tells (its Zip64 field applied).
struct CentralEntry {
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t offset = 0;
  uint64_t recordBytes = 0;
};

template <class Read>
bool ReadCentralEntry(Read read, uint64_t at, const uint8_t* h, CentralEntry& c) {
  const uint64_t name = ReadLE16(h + 28);
  const uint64_t extra = ReadLE16(h + 30);
  c.recordBytes = kCentralFixed + name + extra + ReadLE16(h + 32);
  c.crc = ReadLE32(h + 16);
  c.compressed = ReadLE32(h + 20);
  uint64_t uncompressed = ReadLE32(h + 24);
  c.offset = ReadLE32(h + 42);
  if (h[6] > kHighestVersion) return false;
  const bool big = c.compressed == kUnknown32 || uncompressed == kUnknown32 || c.offset == kUnknown32;
  if (!big) return true;
  uint8_t field[24];
  size_t got = 0;
  if (!FindZip64Field(read, at + kCentralFixed + name, extra, field, got)) return false;
  return TakeZip64Values(
      field, got,
      {uncompressed == kUnknown32 ? &uncompressed : nullptr, c.compressed == kUnknown32 ? &c.compressed : nullptr,
       c.offset == kUnknown32 ? &c.offset : nullptr});
}

// Whether the bytes at `at` begin a record that may follow an entry's data.
bool RecordFollows(CSectorWindowReader& reader, uint64_t at) {
  uint8_t h[kLocalFixed];
  const size_t got = reader.Read(at, h, sizeof h);
  LocalEntry e;
  switch (Signature(h, got)) {
    case kLocalHeader:
      return got == kLocalFixed && ReadLocalFixed(h, e) && StoredSizesAgree(e);
    case kCentralHeader:
    case kDigitalSignature:
    case kZip64EndRecord:
    case kEndRecord:
      return true;
    default:
      return false;
  }
}

// Whether `produced` bytes are the size `stated`: a size field of 32 bits
// holds it modulo 2^32.
bool SizeAgrees(uint64_t produced, uint64_t stated) {
  return produced == stated || (stated <= kUnknown32 && (produced & kUnknown32) == stated);
}

// A data descriptor found after an entry's data.
struct Descriptor {
  uint64_t dataEnd = 0;  // where the entry's data ends (the descriptor starts)
  uint64_t bytes = 0;    // the descriptor's length
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
};

// The descriptor at `at` in the form of `withSignature` and `width` (bytes
// of a size field) whose compressed size is `length`; false when it is not.
bool DescriptorForm(const uint8_t* b, size_t got, uint64_t at, uint64_t length, bool withSignature, size_t width,
                    Descriptor& d) {
  const size_t skip = withSignature ? 4 : 0;
  if (got < skip + 4 + 2 * width) return false;
  const uint8_t* sizes = b + skip + 4;
  const uint64_t compressed = width == 8 ? ReadLE64(sizes) : ReadLE32(sizes);
  if (compressed != length) return false;
  d = {at, skip + 4 + 2 * width, ReadLE32(b + skip), compressed,
       width == 8 ? ReadLE64(sizes + 8) : ReadLE32(sizes + 4)};
  return true;
}

// Among the forms of a descriptor at `at` (24 bytes read into `b`, `got`
// of them there) whose compressed size is `length`, the one a record
// follows and whose uncompressed size is `produced` (when not
// ZipEntryDecoder::kUnknownSize), else the first. A descriptor of 64-bit
// sizes behind a local header without a Zip64 field also holds the
// smaller form's compressed size: what follows tells them apart.
bool ChooseDescriptor(CSectorWindowReader& reader, const uint8_t* b, size_t got, uint64_t at, uint64_t length,
                      bool zip64, uint64_t produced, Descriptor& d) {
  const size_t widths[2] = {zip64 ? 8u : 4u, zip64 ? 4u : 8u};  // bytes of a size field
  const bool hasSignature = got >= 4 && ReadLE32(b) == kDescriptor;
  bool found = false;
  for (const bool withSignature : {true, false}) {
    if (withSignature && !hasSignature) continue;
    for (size_t width : widths) {
      Descriptor c;
      if (!DescriptorForm(b, got, at, length, withSignature, width, c)) continue;
      if (!found) d = c;
      found = true;
      if ((produced == ZipEntryDecoder::kUnknownSize || SizeAgrees(produced, c.uncompressed)) &&
          RecordFollows(reader, at + c.bytes)) {
        d = c;
        return true;
      }
    }
  }
  return found;
}

// What looking for an entry's descriptor found: it (Found); nothing up to
// the bound (PastBound); the entry's data broken, or ended, first
// (DataEnded).
enum class Search { Found, PastBound, DataEnded };

// The descriptor behind the data that starts at `dataStart`: the first, at
// most at `bound`, whose compressed size is its distance from the data's
// start; with its signature (16 bytes, or 24 with 64-bit sizes) or without
// one (12 or 20 bytes) directly before the next header. The form of
// `zip64` (the local header had a Zip64 field) is tried first.
Search FindDescriptor(CSectorWindowReader& reader, uint64_t dataStart, bool zip64, uint64_t bound, Descriptor& d) {
  const size_t widths[2] = {zip64 ? 8u : 4u, zip64 ? 4u : 8u};  // bytes of a size field
  uint64_t q = dataStart;
  while (q <= bound) {
    size_t available = 0;
    const uint8_t* w = reader.GetData(q, available);
    if (!w || !available) return Search::DataEnded;
    const uint64_t left = bound - q;  // bytes after q up to the bound
    const size_t span = static_cast<size_t>(std::min<uint64_t>(available, left < UINT64_MAX ? left + 1 : left));
    const uint8_t* hit = static_cast<const uint8_t*>(memchr(w, 'P', span));
    if (!hit) {
      q += span;
      continue;
    }
    const uint64_t at = q + static_cast<uint64_t>(hit - w);
    q = at + 1;
    uint8_t b[24];
    const size_t got = reader.Read(at, b, sizeof b);
    if (got < 4 || b[1] != 'K') continue;
    const uint32_t signature = ReadLE32(b);
    const uint64_t length = at - dataStart;
    if (signature == kDescriptor) {
      if (ChooseDescriptor(reader, b, got, at, length, zip64, ZipEntryDecoder::kUnknownSize, d)) return Search::Found;
    } else if (signature == kLocalHeader || signature == kCentralHeader) {
      for (size_t width : widths) {
        const uint64_t bytes = 4 + 2 * width;
        if (length < bytes) continue;
        uint8_t u[20];
        if (reader.Read(at - bytes, u, static_cast<size_t>(bytes)) != bytes) continue;
        if (DescriptorForm(u, static_cast<size_t>(bytes), at - bytes, length - bytes, false, width, d))
          return Search::Found;
      }
    }
  }
  return Search::PastBound;
}

// The descriptor right at `at`, behind data that started at `dataStart`
// and decoded to `produced` bytes: with its signature or without one, its
// compressed size the data's length (ChooseDescriptor).
bool DescriptorAt(CSectorWindowReader& reader, uint64_t at, uint64_t dataStart, bool zip64, uint64_t produced,
                  Descriptor& d) {
  uint8_t b[24];
  const size_t got = reader.Read(at, b, sizeof b);
  return ChooseDescriptor(reader, b, got, at, at - dataStart, zip64, produced, d);
}

// What the data of an entry shows: whole (its content is what its records
// tell), broken (it is not: damaged, cut, or other bytes stand where it
// was), or nothing (data that is not checked here: encrypted, of a method
// not decoded here, or asking more memory than a decoder is given).
enum class EntryData { Whole, Broken, Unchecked };

// What an entry's records tell of its content: its method and flags, its
// CRC-32 and its uncompressed size.
struct EntryContent {
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t uncompressed = 0;
};

// Checks the data of an entry from `dataStart` to `dataEnd`: stored data
// by its CRC-32 and length, data of a method decoded here by decoding it
// (its stream ends where its data does, giving as many bytes as its size
// tells, of its CRC-32); `walk` keeps what the decoding found. An entry
// without data is whole when it holds nothing.
EntryData CheckData(CSectorWindowReader& reader, ZipEntryDecoder& decoder, const EntryContent& c, uint64_t dataStart,
                    uint64_t dataEnd, ZipDataWalk& walk) {
  walk = ZipDataWalk();
  if (c.flags & kEncrypted) return EntryData::Unchecked;
  if (dataEnd == dataStart && c.crc == 0 && c.uncompressed == 0) return EntryData::Whole;
  if (c.method == kStored) {
    uint32_t actual = 0;
    return Crc32Of(reader, dataStart, dataEnd - dataStart, actual) && actual == c.crc &&
                   SizeAgrees(dataEnd - dataStart, c.uncompressed)
               ? EntryData::Whole
               : EntryData::Broken;
  }
  if (!ZipEntryDecoder::Decodes(c.method)) return EntryData::Unchecked;
  walk = decoder.Walk(reader, c.method, c.flags & kEndMarker, dataStart, dataEnd, c.uncompressed);
  if (walk.state == ZipDataWalk::kNotDecoded) return EntryData::Unchecked;
  return walk.state == ZipDataWalk::kEnded && walk.end == dataEnd && walk.crc == c.crc &&
                 SizeAgrees(walk.produced, c.uncompressed)
             ? EntryData::Whole
             : EntryData::Broken;
}

// Where data carried on to the end its header declared (from `dataStart`
// to `dataEnd`, not checked) stops being the entry's: at the first sector
// boundary where a file the run carves begins, else at `dataEnd`.
uint64_t CarriedDataEnd(CSectorWindowReader& reader, uint64_t dataStart, uint64_t dataEnd) {
  const uint64_t sectorSize = reader.GetSectorSize();
  for (uint64_t q = (dataStart / sectorSize + 1) * sectorSize; q < dataEnd; q += sectorSize)
    if (RunClaimsHeaderAt(reader, q)) return q;
  return dataEnd;
}

// Where the broken deflated data of a cut entry (from `dataStart`, its
// decoding in `walk`) stops inflating whole, up to the next carved file's
// header: where zeros begin behind it, else the end of its last whole
// block, else the bytes that inflate without a fault.
uint64_t InflatedPrefixEnd(CSectorWindowReader& reader, ZipEntryDecoder& decoder, uint64_t dataStart, uint64_t dataEnd,
                           ZipDataWalk walk) {
  // What follows a cut may inflate too (zeros do, for a while): a file
  // that begins there is none of the entry's.
  const uint64_t header = CarriedDataEnd(reader, dataStart, std::min(dataEnd, walk.taken + 1));
  if (header <= walk.taken)
    walk = decoder.Walk(reader, kDeflated, false, dataStart, header, ZipEntryDecoder::kUnknownSize);
  return walk.state != ZipDataWalk::kZeros && walk.blockEnd > dataStart ? walk.blockEnd : walk.taken;
}

// Where the data of a first entry cut inside (from `dataStart`, up to
// `bound`: its declared end, or the walk's bound where its sizes follow
// it) stops being the entry's, its method's stream decoded in `walk`
// (`dataStart` for nowhere past it): deflated data where it stops
// inflating whole, data of another method as far as it decodes, up to the
// next carved file's header and to the first kCutZeros zeros in a row
// (where its bytes were lost: no stream of these methods holds so many),
// without the zeros right before its end.
uint64_t CutFirstEntryEnd(CSectorWindowReader& reader, ZipEntryDecoder& decoder, uint16_t method, uint64_t dataStart,
                          uint64_t bound, const ZipDataWalk& walk) {
  const uint64_t end = method == kDeflated ? InflatedPrefixEnd(reader, decoder, dataStart, bound, walk)
                                           : CarriedDataEnd(reader, dataStart, std::max(dataStart, walk.taken));
  const uint64_t zeros =
      FirstZeroRun(reader, dataStart, end, UINT64_MAX, [](uint64_t, uint64_t) { return FileZIPAnalyser::kCutZeros; });
  return ZerosBefore(reader, zeros, dataStart);
}

// An entry's CRC-32 and compressed size, folded so that the same entries
// sum to the same value in any order.
uint64_t EntryDigest(uint32_t crc, uint64_t compressed) {
  uint64_t x = (uint64_t{crc} << 32) ^ compressed ^ 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// What ties a central directory header to the entry it names: the entry's
// CRC-32, compressed size and name (its length, and its bytes as NameAt
// reads them), folded into one value.
uint64_t EntryKey(uint32_t crc, uint64_t compressed, uint64_t nameBytes, const std::string& name) {
  uint64_t h = 0xCBF29CE484222325ull ^ nameBytes;  // FNV-1a over the name
  for (const char c : name) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  return EntryDigest(crc, compressed) + h * 0x9E3779B97F4A7C15ull;
}

// The entries seen on one side (local headers or central directory).
struct EntrySums {
  uint64_t count = 0;
  uint64_t offsets = 0;  // summed, wrapping
  uint64_t digests = 0;  // summed, wrapping
  void Add(uint64_t offset, uint32_t crc, uint64_t compressed) {
    ++count;
    offsets += offset;
    digests += EntryDigest(crc, compressed);
  }
};

// What the end records tell of the central directory.
struct DirectoryEnd {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

// Whether the end records' `stated` values describe the central directory
// found from `directoryStart` to `directoryEnd`, of `count` headers: its
// size, its count (modulo 2^16 in an end record without a Zip64 one), and
// an offset no lower than its start (an archive with data in front of its
// first entry counts that data in its offsets).
bool Describes(const DirectoryEnd& stated, bool zip64End, uint64_t directoryStart, uint64_t directoryEnd,
               uint64_t count) {
  return stated.offset >= directoryStart && stated.size == directoryEnd - directoryStart &&
         (stated.entries == count || (!zip64End && stated.entries == (count & 0xFFFF)));
}

}  // namespace

FileZIPAnalyser::FileZIPAnalyser() : IRawFileAnalyser(kTypeId) {}
FileZIPAnalyser::~FileZIPAnalyser() = default;

ZipEntryDecoder& FileZIPAnalyser::Decoder() {
  if (!m_decoder) m_decoder.reset(new ZipEntryDecoder);
  return *m_decoder;
}

void FileZIPAnalyser::DetectOfficeContainer(const std::string& firstName) {
  // "_rels/.rels" is the relationships part every Office Open XML package
  // holds; LibreOffice writes it first.
  m_office = firstName == "[Content_Types].xml" || firstName == "docProps/app.xml" || firstName == "_rels/.rels" ||
             firstName.find("doc") != std::string::npos;
  m_corelDraw = firstName == "content/riffData.cdr";
}

int FileZIPAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  // A local file header whose fields keep the format's rules; the caller
  // hands 4096 bytes, which hold its fixed part and name.
  if (!sector || Signature(sector, 4) != kLocalHeader) return 0;
  LocalEntry e;
  if (!ReadLocalFixed(sector, e) || !StoredSizesAgree(e)) return 0;
  const auto read = [sector](uint64_t at, uint8_t* out, size_t n) -> size_t {
    if (at >= 4096) return 0;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, 4096 - at));
    memcpy(out, sector + at, k);
    return k;
  };
  // A Zip64 field past the sector is looked for by the walk.
  const uint64_t extraAt = e.headerBytes - ReadLE16(sector + 28);
  if (e.headerBytes <= 4096 && !ApplyLocalZip64(read, extraAt, ReadLE16(sector + 28), e)) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  return 1;
}

int FileZIPAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  m_office = m_corelDraw = false;
  m_namePrefix.clear();
  if (!info) return 0;
  info->SetFileSize(0);
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  const auto read = [&reader](uint64_t at, uint8_t* out, size_t n) { return reader.Read(at, out, n); };
  const uint64_t most = RawMaxCarvedSize();
  const uint64_t bound = most ? most : UINT64_MAX;
  // The bytes from the file's start to the device's end (UINT64_MAX when
  // the device does not tell), and the device's own length.
  const uint64_t deviceBytes = reader.ClipToDeviceEnd(UINT64_MAX);
  const uint64_t wholeDevice = device ? device->GetSectorCount() * uint64_t{reader.GetSectorSize()} : 0;

  uint8_t copy[kRecordBytes];
  enum class Part { Entries, Directory, End } part = Part::Entries;
  EntrySums local, central;
  DirectoryEnd stated;
  bool zip64End = false;
  uint64_t directoryStart = 0, directoryEnd = 0;
  bool ended = false, cut = false, damaged = false;
  // Where the data carried on without a check begins (its structure is
  // checked up to there); UINT64_MAX: all of it is checked.
  uint64_t checked = UINT64_MAX;
  // The local entries' keys (EntryKey), up to kMostKeys of them, sorted when
  // the central directory begins; where the last record ends that the walk
  // could check (an entry, or a directory header naming one of them).
  std::vector<uint64_t> keys;
  bool keysComplete = true;
  uint64_t trusted = 0;
  int type = kTypeId;
  uint64_t p = 0;
  // Past the maximum carved size the walk goes on from header to header
  // (the data between them is not read): an archive whose records agree up
  // to its end record keeps its size.
  while (!ended) {
    size_t available = 0;
    const uint8_t* h = RecordAt(reader, p, copy, available);
    const uint32_t signature = Signature(h, available);
    if (signature == kLocalHeader) {
      // Everything wanted of the record's bytes is taken before the reader
      // moves on (its window may then hold other bytes).
      LocalEntry e;
      if (part != Part::Entries || available < kLocalFixed || !ReadLocalFixed(h, e)) break;
      const uint64_t nameBytes = ReadLE16(h + 26);
      const std::string name = NameAt(h, available, kLocalFixed, nameBytes);
      const uint64_t extraLength = ReadLE16(h + 28);
      if (!ApplyLocalZip64(read, p + e.headerBytes - extraLength, extraLength, e) || !StoredSizesAgree(e)) break;
      const uint64_t dataStart = p + e.headerBytes;
      uint64_t next = 0, dataEnd = 0;
      bool lastPiece = false;    // the device ends inside the entry's data
      bool dataChecked = false;  // its data was checked (or carried on unchecked) already
      EntryContent content{e.method, e.flags, e.crc, e.uncompressed};
      uint64_t compressed = e.compressed;
      if (e.flags & kSizesFollow) {
        Descriptor d;
        Search s = Search::DataEnded;
        bool decoded = false;  // the method's stream told where the data ends
        ZipDataWalk w;
        if (ZipEntryDecoder::Decodes(e.method) && !(e.flags & kEncrypted)) {
          // The method's stream tells where its data ends; its descriptor
          // lies right behind it, and holds its CRC-32 and size. Data that
          // gives nothing (for deflate: no whole block) is none that its
          // method wrote: its descriptor is looked for instead, and its
          // data then checked; data that decodes up to zeros (where it was
          // cut) is its method's.
          w = Decoder().Walk(reader, e.method, e.flags & kEndMarker, dataStart, bound, ZipEntryDecoder::kUnknownSize);
          decoded = w.state == ZipDataWalk::kEnded || w.state == ZipDataWalk::kPastLimit ||
                    w.state == ZipDataWalk::kZeros || (e.method == kDeflated ? w.blockEnd > 0 : w.produced > 0);
          if (w.state == ZipDataWalk::kNotDecoded) decoded = false;
          if (w.state == ZipDataWalk::kPastLimit)
            s = Search::PastBound;
          else if (w.state == ZipDataWalk::kEnded && DescriptorAt(reader, w.end, dataStart, e.zip64, w.produced, d))
            s = Search::Found;
          if (s == Search::Found) {
            dataChecked = true;
            if (d.crc != w.crc || !SizeAgrees(w.produced, d.uncompressed)) damaged = true;
          }
        }
        if (!decoded) s = FindDescriptor(reader, dataStart, e.zip64, bound, d);
        // A first entry whose stream breaks off before its descriptor (a
        // deflate stream before its first whole block too) was cut inside:
        // the archive is what its stream holds up to where it breaks, marked
        // damaged (a stream that decodes past the maximum aside; deflated
        // data without a whole block when it inflates for fewer than
        // kLeastInflated bytes). Other data, whose end only its descriptor
        // tells, makes no archive.
        const bool inflates = !decoded && e.method == kDeflated && w.state != ZipDataWalk::kNotDecoded &&
                              w.state != ZipDataWalk::kPastLimit && s != Search::Found;
        if (local.count == 0 && ((decoded && s == Search::DataEnded) || inflates)) {
          const uint64_t end = CutFirstEntryEnd(reader, Decoder(), e.method, dataStart, bound, w);
          if (end <= dataStart || (inflates && end - dataStart < kLeastInflated)) break;
          d = {end, 0, e.crc, end - dataStart, e.uncompressed};
          s = Search::Found;
          dataChecked = true;
          damaged = true;
          part = Part::End;
        }
        // An entry that is not whole ends the archive before it: what the
        // walk checked up to there is carved, marked damaged (no end
        // record), as is an archive whose next descriptor is looked for up
        // to the maximum carved size in vain (that cap noted). Zeros behind
        // a cut stream break it where they begin (they would go on
        // decoding). A stream that decodes up to the maximum cuts the
        // archive there (that cap noted). A first local header alone, whose
        // data may be any bytes, is no archive.
        if (s == Search::DataEnded || (s == Search::PastBound && local.count == 0)) break;
        if (s == Search::PastBound) {
          if (!decoded) {
            NoteCarvingCap(kZipCap);
            break;
          }
          p = bound + 1;
          cut = true;
          break;
        }
        dataEnd = d.dataEnd;
        next = d.dataEnd + d.bytes;
        content.crc = d.crc;
        content.uncompressed = d.uncompressed;
        compressed = d.compressed;
      } else {
        if (__builtin_add_overflow(dataStart, e.compressed, &dataEnd)) break;
        if (dataEnd > deviceBytes) {
          // The device ends inside the data: the archive is cut there (its
          // rest is missing), unless no device of this one's length holds
          // such an entry (no writer made that header).
          if (e.compressed > wholeDevice) break;
          dataEnd = next = deviceBytes;
          lastPiece = true;
          damaged = true;
          part = Part::End;
        } else {
          next = dataEnd;
          if (!RecordFollows(reader, next)) {
            // Bytes of another kind follow: a real archive has a record
            // there, so an entry that passes the maximum is a size no walk
            // can check, and one within it is the archive's last (its
            // directory is gone, or the archive was cut inside it).
            if (next > bound) break;
            damaged = true;
            part = Part::End;
            // Its data tells which: whole, it ends the archive; broken, the
            // archive ends before it (after its last whole entry), and a
            // first entry where its deflated data stops inflating whole; a
            // first entry of other data, or of data not checked here, is
            // carried on to its declared end (up to the next file's header
            // there), checked no further than its start.
            ZipDataWalk walk;
            const EntryData data = CheckData(reader, Decoder(), content, dataStart, dataEnd, walk);
            dataChecked = true;
            if (data == EntryData::Broken && local.count > 0) break;
            if (data == EntryData::Broken && e.method == kDeflated) {
              const uint64_t inflated = CutFirstEntryEnd(reader, Decoder(), kDeflated, dataStart, dataEnd, walk);
              if (inflated <= dataStart) break;
              dataEnd = next = inflated;
            } else if (data != EntryData::Whole) {
              // Zeros at the end of what it carries are where its bytes
              // were lost: of data that fails its check, any; of data not
              // checked here, kCutZeros of them or more.
              const uint64_t carried = CarriedDataEnd(reader, dataStart, dataEnd);
              const uint64_t kept = ZerosBefore(reader, carried, dataStart);
              const bool lost = carried - kept >= (data == EntryData::Broken ? 1 : kCutZeros);
              if (lost && kept <= dataStart) break;
              dataEnd = next = lost ? kept : carried;
              checked = std::min(checked, dataStart);
            }
          }
        }
      }
      // Every entry's data is checked within the maximum carved size (beyond
      // it the records' agreement alone is checked: no file is read twice):
      // stored data by its CRC-32, data of a method decoded here by
      // decoding it.
      if (!dataChecked && !lastPiece && dataEnd <= bound) {
        ZipDataWalk walk;
        if (CheckData(reader, Decoder(), content, dataStart, dataEnd, walk) == EntryData::Broken) damaged = true;
      }
      if (local.count == 0) {
        DetectOfficeContainer(name);
        m_namePrefix = ClampUtf8(name, kPrefixBytes);
      }
      if (m_office) {
        const int t = OfficeTypeOfPart(name);
        if (t) type = t;
      }
      local.Add(p, content.crc, compressed);
      if (keys.size() < kMostKeys)
        keys.push_back(EntryKey(content.crc, compressed, nameBytes, name));
      else
        keysComplete = false;
      p = trusted = next;
      if (part == Part::End) break;
      continue;
    }
    if (local.count == 0) break;  // an archive begins with an entry
    if (signature == kCentralHeader && available >= kCentralFixed && part != Part::End) {
      if (part == Part::Entries) {
        part = Part::Directory;
        directoryStart = p;
        std::sort(keys.begin(), keys.end());
      }
      const uint64_t nameBytes = ReadLE16(h + 28);
      const std::string name = NameAt(h, available, kCentralFixed, nameBytes);
      CentralEntry c;
      if (!ReadCentralEntry(read, p, h, c)) break;
      central.Add(c.offset, c.crc, c.compressed);
      p += c.recordBytes;
      directoryEnd = p;
      if (!keysComplete || std::binary_search(keys.begin(), keys.end(), EntryKey(c.crc, c.compressed, nameBytes, name)))
        trusted = p;
      continue;
    }
    if (signature == kDigitalSignature && available >= 6 && part == Part::Directory) {
      p += 6 + uint64_t{ReadLE16(h + 4)};
      directoryEnd = p;
      continue;
    }
    if (signature == kZip64EndRecord && available >= kZip64EndFixed && part == Part::Directory && !zip64End) {
      const uint64_t length = ReadLE64(h + 4);
      if (length < kZip64EndFixed - 12 || length > kLongestZip64End) break;
      stated = {ReadLE64(h + 32), ReadLE64(h + 40), ReadLE64(h + 48)};
      zip64End = true;
      p += 12 + length;
      continue;
    }
    if (signature == kZip64Locator && available >= kZip64LocatorBytes && zip64End) {
      p += kZip64LocatorBytes;
      continue;
    }
    if (signature == kEndRecord && available >= kEndFixed && part == Part::Directory) {
      // The 32-bit fields stand for the Zip64 end record's when they are
      // all ones.
      const uint64_t entries = ReadLE16(h + 10);
      const uint64_t size = ReadLE32(h + 12);
      const uint64_t offset = ReadLE32(h + 16);
      if (!zip64End || entries != 0xFFFF) stated.entries = entries;
      if (!zip64End || size != kUnknown32) stated.size = size;
      if (!zip64End || offset != kUnknown32) stated.offset = offset;
      // Its comment is the archive's only where the record describes the
      // directory (one cut inside it holds other bytes for its length).
      p += kEndFixed;
      if (Describes(stated, zip64End, directoryStart, directoryEnd, central.count) &&
          central.offsets == local.offsets + (stated.offset - directoryStart) * local.count)
        p += ReadLE16(h + 20);
      ended = true;
      continue;
    }
    break;
  }
  if (local.count == 0 || p == 0) return 0;

  bool proven = false;
  if (cut) {
    // cut at the bound below
  } else if (!ended) {
    // No end record: the central directory is gone, or cut. Records past
    // the last one the walk could check (a directory header that names no
    // entry: its lengths may be other bytes read behind a cut) are none of
    // the archive's.
    damaged = true;
    p = trusted;
  } else {
    // The directory as the end record describes it, and entries that agree
    // with it; the offsets of an archive with data in front of its first
    // entry are all larger by that data's length.
    const uint64_t shift = stated.offset - directoryStart;
    const bool describes = Describes(stated, zip64End, directoryStart, directoryEnd, central.count);
    const bool agree = local.count == central.count && local.digests == central.digests &&
                       central.offsets == local.offsets + shift * local.count;
    proven = describes && agree;
    if (!proven) damaged = true;
  }
  if (!proven && p > bound) {
    NoteCarvingCap(kZipCap);
    p = bound;
  }
  if (m_corelDraw && !m_office) type = kCdrTypeId;
  info->SetFileType(type);
  info->SetSizeProven(proven);
  info->SetFileSize(std::min(p, deviceBytes));
  info->SetCheckedSize(std::min(checked, info->GetFileSize()));
  info->SetNamePrefix(m_namePrefix);
  m_namePrefix = info->GetNamePrefix();
  if (damaged) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  return 1;
}

const RawFormatRow& FileZIPAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "ZIP", "Zip compression file")
                                      .Type(kDocxTypeId, "DOCX", "Microsoft DOCX file")
                                      .Type(kXlsxTypeId, "XLSX", "Microsoft XLSX file")
                                      .Type(kPptxTypeId, "PPTX", "Microsoft PPTX file")
                                      .Key(0x50, 0x4b, 0x03, 0x04)
                                      .PartsOfFamily(kTypeId);
  return row;
}
