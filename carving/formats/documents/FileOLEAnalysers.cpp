#include "carving/formats/documents/FileOLEAnalysers.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "storage/IStorageDevice.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"

namespace {

constexpr uint64_t kUnit = 512;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr size_t kHeaderFatEntries = 109;
constexpr size_t kDifatEntries = 127;  // the 128th links the next DIFAT sector
constexpr uint64_t kFatEntries = 128;
constexpr size_t kEntryBytes = 128;
constexpr size_t kClassIdOffset = 80;

// The name of a directory entry: UTF-16 up to its terminator, at most 32
// characters.
std::u16string EntryName(const uint8_t* entry) {
  std::u16string name;
  for (size_t i = 0; i < 32; ++i) {
    const char16_t c = ReadLE16(entry + 2 * i);
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

// The bounce buffer of reads from devices of sectors larger than 512 bytes:
// one per thread, grown to the largest read asked.
std::vector<uint8_t>& BounceBuffer() {
  thread_local std::vector<uint8_t> buffer;
  return buffer;
}

}  // namespace

int ReadSectors512(uint8_t* buffer, uint64_t startSector, uint64_t index, uint64_t count, IStorageDevice* device) {
  if (!buffer || !device || count == 0) return 0;
  const int ss = device->GetSectorSize();
  if (ss < static_cast<int>(kUnit) || ss % static_cast<int>(kUnit) != 0) return 0;
  const uint64_t k = static_cast<uint64_t>(ss) / kUnit;
  uint64_t first = 0, bytes = 0;
  if (__builtin_add_overflow(startSector, index / k, &first) || __builtin_mul_overflow(count, kUnit, &bytes)) return 0;
  const uint64_t skip = (index % k) * kUnit;
  // The device sectors that hold the units.
  const uint64_t sectors = (skip + bytes + static_cast<uint64_t>(ss) - 1) / static_cast<uint64_t>(ss);
  const uint64_t total = device->GetSectorCount();
  if (total && (first >= total || sectors > total - first)) return 0;
  if (k == 1) return device->ReadSectors(buffer, first, sectors);
  std::vector<uint8_t>& bounce = BounceBuffer();
  if (sectors * static_cast<uint64_t>(ss) > bounce.max_size()) return 0;
  if (bounce.size() < sectors * static_cast<uint64_t>(ss)) bounce.resize(static_cast<size_t>(sectors * ss));
  if (!device->ReadSectors(bounce.data(), first, sectors)) return 0;
  memcpy(buffer, bounce.data() + skip, static_cast<size_t>(bytes));
  return 1;
}

bool IsClassIdEqual(const uint8_t* a, const uint8_t* b) {
  return a && b && memcmp(a, b, 16) == 0;
}

int FileOLEAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (!sector || memcmp(sector, kSignature, sizeof kSignature) != 0) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  return 1;
}

int FileOLEAnalyser::KindOfDirectory(const uint8_t* directory, uint64_t& size) {
  std::u16string e[4];
  for (size_t i = 0; i < 4; ++i) e[i] = EntryName(directory + i * kEntryBytes);
  const auto any = [&](std::initializer_list<size_t> which, std::initializer_list<const char16_t*> names) {
    for (size_t i : which)
      for (const char16_t* n : names)
        if (e[i] == n) return true;
    return false;
  };
  const std::u16string compObj = std::u16string(1, u'\x01') + u"CompObj";
  int kind = kDefaultKind;
  if (any({0, 1, 2, 3}, {u"WordDocument", u"ObjectPool"})) kind = 23;
  if (any({1, 2}, {u"Workbook", u"Book"})) kind = 71;
  if (any({1, 2, 3}, {u"PowerPoint Document"})) kind = 52;
  if (e[1].size() >= 8 && e[1].compare(0, 8, u"Pictures") == 0) kind = 52;
  if (e[1] == u"PP40") kind = 52;
  if (e[1] == u"Scene") kind = 37;
  if (e[1] == u"VisioDocument") {
    kind = 66;
    size += kVisioExtraBytes;
  }
  if (e[1] == u"PerfectOffice_MAIN" && e[2] == u"PerfectOffice_OBJECTS") {
    static const uint8_t kNoClass[16] = {};
    kind = 68;
    if (e[3] == std::u16string(1, u'\x05') + u"SummaryInformation")
      kind = 61;
    else if (IsClassIdEqual(directory + kClassIdOffset, kNoClass))
      kind = 69;
  }
  if (e[1] == u"Objects" && e[2] == u"Quill" && e[3] == u"Escher") kind = 53;
  if (e[1] == u"NativeContent_MAIN") kind = 57;
  if (e[1] == compObj && ((e[2] == u"   19" && e[3] == u"   29") || (e[2] == u"   112" && e[3] == u"   212")))
    kind = 47;
  if ((e[1] == u"PropData" && e[2] == u"Forms" && e[3] == u"Reports") ||
      (e[1] == u"VBA" && e[2] == u"VBAProject" && e[3] == u"VBA"))
    kind = 3;
  return kind;
}

int FileOLEAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  const uint64_t start = info->GetStartSector();
  uint8_t header[kUnit];
  {
    CSectorWindowReader reader(device, start);
    if (reader.Read(0, header, sizeof header) != sizeof header) return 0;
  }

