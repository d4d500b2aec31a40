// The analysers of audio and video streams (MPEG, RealMedia, ASF, Matroska,
// Monkey's Audio, Sun audio, MIDI, Ogg) and of the Flash formats (SWF,
// FLV). The first byte picks the analyser, the sector size, the start
// sector and the maximum carved size; MatchHeader sees the rest's first
// 4096 bytes (a read past them is caught), FindFileSize the rest on a
// memory device. Every walk ends, and no size passes the device's end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scan/CRawFileInfo.h"
#include "storage/CScanOptions.h"
#include "carving/formats/media/FileFlashAnalysers.h"
#include "carving/formats/media/FileStreamAnalysers.h"
#include "tests/fuzz/FuzzMemoryDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int ss = (data[0] & 1) ? 4096 : 512;
  const uint64_t start = (data[0] >> 1) & 1;
  static const uint64_t kMostCarved[] = {200000000, 4096, 70000, 1000};
  GetScanOptions()->raw.maxCarvedSize = kMostCarved[(data[0] >> 2) & 3];
  const uint8_t* file = data + 2;
  const size_t fileSize = size - 2;

  static FileMPGAnalyser mpg;
  static FileRM_RMVBAnalyser rm;
  static FileASFAnalyser asf;
  static FileMKVAnalyser mkv;
  static CFileAPEAnalyser ape;
  static FileAUAnalyser au;
  static FileMIDAnalyser mid;
  static CFileOggAnalyser ogg;
  static FileSWFAnalyser swf;
  static FileFLVAnalyser flv;
  IRawFileAnalyser* analysers[] = {&mpg, &rm, &asf, &mkv, &ape, &au, &mid, &ogg, &swf, &flv};
  IRawFileAnalyser* analyser = analysers[data[1] % 10];

  const std::vector<uint8_t> sector = FuzzFirstSector(file, fileSize);
  CRawFileInfo info;
  const int matched = analyser->MatchHeader(sector.data(), &info);
  if (matched && info.GetFileType() == 0) abort();

  MemoryDevice dev(FuzzDiskBytes(file, fileSize, ss, static_cast<size_t>(start) * ss), ss);
  info.SetStartSector(start);
  info.SetFileSize(0);
  analyser->FindFileSize(&info, &dev);
  const uint64_t deviceBytes = dev.GetSectorCount() * static_cast<uint64_t>(ss);
  // The header-sized analysers leave the size where MatchHeader put it.
  if (analyser != &au && analyser != &swf && info.GetFileSize() > deviceBytes - start * ss) abort();
  return 0;
}
