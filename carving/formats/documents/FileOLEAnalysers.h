// Carving analysers of office documents: compound files (structured
// storage of 512-byte sectors: Word, Excel, PowerPoint, Visio, Publisher,
// Project, installer databases ...) and early Word documents.
#pragma once

#include <cstdint>

#include "scan/IRawFileAnalyser.h"
#include "carving/formats/RawFormat.h"

class IStorageDevice;

// D0 CF 11 E0 A1 B1 1A E1. Sized from the file allocation table: the last
// used sector of the last FAT sector the header and the DIFAT chain list,
// plus the header. The kind follows from the names of directory entries 0
// to 3 (default 41). A header that lists no FAT sector is refused.
// Sectors are taken as 512 bytes: a version 4 file (4096-byte sectors) is
// mis-sized.
class FileOLEAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 48;
  // The kind of a compound file whose entries match no known document.
  static constexpr int kDefaultKind = 41;
  // A file whose directory cannot be read is kept only up to this size.
  static constexpr uint64_t kUnreadDirectoryLimit = 0xA00000;
  static constexpr uint64_t kVisioExtraBytes = 1024;

  FileOLEAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;

  // The kind told by the four 128-byte entries of a directory sector
  // (512 bytes); `size` grows by kVisioExtraBytes for a Visio drawing.
  static int KindOfDirectory(const uint8_t* directory, uint64_t& size);
};

// DB A5 2D 00 or 94 A6 2E 00: sized from its header alone, the 32-bit
// value at 0x124 plus the 16-bit value at 0x128, rounded up to 512 bytes.
// A header whose size comes out 0 is declined.
class FileLowDocAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 23;
  FileLowDocAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// Reads `count` 512-byte units that begin `index` x 512 bytes after the
// start of device sector `startSector`, whatever the device's sector size
// (a multiple of 512). Nonzero when `buffer` holds them; 0 past the
// device's end, on a failed read or on arithmetic that would overflow.
int ReadSectors512(uint8_t* buffer, uint64_t startSector, uint64_t index, uint64_t count, IStorageDevice* device);

// Whether the two 16-byte class ids are equal.
bool IsClassIdEqual(const uint8_t* a, const uint8_t* b);
