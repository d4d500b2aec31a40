#include "carving/formats/media/FileMP4Analyser.h"

#include <algorithm>
#include <cstring>

#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/RawRunContext.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "storage/IStorageDevice.h"

namespace {

constexpr int kMostMp4Boxes = 500;

char LowerAscii(uint8_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The four bytes at `p` equal `type`, ignoring the case of ASCII letters.
bool SameTypeIgnoringCase(const uint8_t* p, const char* type) {
  for (int i = 0; i < 4; ++i)
    if (LowerAscii(p[i]) != LowerAscii(static_cast<uint8_t>(type[i]))) return false;
  return true;
}

// The major brand of a sector that holds "ftyp" at offset 4 (any case), or
// null.
const uint8_t* FtypBrand(const uint8_t* sector) {
  return sector && SameTypeIgnoringCase(sector + 4, "ftyp") ? sector + 8 : nullptr;
}

const char* const kMp4Brands[] = {"isom", "mp41", "mp42"};
const char* const k3gpBrands[] = {"3g2a", "3gp4", "3gp5", "mmp4"};
// The brands of the MP4 and 3GP analysers that a QuickTime movie never has
// ("3gp5" is not among them: both the 3GP and the MOV analyser take it).
const char* const kNotMovBrands[] = {"isom", "3gp4", "3g2a", "mmp4", "M4A ", "M4V ", "mp41", "mp42"};
const char* const kMp4BoxTypes[] = {"mdat", "moov", "free", "moof", "mfra", "uuid"};
const char* const kMovBoxTypes[] = {"free", "mdat", "pnot", "moov", "wide", "ftyp",
                                    "mvhd", "trak", "udta", "meta", "mvex", "skip"};
// The first boxes of a QuickTime movie written without a file type box
// that the box after them confirms.
const char* const kMovLeadingBoxTypes[] = {"free", "skip", "wide", "pnot"};

template <size_t N>
bool IsOneOf(const uint8_t* p, const char* const (&types)[N]) {
  for (const char* type : types)
    if (SameTypeIgnoringCase(p, type)) return true;
  return false;
}

template <size_t N>
bool IsExactlyOneOf(const uint8_t* p, const char* const (&types)[N]) {
  for (const char* type : types)
    if (memcmp(p, type, 4) == 0) return true;
  return false;
}

// The bytes from the file's start to the device's end; 0 when the device
// does not tell its length.
uint64_t BytesToDeviceEnd(const CRawFileInfo* info, IStorageDevice* device, uint32_t sectorSize) {
  const uint64_t total = device->GetSectorCount();
  const uint64_t start = info->GetStartSector();
  if (!total) return 0;
  return start < total ? (total - start) * sectorSize : 1;  // 1: no box fits
}

// A box header at `position`: 16 bytes, zero past the data. FALSE when not
// even the 8 bytes of size and type can be read.
bool ReadBoxHeader(CSectorWindowReader& reader, uint64_t position, uint8_t (&header)[16]) {
  memset(header, 0, sizeof header);
  return reader.Read(position, header, sizeof header) >= 8;
}

}  // namespace

int ReadBoxSize(const uint8_t* header, uint64_t* size) {
  if (!header || !size) return 0;
  *size = ReadBE32(header);
  return *size > 0;
}

int ReadLargeBoxSize(const uint8_t* header, uint64_t* size) {
  if (!header || !size) return 0;
  *size = ReadBE64(header + 8);
  return *size > 0;
}

constexpr const char* kMp4BoxCountCap = "MP4 files cut at the box count limit";
constexpr const char* kMp4SizeCap = "MP4 files cut at their size limit";
constexpr const char* kMovSizeCap = "QuickTime files cut at their size limit";

namespace {

// Where the chunk offset tables ("stco", "co64") of a movie box say the
// movie's chunks lie.
struct ChunkOffsets {
  uint64_t count = 0;  // offsets read
  uint64_t lowest = UINT64_MAX, highest = 0;
  bool broken = false;   // a box that does not fit in its parent, a table that does not fit in its box
  bool unknown = false;  // too many boxes, or bytes that could not be read
  bool foreign = false;  // a chunk looked at does not begin as its track's samples do
  int boxes = 0;
};

// How a track's samples begin, from its first sample entry: video of the
// kinds whose every sample opens in a way bytes of another file seldom do.
struct SampleStart {
  enum Kind { kAny, kAvc, kHevc, kMpeg4Visual } kind = kAny;
  unsigned lengthBytes = 4;  // the NAL unit length field of AVC and HEVC samples
};

// The chunks of a table looked at, spread over it: a movie whose samples
// another file's bytes replaced (its clusters lay elsewhere) shows it in
// some of them; each look reads where the chunk lies.
constexpr uint64_t kChunksLookedAt = 32;

// The sample entry of a sample description box whose content (behind its
// header) is `length` bytes at `at`.
SampleStart ReadSampleStart(CSectorWindowReader& reader, uint64_t at, uint64_t length) {
  SampleStart start;
  uint8_t entry[512];
  const size_t n = reader.Read(at, entry, static_cast<size_t>(std::min<uint64_t>(length, sizeof entry)));
  // Version and flags, the entry count, then the first entry's size and
  // format.
  if (n < 16 || ReadBE32(entry + 4) == 0) return start;
  const uint8_t* format = entry + 12;
  const bool avc = memcmp(format, "avc1", 4) == 0 || memcmp(format, "avc3", 4) == 0;
  const bool hevc = memcmp(format, "hvc1", 4) == 0 || memcmp(format, "hev1", 4) == 0;
  if (memcmp(format, "mp4v", 4) == 0) start.kind = SampleStart::kMpeg4Visual;
  if (!avc && !hevc) return start;
  // The configuration box tells the length field's bytes (its low two bits
  // plus one): byte 4 of an avcC box's content, byte 21 of an hvcC box's.
  const char* config = avc ? "avcC" : "hvcC";
  const size_t field = avc ? 4 : 21;
  for (size_t k = 16; k + 8 + field < n; ++k) {
    if (memcmp(entry + k, config, 4) != 0) continue;
    start.kind = avc ? SampleStart::kAvc : SampleStart::kHevc;
    start.lengthBytes = (entry[k + 4 + field] & 3) + 1u;
    break;
  }
  return start;
}

// Whether the chunk at `offset` begins as a sample of `start` does (true
// where that cannot be told).
bool ChunkBeginsAsItsSamples(CSectorWindowReader& reader, uint64_t offset, const SampleStart& start) {
  if (start.kind == SampleStart::kAny) return true;
  uint8_t b[8];
  if (reader.Read(offset, b, sizeof b) != sizeof b) return true;
  if (start.kind == SampleStart::kMpeg4Visual) return b[0] == 0 && b[1] == 0 && b[2] == 1;
  // A NAL unit: its length (at least its header), then its header with the
  // forbidden bit clear and a type of a coded slice or parameter.
  uint64_t length = 0;
  for (unsigned i = 0; i < start.lengthBytes; ++i) length = length << 8 | b[i];
  const uint8_t* h = b + start.lengthBytes;
  if (length < 2 || length >= (1u << 26) || (h[0] & 0x80)) return false;
  if (start.kind == SampleStart::kAvc) return (h[0] & 0x1F) >= 1 && (h[0] & 0x1F) <= 23;
  return ((h[0] >> 1) & 0x3F) <= 40 && (h[1] & 7) != 0;
}

// The boxes that lead from a movie box down to its sample tables.
const char* const kSampleTablePath[] = {"trak", "mdia", "minf", "stbl"};
constexpr size_t kSampleTableDepth = sizeof kSampleTablePath / sizeof kSampleTablePath[0];

// The entries of a chunk offset table of `length` bytes at `at` (behind
// its box header), `width` bytes each.
void ReadChunkOffsetTable(CSectorWindowReader& reader, uint64_t at, uint64_t length, size_t width,
                          const SampleStart& start, ChunkOffsets& out) {
  uint8_t head[8];
  if (length < sizeof head) {
    out.broken = true;
    return;
  }
  if (reader.Read(at, head, sizeof head) != sizeof head) {
    out.unknown = true;
    return;
  }
  const uint64_t count = ReadBE32(head + 4);
  if (count > (length - sizeof head) / width) {
    out.broken = true;
    return;
  }
  uint8_t entries[4096];
  uint64_t p = at + sizeof head;
  const uint64_t stride = std::max<uint64_t>(1, count / kChunksLookedAt);
  uint64_t index = 0;
  for (uint64_t left = count * width; left;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof entries));
    if (reader.Read(p, entries, n) != n) {
      out.unknown = true;
      return;
    }
    for (size_t k = 0; k < n; k += width, ++index) {
      const uint64_t offset = width == 8 ? ReadBE64(entries + k) : ReadBE32(entries + k);
      out.lowest = std::min(out.lowest, offset);
      out.highest = std::max(out.highest, offset);
      if (index % stride == 0 && !out.foreign && !ChunkBeginsAsItsSamples(reader, offset, start)) out.foreign = true;
    }
    out.count += n / width;
    p += n;
    left -= n;
  }
}

