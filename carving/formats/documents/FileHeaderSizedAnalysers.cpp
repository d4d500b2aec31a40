#include "carving/formats/documents/FileHeaderSizedAnalysers.h"

#include <algorithm>
#include <cstring>

#include "carving/AnalyserHelpers.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"

int FileTTFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const char kKnownTags[][5] = {"DSIG", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name",
                                       "post", "OS/2", "cvt ", "EBDT", "EBLC", "EBSC", "fpgm", "gasp", "hdmx",
                                       "kern", "LTSH", "prep", "PCLT", "VDMX", "vhea", "vmtx"};
  static const uint8_t kKey[4] = {0x00, 0x01, 0x00, 0x00};
  if (!sector || memcmp(sector, kKey, 4) != 0) return 0;
  const unsigned n = ReadBE16(sector + 4);
  if (n == 0 || n > 31) return 0;
  uint64_t size = 12 + 16ull * n;
  unsigned known = 0;
  for (unsigned i = 0; i < n; ++i) {
    const uint8_t* entry = sector + 12 + 16 * i;
    size += (static_cast<uint64_t>(ReadBE32(entry + 12)) + 3) / 4 * 4;
    known += std::any_of(std::begin(kKnownTags), std::end(kKnownTags),
                         [entry](const char* tag) { return memcmp(entry, tag, 4) == 0; });
  }
  if (2 * known < n) return 0;
  return Sized(info, kTypeId, size);
}

int FileWMFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kStandard[4] = {0x01, 0x00, 0x09, 0x00};
  static const uint8_t kPlaceable[6] = {0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00};
  if (!sector) return 0;
  if (memcmp(sector, kStandard, 4) == 0)
    return ReadLE16(sector + 16) == 0 ? Sized(info, kTypeId, 2ull * ReadLE32(sector + 6)) : 0;
  if (memcmp(sector, kPlaceable, 6) != 0) return 0;
  uint16_t checksum = 0;
  for (int i = 0; i < 10; ++i) checksum ^= ReadLE16(sector + 2 * i);
  if (checksum != ReadLE16(sector + 20) || ReadLE16(sector + 4) != 0 || ReadLE32(sector + 16) != 0 ||
      ReadLE32(sector + 22) != 0x00090001 || ReadLE16(sector + 38) != 0)
    return 0;
  return Sized(info, kTypeId, 2ull * ReadLE32(sector + 28) + 22);
}

int FileWPDAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  struct Row {
    uint32_t at8, at14;
    int type;
  };
  static const Row kRows[] = {{0x01020A01, 0x00050200, 68}, {0x00021601, 0x00030000, 69}, {0x00010F0F, 0x00030000, 61}};
  static const uint8_t kKey[4] = {0xFF, 'W', 'P', 'C'};
  if (!sector || memcmp(sector, kKey, 4) != 0) return 0;
  for (const Row& row : kRows)
    if (ReadLE32(sector + 8) == row.at8 && ReadLE32(sector + 14) == row.at14)
      return Sized(info, row.type, ReadLE32(sector + 20));
  return 0;
}

int FileMNYAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector + 4, "MSISAM Database", 15) != 0) return 0;
  return Sized(info, kTypeId, kFixedSize);
}

int FileMDBAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kJet[20] = {0,   1,   0,   0,   'S', 't', 'a', 'n', 'd', 'a',
                                   'r', 'd', ' ', 'J', 'e', 't', ' ', 'D', 'B', 0};
  static const uint8_t kAce[20] = {0,   1,   0,   0,   'S', 't', 'a', 'n', 'd', 'a',
                                   'r', 'd', ' ', 'A', 'C', 'E', ' ', 'D', 'B', 0};
  if (!sector) return 0;
  const int type = memcmp(sector, kJet, 20) == 0 ? kTypeId : memcmp(sector, kAce, 20) == 0 ? kAccdbTypeId : 0;
  if (!type) return 0;
  if (info) {
    info->SetFileType(type);
    info->SetFileSize(0);
  }
  return 1;
}

int FileMDBAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t most = RawMaxCarvedSize();
  uint64_t p = kPageBytes;
  while (p <= kPageLimit && p <= most) {
    size_t available = 0;
    const uint8_t* page = reader.GetData(p, available);
    if (!page || page[0] == 0) break;
    p += kPageBytes;
  }
  if (p > kPageLimit || p > most) NoteCarvingCap("Access files cut at their page limit");
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), p));
  return 1;
}

int FileEMFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || ReadLE32(sector + 40) != 0x464D4520 || ReadLE16(sector + 58) != 0) return 0;
  return Sized(info, kTypeId, ReadLE32(sector + 48));
}

int FileBMPAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || ReadLE16(sector) != 0x4D42 || ReadLE16(sector + 6) != 0 || ReadLE16(sector + 8) != 0) return 0;
  if (info) {  // typed at once, sized below
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  // The info headers of Windows 3 (40 bytes), of its later versions (52,
  // 56, 108 and 124) and of OS/2 2 (64); the pixels behind the header, and
  // the file no smaller than they begin.
  const uint32_t dib = ReadLE32(sector + 14);
  const uint32_t size = ReadLE32(sector + 2), pixels = ReadLE32(sector + 10);
  const bool known = dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
  return known && pixels >= 14 + dib && size > pixels ? Sized(info, kTypeId, size) : 0;
}

int File3DSAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || ReadLE16(sector) != 0x4D4D || ReadLE16(sector + 16) != 0x3D3D) return 0;
  if (info) {  // typed at once, sized below
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  const uint32_t size = ReadLE32(sector + 2);
  return size >= ReadLE32(sector + 18) ? Sized(info, kTypeId, size) : 0;
}

const RawFormatRow& File3DSAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "3DS", "3DS file").Keyless().Holds(0, {0x4d, 0x4d, 0x00, 0x1d}).Holds(16, "==");
  return row;
}

const RawFormatRow& FileBMPAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "BMP", "Bitmap file")
                                      .Keyless()
                                      .Holds(0, {0x42, 0x4d, 0x00, 0x38})
                                      .Holds(10, "z")
                                      .Holds(14, "l");
  return row;
}

const RawFormatRow& FileEMFAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "EMF", "Enhanced Metafile").Keyless().Holds(40, " EMF").Holds(49, {0x1a});
  return row;
}

const RawFormatRow& FileMDBAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "MDB", "Access Database file")
                                      .Type(kAccdbTypeId, "ACCDB", "Microsoft ACCDB file")
                                      .Keyless()
                                      .Holds(1, {0x01, 0x00, 0x00, 0x53, 0x74, 0x61, 0x6e, 0x64, 0x61, 0x72, 0x64, 0x20,
                                                 0x41, 0x43, 0x45, 0x20, 0x44, 0x42});
  return row;
}

const RawFormatRow& FileMNYAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "MNY", "Microsoft Money file").Keyless().Holds(4, "MSISAM Database");
  return row;
}

const RawFormatRow& FileTTFAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "TTF", "True Type Font file")
                                      .Key(0x00, 0x01, 0x00, 0x00)
                                      .Holds(5, {0x14})
                                      .Holds(172, "glyf")
                                      .Holds(188, "head")
                                      .Holds(204, "hhea")
                                      .Holds(220, "hmtx")
                                      .Holds(236, "kern")
                                      .Holds(252, "loca")
                                      .Holds(268, "maxp")
                                      .Holds(284, "name")
                                      .Holds(300, "post")
                                      .Holds(316, "prep");
  return row;
}

const RawFormatRow& FileWMFAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "WMF", "WMF Multimedia file")
                                      .Key(0x01, 0x00, 0x09, 0x00)
                                      .Holds(7, " ")
                                      .Key(0xd7, 0xcd, 0xc6, 0x9a)
                                      .Holds(10, {0xdb, 0x05, 0xe7, 0x03, 0xb0, 0x04})
                                      .Holds(20, {0x9d, 0x55, 0x01, 0x00, 0x09});
  return row;
}

const RawFormatRow& FileWPDAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "WPD", "WordPerfect file")
                                      .Key(0xff, 0x57, 0x50, 0x43)
                                      .Holds(8, {0x0f, 0x0f, 0x01})
                                      .Holds(16, {0x03})
                                      .Holds(21, "*");
  return row;
}
