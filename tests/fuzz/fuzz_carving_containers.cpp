// The compound-file, early Word, RIFF, AIFF and ZIP analysers: the first
// byte picks the analyser, the sector size, the start sector and the
// maximum carved size; MatchHeader sees the rest's first 4096 bytes,
// FindFileSize the rest on a memory device. The size never passes the
// device's end; the ZIP name prefix stays within its bound. ReadSectors512
// answers the bytes of the input at any 512-byte index, whatever the
// device's sector size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scan/CRawFileInfo.h"
#include "storage/CScanOptions.h"
#include "carving/formats/documents/FileOLEAnalysers.h"
#include "carving/formats/media/FileRIFFAnalysers.h"
#include "carving/formats/archives/FileZIPAnalyser.h"
#include "tests/fuzz/FuzzMemoryDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int ss = (data[0] & 1) ? 4096 : 512;
  const uint64_t start = (data[0] >> 1) & 1;
  const unsigned which = ((data[0] >> 2) & 7) % 5;
  GetScanOptions()->raw.maxCarvedSize = (data[0] & 0x20) ? 200000000 : 1 + data[1] * 4096ull;
  const uint8_t* file = data + 2;
  const size_t fileSize = size - 2;

  static FileOLEAnalyser ole;
  static FileLowDocAnalyser lowDoc;
  static FileRIFFAnalyser riff;
  static CFileAIFAnalyzer aif;
  static FileZIPAnalyser zip;
  IRawFileAnalyser* analysers[] = {&ole, &lowDoc, &riff, &aif, &zip};
  IRawFileAnalyser* analyser = analysers[which];

  const std::vector<uint8_t> sector = FuzzFirstSector(file, fileSize);
  CRawFileInfo info;
  const int matched = analyser->MatchHeader(sector.data(), &info);
  if (matched && info.GetFileType() == 0) abort();

  MemoryDevice dev(FuzzDiskBytes(file, fileSize, ss, static_cast<size_t>(start) * ss), ss);
  info.SetStartSector(start);
  info.SetFileSize(0);
  analyser->FindFileSize(&info, &dev);
  const uint64_t room = (dev.GetSectorCount() - start) * static_cast<uint64_t>(ss);
  if (info.GetFileSize() > room) abort();
  if (analyser == &zip && (zip.GetNamePrefix() != info.GetNamePrefix() ||
                           zip.GetNamePrefix().size() > FileZIPAnalyser::kPrefixBytes))
    abort();

  // One 512-byte unit at an index the input's second byte picks.
  uint8_t unit[512];
  const uint64_t index = data[1] % 24;
  if (ReadSectors512(unit, start, index, 1, &dev)) {
    const uint64_t at = start * ss + index * 512;
    if (at + 512 > dev.GetSectorCount() * static_cast<uint64_t>(ss)) abort();
    const std::vector<uint8_t> disk = FuzzDiskBytes(file, fileSize, ss, static_cast<size_t>(start) * ss);
    if (memcmp(unit, disk.data() + at, 512) != 0) abort();
  }
  return 0;
}