// The boxes from `start` to `end` of the file, `depth` levels below the
// movie box: descends along kSampleTablePath and reads the chunk offset
// tables of the sample tables.
void ReadChunkOffsets(CSectorWindowReader& reader, uint64_t start, uint64_t end, size_t depth, ChunkOffsets& out) {
  constexpr int kMostBoxes = 1 << 16;
  SampleStart samples;  // of the sample table at hand, from its description
  for (uint64_t p = start; end - p >= 8 && !out.broken && !out.unknown;) {
    if (++out.boxes > kMostBoxes) {
      out.unknown = true;
      return;
    }
    uint8_t h[16] = {};
    if (reader.Read(p, h, sizeof h) < 8) {
      out.unknown = true;
      return;
    }
    uint64_t size = ReadBE32(h);
    uint64_t headerBytes = 8;
    if (size == 1) {
      size = ReadBE64(h + 8);
      headerBytes = 16;
    } else if (size == 0) {
      size = end - p;  // the box runs to its parent's end
    }
    if (size < headerBytes || size > end - p) {
      out.broken = true;
      return;
    }
    const uint8_t* type = h + 4;
    if (depth < kSampleTableDepth && memcmp(type, kSampleTablePath[depth], 4) == 0)
      ReadChunkOffsets(reader, p + headerBytes, p + size, depth + 1, out);
    else if (depth == kSampleTableDepth && memcmp(type, "stsd", 4) == 0)
      samples = ReadSampleStart(reader, p + headerBytes, size - headerBytes);
    else if (depth == kSampleTableDepth && memcmp(type, "stco", 4) == 0)
      ReadChunkOffsetTable(reader, p + headerBytes, size - headerBytes, 4, samples, out);
    else if (depth == kSampleTableDepth && memcmp(type, "co64", 4) == 0)
      ReadChunkOffsetTable(reader, p + headerBytes, size - headerBytes, 8, samples, out);
    p += size;
  }
}

