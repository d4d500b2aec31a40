// The picture analysers (PNG, GIF, icons and cursors, Photoshop, Paint Shop
// Pro, Corel Photo-Paint): the input's first byte picks the sector size
// (512 or 4096), the file's start sector on a memory device and whether the
// maximum carved size is small; MatchHeader sees the input's first 4096
// bytes and types only what it claims, then every walk sizes the file
// (whether its header matched or not). No size passes the device's end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/CRawFileInfo.h"
#include "storage/CScanOptions.h"
#include "carving/formats/pictures/FilePictureAnalysers.h"
#include "tests/fuzz/FuzzMemoryDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const FuzzCarvingInput in = ReadFuzzCarvingInput(data, size);
  GetScanOptions()->raw.maxCarvedSize = in.maxCarvedSize;

  static FilePNGAnalyser png;
  static FileGIFAnalyser gif;
  static FileICOAnalyser ico;
  static FilePSDAnalyser psd;
  static FilePSPAnalyser psp;
  static FileCPTAnalyser cpt;
  IRawFileAnalyser* walks[] = {&png, &gif, &psd, &psp, &cpt};
  const std::vector<uint8_t> sector = FuzzFirstSector(in.file, in.fileSize);
  for (IRawFileAnalyser* a : walks) {
    CRawFileInfo info;
    const int matched = a->MatchHeader(sector.data(), &info);
    FuzzCheck(info.GetFileSize() == 0);
    FuzzCheck(matched ? info.GetFileType() == a->GetTypeId() : info.GetFileType() == 0);
  }
  {
    CRawFileInfo info;
    const int matched = ico.MatchHeader(sector.data(), &info);
    const int type = info.GetFileType();
    FuzzCheck(type == 0 || type == FileICOAnalyser::kTypeId || type == FileICOAnalyser::kCursorTypeId);
    FuzzCheck(matched ? type != 0 && info.GetFileSize() <= FileICOAnalyser::kMaxSize : info.GetFileSize() == 0);
  }

  MemoryDevice dev(FuzzDiskBytes(in.file, in.fileSize, in.sectorSize, static_cast<size_t>(in.start) * in.sectorSize),
                   in.sectorSize);
  const uint64_t room = (dev.GetSectorCount() - in.start) * static_cast<uint64_t>(in.sectorSize);
  for (IRawFileAnalyser* a : walks) {
    CRawFileInfo info;
    info.SetStartSector(in.start);
    a->FindFileSize(&info, &dev);
    const uint64_t size = info.GetFileSize();
    FuzzCheck(size <= room);
    if (a == &png) FuzzCheck(size <= in.maxCarvedSize);
    if (a == &psp) FuzzCheck(size == 0 || size >= FilePSPAnalyser::kMinSize);
  }
  {
    // An icon's images are checked where they lie; none of it passes its
    // size limit.
    CRawFileInfo info;
    info.SetStartSector(in.start);
    ico.FindFileSize(&info, &dev);
    FuzzCheck(info.GetFileSize() <= room && info.GetFileSize() <= FileICOAnalyser::kMaxSize);
  }
  return 0;
}
