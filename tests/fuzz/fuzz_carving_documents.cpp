// The document, database and drawing analysers (compiled help, WinHelp,
// OneNote, Outlook and Outlook Express stores, SQLite, AutoCAD): the input's
// first byte picks the sector size (512 or 4096), the file's start sector on
// a memory device and whether the maximum carved size is small; MatchHeader
// sees the input's first 4096 bytes (a header-sized match has a size, a
// declined header leaves the record as it was), then the SQLite page count
// and the drawing's end search size the file (whether its header matched or
// not). No size passes the device's end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CRawFileInfo.h"
#include "CScanOptions.h"
#include "FileDocumentAnalysers.h"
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

  static FileCHMAnalyser chm;
  static FileHLPAnalyser hlp;
  static FileONEAnalyser one;
  static FilePSTAnalyser pst;
  static FileDBXAnalyser dbx;
  static FileFCPEVENTAnalyser sqlite;
  static FileDWGAnalyser dwg;
  const std::vector<uint8_t> sector = FuzzFirstSector(file, fileSize);
  for (IRawFileAnalyser* a : {static_cast<IRawFileAnalyser*>(&chm), static_cast<IRawFileAnalyser*>(&hlp),
                              static_cast<IRawFileAnalyser*>(&one), static_cast<IRawFileAnalyser*>(&pst),
                              static_cast<IRawFileAnalyser*>(&dbx)}) {
    CRawFileInfo info;
    const int matched = a->MatchHeader(sector.data(), &info);
    Check(matched ? info.GetFileType() == a->GetTypeId() && info.GetFileSize() > 0
                  : info.GetFileType() == 0 && info.GetFileSize() == 0);
  }
  IRawFileAnalyser* walks[] = {&sqlite, &dwg};
  for (IRawFileAnalyser* a : walks) {
    CRawFileInfo info;
    const int matched = a->MatchHeader(sector.data(), &info);
    Check(info.GetFileSize() == 0);
    Check(matched ? info.GetFileType() == a->GetTypeId() : info.GetFileType() == 0);
  }

  MemoryDevice dev(FuzzDiskBytes(file, fileSize, ss, static_cast<size_t>(start) * ss), ss);
  const uint64_t room = (dev.GetSectorCount() - start) * static_cast<uint64_t>(ss);
  for (IRawFileAnalyser* a : walks) {
    CRawFileInfo info;
    info.SetStartSector(start);
    a->FindFileSize(&info, &dev);
    Check(info.GetFileSize() <= room);
    // R11/R12 drawings are never sized.
    if (a == &dwg && fileSize >= 6 && memcmp(file, "AC1009", 6) == 0) Check(info.GetFileSize() == 0);
  }
  return 0;
}