  // The FAT sectors the header lists, then those of the DIFAT chain.
  uint64_t fatSectors = 0;
  uint32_t lastFat = kFreeSector;
  for (size_t i = 0; i < kHeaderFatEntries; ++i) {
    const uint32_t v = ReadLE32(header + 0x4C + 4 * i);
    if (v == kFreeSector) continue;
    lastFat = v;
    ++fatSectors;
  }
  // A file within the maximum carved size has no more DIFAT sectors than
  // this; the chain ends there, as it does where it loops or points back.
  const uint64_t most = RawMaxCarvedSize();
  const uint64_t mostDifatSectors = most / (kDifatEntries * kFatEntries * kUnit) + 1;
  uint8_t unit[kUnit];
  uint32_t d = ReadLE32(header + 0x44);
  uint64_t step = 0;
  for (; d != kEndOfChain && d != kFreeSector && step < mostDifatSectors; ++step) {
    if (!ReadSectors512(unit, start, uint64_t{d} + 1, 1, device)) return 0;
    for (size_t i = 0; i < kDifatEntries; ++i) {
      const uint32_t v = ReadLE32(unit + 4 * i);
      if (v == kFreeSector) continue;
      lastFat = v;
      ++fatSectors;
    }
    const uint32_t next = ReadLE32(unit + 4 * kDifatEntries);
    if (next <= d || next == kFreeSector) break;
    d = next;
  }
  if (step >= mostDifatSectors && d != kEndOfChain && d != kFreeSector)
    NoteCarvingCap("compound files cut at the DIFAT chain bound");
  // Without a FAT sector there is no size to tell.
  if (fatSectors == 0) return 0;

  // The used entries of the last FAT sector.
  uint64_t used = 0;
  if (!ReadSectors512(unit, start, uint64_t{lastFat} + 1, 1, device)) return 0;
  for (uint64_t i = kFatEntries; i > 0; --i)
    if (ReadLE32(unit + 4 * (i - 1)) != kFreeSector) {
      used = i;
      break;
    }
  uint64_t size = ((fatSectors - 1) * kFatEntries + used) * kUnit + kUnit;

  int kind = kDefaultKind;
  if (ReadSectors512(unit, start, uint64_t{ReadLE32(header + 0x30)} + 1, 1, device))
    kind = KindOfDirectory(unit, size);
  else if (size > kUnreadDirectoryLimit) {
    NoteCarvingCap("compound files dropped past the size kept without a directory");
    return 0;
  }
  // FAT sectors for more than the device holds tell no size.
  if (PassesDeviceEnd(device, start, size)) return 0;
  info->SetFileType(kind);
  info->SetFileSize(ClipToDeviceEnd(device, start, size));
  return 1;
}

int FileLowDocAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kKeys[2][4] = {{0xDB, 0xA5, 0x2D, 0x00}, {0x94, 0xA6, 0x2E, 0x00}};
  if (!sector || (memcmp(sector, kKeys[0], 4) != 0 && memcmp(sector, kKeys[1], 4) != 0)) return 0;
  const uint64_t bytes = uint64_t{ReadLE32(sector + 0x124)} + ReadLE16(sector + 0x128);
  const uint64_t size = (bytes + kUnit - 1) / kUnit * kUnit;
  if (size == 0) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(size);
  }
  return 1;
}

const RawFormatRow& FileLowDocAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "DOC", "Microsoft Word Document")
                                      .Key(0xdb, 0xa5, 0x2d, 0x00)
                                      .Holds(297, "\r")
                                      .Key(0x94, 0xa6, 0x2e, 0x00)
                                      .Holds(297, "\r");
  return row;
}

const RawFormatRow& FileOLEAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "OLE", "Compound file")
                                      .Type(kDefaultKind, "MOF", "MOF file")
                                      .Type(3, "ADP", "Access Project file")
                                      .Type(37, "MAX", "3d Studio Max file")
                                      .Type(47, "MPP", "Microsoft Project file")
                                      .Type(52, "PPT", "Microsoft PowerPoint Presentation file")
                                      .Type(53, "PUB", "Microsoft Publisher Document")
                                      .Type(57, "QPW", "QuattroPro 7 File")
                                      .Type(61, "SHW", "Corel Presentation File")
                                      .Type(66, "VSD", "Microsoft Visio Drawing")
                                      .Type(69, "WPG", "WordPerfect Documents and Graphics v8")
                                      .Type(71, "XLS", "Microsoft Excel XML Documents")
                                      .Key(0xd0, 0xcf, 0x11, 0xe0)
                                      .Holds(4, {0xa1, 0xb1, 0x1a, 0xe1});
  return row;
}