// A movie box met by a walk: where it starts, its header's and its whole
// length (0: none met).
struct MovieBox {
  uint64_t start = 0, headerBytes = 0, size = 0;
};

// Stores `end`, where the walk over the file's top-level boxes ended, as
// the size of an ISO media file. The size is proven when the walk ended by
// itself (`complete`: not at a bound of its own), after a movie box whose
// chunk offsets all lie inside the file; the file is damaged when it has no
// movie box, when that box does not hold together, when a chunk offset
// lies outside the file (a piece of it is missing) or when a video chunk
// looked at does not begin as its track's samples do (another file's bytes
// stand there). An unproven size past
// the maximum carved size is noted under `cap` (the search cuts it).
void StoreMovieSize(CSectorWindowReader& reader, CRawFileInfo* info, uint64_t end, const MovieBox& movie, bool complete,
                    const char* cap) {
  ChunkOffsets offsets;
  if (movie.size) ReadChunkOffsets(reader, movie.start + movie.headerBytes, movie.start + movie.size, 0, offsets);
  const bool outside = offsets.count && (offsets.lowest < 8 || offsets.highest >= end);
  const bool proven =
      movie.size && complete && !offsets.broken && !offsets.unknown && offsets.count && !outside && !offsets.foreign;
  if (!movie.size || offsets.broken || outside || offsets.foreign) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  const uint64_t most = RawMaxCarvedSize();
  if (!proven && most && end > most) NoteCarvingCap(cap);
  info->SetSizeProven(proven);
  info->SetFileSize(end);
}

// Notes the first movie box of the walk: `type` is the type of the box at
// `position`.
void NoteMovieBox(const uint8_t* type, uint64_t position, uint64_t headerBytes, uint64_t size, MovieBox& movie) {
  if (!movie.size && size >= headerBytes && memcmp(type, "moov", 4) == 0) movie = {position, headerBytes, size};
}

}  // namespace

int WalkMp4Boxes(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t deviceBytes = BytesToDeviceEnd(info, device, reader.GetSectorSize());
  uint8_t header[16];
  uint64_t position = 0;
  // A box is taken only when it ends within the device.
  auto fits = [&](uint64_t size) {
    const uint64_t end = position + size;
    return end >= position && (!deviceBytes || end <= deviceBytes);
  };
  // The first box (the "ftyp" box) is stepped over whatever its type.
  uint64_t size = 0;
  if (!ReadBoxHeader(reader, 0, header) || !ReadBoxSize(header, &size)) return 0;
  if (!fits(size)) return 0;
  position = size;
  const uint64_t firstBox = size;
  MovieBox movie;
  int steps = kMostMp4Boxes;
  for (; steps > 0; --steps) {
    if (!ReadBoxHeader(reader, position, header) || !ReadBoxSize(header, &size)) break;
    uint64_t headerBytes = 8;
    if (size == 1) {
      if (!SameTypeIgnoringCase(header + 4, "mdat") && !SameTypeIgnoringCase(header + 12, "mdat")) break;
      if (!ReadLargeBoxSize(header, &size)) return 0;
      headerBytes = 16;
    } else if (!IsOneOf(header + 4, kMp4BoxTypes) && !IsOneOf(header + 12, kMp4BoxTypes)) {
      break;
    }
    if (!fits(size)) break;
    NoteMovieBox(header + 4, position, headerBytes, size, movie);
    position += size;
  }
  if (steps == 0) NoteCarvingCap(kMp4BoxCountCap);
  // A file type box with no box after it is no movie.
  if (!position || position == firstBox) return 0;
  StoreMovieSize(reader, info, position, movie, steps > 0, kMp4SizeCap);
  return 1;
}

