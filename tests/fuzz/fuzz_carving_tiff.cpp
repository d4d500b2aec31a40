// The TIFF and camera-raw analysers (TIFF with its six first words, X3F,
// MRW, CRW): MatchHeader on the input's first 4096 bytes, then FindFileSize
// of a file that starts some sectors into a memory device of 512- or
// 4096-byte sectors; the size never passes the device's end and the
// reported texts and types stay within their rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scan/CRawFileInfo.h"
#include "carving/formats/pictures/FileCRWAnalyser.h"
#include "carving/formats/pictures/FileMRWAnalyser.h"
#include "carving/formats/pictures/FileTIFAnalyser.h"
#include "carving/formats/pictures/FileX3FAnalyser.h"
#include "tests/fuzz/FuzzMemoryDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int ss = (data[0] & 1) ? 4096 : 512;
  const uint64_t start = (data[0] >> 1) & 3;
  const int which = (data[0] >> 3) & 3;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;

  static FileTIFAnalyser tiff;
  static FileX3FAnalyser x3f;
  static FileMRWAnalyser mrw;
  static FileCRWAnalyser crw;
  IRawFileAnalyser* const analysers[4] = {&tiff, &x3f, &mrw, &crw};
  IRawFileAnalyser* analyser = analysers[which];

  std::vector<uint8_t> sector(4096, 0);
  memcpy(sector.data(), file, std::min<size_t>(fileSize, sector.size()));
  CRawFileInfo info;
  // Every analyser is offered the sector, also one its key did not pick.
  for (IRawFileAnalyser* a : analysers) {
    CRawFileInfo scratch;
    a->MatchHeader(sector.data(), &scratch);
  }

  MemoryDevice dev(FuzzDiskBytes(file, fileSize, ss, static_cast<size_t>(start) * ss), ss);
  info.SetStartSector(start);
  analyser->FindFileSize(&info, &dev);
  const uint64_t deviceBytes = dev.GetSectorCount() * static_cast<uint64_t>(ss);
  if (info.GetFileSize() > deviceBytes - start * ss) abort();
  if (analyser == &tiff) {
    int rawType = 0;
    std::string rawName;
    tiff.GetRawFileType(&rawType, rawName);
    if (rawType != -1 && (rawType != FileTIFAnalyser::kCameraRawType || rawName.empty())) abort();
    if (tiff.GetSubDirectoriesWalked() > FileTIFAnalyser::kMaxSubDirectories) abort();
  }
  return 0;
}
