// The picture analysers (PNG, GIF, icons and cursors, Photoshop, Paint Shop
// Pro, Corel Photo-Paint): the input's first byte picks the sector size
// (512 or 4096), the file's start sector on a memory device and whether the
// maximum carved size is small; MatchHeader sees the input's first 4096
// bytes and types only what it claims, then every walk sizes the file
// (whether its header matched or not). No size passes the device's end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CRawFileInfo.h"
#include "CScanOptions.h"
#include "FilePictureAnalysers.h"
#include "FuzzMemoryDevice.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int ss = (data[0] & 1) ? 4096 : 512;
  const uint64_t start = (data[0] >> 1) & 3;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  GetScanOptions()->raw.maxCarvedSize = (data[0] & 8) ? 1 + ((data[0] >> 4) & 15) * 4096 : 200000000;

  static FilePNGAnalyser png;
  static FileGIFAnalyser gif;
  static FileICOAnalyser ico;
  static FilePSDAnalyser psd;
  static FilePSPAnalyser psp;
  static FileCPTAnalyser cpt;
  IRawFileAnalyser* walks[] = {&png, &gif, &psd, &psp, &cpt};
  const std::vector<uint8_t> sector = FuzzFirstSector(file, fileSize);
  for (IRawFileAnalyser* a : walks) {
    CRawFileInfo info;
    const int matched = a->MatchHeader(sector.data(), &info);
    Check(info.GetFileSize() == 0);
    Check(matched ? info.GetFileType() == a->GetTypeId() : info.GetFileType() == 0);
  }
  {
    CRawFileInfo info;
    const int matched = ico.MatchHeader(sector.data(), &info);
    const int type = info.GetFileType();
    Check(type == 0 || type == FileICOAnalyser::kTypeId || type == FileICOAnalyser::kCursorTypeId);
    Check(matched ? type != 0 && info.GetFileSize() > 0 && info.GetFileSize() <= FileICOAnalyser::kMaxSize
                  : info.GetFileSize() == 0);
  }

  MemoryDevice dev(FuzzDiskBytes(file, fileSize, ss, static_cast<size_t>(start) * ss), ss);
  const uint64_t room = (dev.GetSectorCount() - start) * static_cast<uint64_t>(ss);
  for (IRawFileAnalyser* a : walks) {
    CRawFileInfo info;
    info.SetStartSector(start);
    a->FindFileSize(&info, &dev);
    const uint64_t size = info.GetFileSize();
    Check(size <= room);
    if (a == &png) Check(size <= FilePNGAnalyser::kSizeLimit);
    if (a == &psp) Check(size == 0 || size >= FilePSPAnalyser::kMinSize);
  }
  return 0;
}