int FileMP4Analyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  const uint8_t* brand = FtypBrand(sector);
  if (!brand) return 0;
  int type = 0;
  if (IsOneOf(brand, kMp4Brands))
    type = kTypeId;
  else if (SameTypeIgnoringCase(brand, "M4A "))
    type = kM4aTypeId;
  else if (SameTypeIgnoringCase(brand, "M4V "))
    type = kM4vTypeId;
  if (!type) return 0;
  if (info) {
    info->SetFileType(type);
    info->SetFileSize(0);
  }
  return 1;
}

int FileMP4Analyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  return WalkMp4Boxes(info, device);
}

int File3GPAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  const uint8_t* brand = FtypBrand(sector);
  if (!brand || !IsOneOf(brand, k3gpBrands)) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  return 1;
}

int File3GPAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  return WalkMp4Boxes(info, device);
}

namespace {

// A QuickTime movie without a file type box: a small leading box followed
// within the sector by a box of the walk's types, or a movie box that
// opens with its header box.
bool IsMovieWithoutFileType(const uint8_t* sector) {
  const uint32_t size = ReadBE32(sector);
  if (memcmp(sector + 4, "moov", 4) == 0) return size >= 16 && memcmp(sector + 12, "mvhd", 4) == 0;
  if (!IsExactlyOneOf(sector + 4, kMovLeadingBoxTypes) || size < 8 || size > 4096 - 8) return false;
  return ReadBE32(sector + size) >= 8 && IsExactlyOneOf(sector + size + 4, kMovBoxTypes);
}

}  // namespace

int FileMOVAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector) return 0;
  const bool fileType = memcmp(sector + 4, "ftyp", 4) == 0 && !IsOneOf(sector + 8, kNotMovBrands);
  if (!fileType && !IsMovieWithoutFileType(sector)) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileMOVAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t deviceBytes = BytesToDeviceEnd(info, device, reader.GetSectorSize());
  const uint64_t most = RawMaxCarvedSize();
  const uint64_t limit = most ? most : UINT64_MAX;
  uint64_t position = 0;
  uint8_t header[16];
  MovieBox movie;
  // Past the maximum carved size, as many boxes as the MP4 walk takes.
  int steps = kMostMp4Boxes;
  while (position <= limit || --steps > 0) {
    if (!ReadBoxHeader(reader, position, header)) break;
    uint64_t size = ReadBE32(header);
    uint64_t headerBytes = 8;
    if (size == 1 && memcmp(header + 4, "mdat", 4) == 0) {
      size = ReadBE64(header + 8);
      headerBytes = 16;
    }
    if (size < headerBytes || !IsExactlyOneOf(header + 4, kMovBoxTypes)) break;
    if (position + size < position || (deviceBytes && position + size > deviceBytes)) break;
    NoteMovieBox(header + 4, position, headerBytes, size, movie);
    position += size;
  }
  if (steps == 0) NoteCarvingCap(kMp4BoxCountCap);
  if (position == 0) {
    info->SetFileSize(0);
    return 1;
  }
  StoreMovieSize(reader, info, position, movie, steps > 0, kMovSizeCap);
  return 1;
}

const RawFormatRow& File3GPAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "3GP", "3GP Multimedia file")
                                      .Keyless()
                                      .Holds(4, "ftyp3gp4")
                                      .PartsOfFamily(FileMOVAnalyser::kTypeId);
  return row;
}

const RawFormatRow& FileMOVAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "MOV", "MOV Multimedia file").Keyless().Holds(4, "ftyp").PartsOfFamily(kTypeId);
  return row;
}

const RawFormatRow& FileMP4Analyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "MP4", "MP4 Multimedia file")
                                      .Type(kM4aTypeId, "M4A", "M4A Multimedia file")
                                      .Type(kM4vTypeId, "M4V", "M4V Multimedia file")
                                      .Keyless()
                                      .Holds(4, "ftypisom")
                                      .PartsOfFamily(FileMOVAnalyser::kTypeId);
  return row;
}
