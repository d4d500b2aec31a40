#include "carving/formats/media/FileMP4Analyser.h"

#include <cstring>

#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "storage/IStorageDevice.h"
#include "carving/RawRunContext.h"

namespace {

constexpr int kMostMp4Boxes = 500;
// The MP4 walk's position stays below 2 GiB.
constexpr uint64_t kMp4WalkEnd = uint64_t{1} << 31;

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
constexpr const char* kMp4WalkEndCap = "MP4 files cut at 2 GiB";
constexpr const char* kMp4SizeCap = "MP4 files cut at their size limit";
constexpr const char* kMovSizeCap = "QuickTime files cut at their size limit";

int WalkMp4Boxes(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t deviceBytes = BytesToDeviceEnd(info, device, reader.GetSectorSize());
  uint8_t header[16];
  uint64_t position = 0;
  // A box is taken only when it ends within the device and below 2 GiB.
  auto fits = [&](uint64_t size) {
    const uint64_t end = position + size;
    return end >= position && end < kMp4WalkEnd && (!deviceBytes || end <= deviceBytes);
  };
  // A box that does not fit for 2 GiB, not for the device's end.
  auto pastWalkEnd = [&](uint64_t size) {
    const uint64_t end = position + size;
    return end < position || end >= kMp4WalkEnd;
  };
  // The first box (the "ftyp" box) is stepped over whatever its type.
  uint64_t size = 0;
  if (!ReadBoxHeader(reader, 0, header) || !ReadBoxSize(header, &size)) return 0;
  if (!fits(size)) {
    if (pastWalkEnd(size)) NoteCarvingCap(kMp4WalkEndCap);
    return 0;
  }
  position = size;
  const uint64_t firstBox = size;
  const uint64_t limit = RawMaxCarvedSize();
  int steps = kMostMp4Boxes;
  for (; steps > 0; --steps) {
    if (position > limit) {
      NoteCarvingCap(kMp4SizeCap);
      break;
    }
    if (!ReadBoxHeader(reader, position, header) || !ReadBoxSize(header, &size)) break;
    if (size == 1) {
      if (!SameTypeIgnoringCase(header + 4, "mdat") && !SameTypeIgnoringCase(header + 12, "mdat")) break;
      if (!ReadLargeBoxSize(header, &size)) return 0;
    } else if (!IsOneOf(header + 4, kMp4BoxTypes) && !IsOneOf(header + 12, kMp4BoxTypes)) {
      break;
    }
    if (!fits(size)) {
      if (pastWalkEnd(size)) NoteCarvingCap(kMp4WalkEndCap);
      break;
    }
    position += size;
  }
  if (steps == 0) NoteCarvingCap(kMp4BoxCountCap);
  // A file type box with no box after it is no movie.
  if (!position || position == firstBox) return 0;
  info->SetFileSize(position);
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
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t deviceBytes = BytesToDeviceEnd(info, device, reader.GetSectorSize());
  const uint64_t limit = RawMaxCarvedSize();
  uint64_t position = 0;
  uint8_t header[16];
  while (position <= limit) {
    if (!ReadBoxHeader(reader, position, header)) break;
    const uint64_t size = ReadBE32(header);
    if (size < 8 || !IsExactlyOneOf(header + 4, kMovBoxTypes)) break;
    if (deviceBytes && position + size > deviceBytes) break;
    position += size;
  }
  if (position > limit) NoteCarvingCap(kMovSizeCap);
  info->SetFileSize(position);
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
