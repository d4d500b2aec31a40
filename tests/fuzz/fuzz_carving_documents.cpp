// The document, database and drawing analysers (compiled help, WinHelp,
// OneNote, Outlook and Outlook Express stores, SQLite, AutoCAD): the input's
// first byte picks the sector size (512 or 4096), the file's start sector on
// a memory device and whether the maximum carved size is small; MatchHeader
// sees the input's first 4096 bytes (a header-sized match has a size, a
// declined header leaves the record as it was), then the SQLite page count
// and the drawing's end search size the file (whether its header matched or
// not). No size passes the device's end; a sized database is typed SQLite
// or Final Cut Pro event.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/CRawFileInfo.h"
#include "storage/CScanOptions.h"
#include "carving/formats/documents/FileDocumentAnalysers.h"
#include "tests/fuzz/FuzzMemoryDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const FuzzCarvingInput in = ReadFuzzCarvingInput(data, size);
  GetScanOptions()->raw.maxCarvedSize = in.maxCarvedSize;

  static FileCHMAnalyser chm;
  static FileHLPAnalyser hlp;
  static FileONEAnalyser one;
  static FilePSTAnalyser pst;
  static FileDBXAnalyser dbx;
  static FileFCPEVENTAnalyser sqlite;
  static FileDWGAnalyser dwg;
  const std::vector<uint8_t> sector = FuzzFirstSector(in.file, in.fileSize);
  for (IRawFileAnalyser* a : {static_cast<IRawFileAnalyser*>(&chm), static_cast<IRawFileAnalyser*>(&hlp),
                              static_cast<IRawFileAnalyser*>(&one), static_cast<IRawFileAnalyser*>(&pst),
                              static_cast<IRawFileAnalyser*>(&dbx)}) {
    CRawFileInfo info;
    const int matched = a->MatchHeader(sector.data(), &info);
    FuzzCheck(matched ? info.GetFileType() == a->GetTypeId() && info.GetFileSize() > 0
                      : info.GetFileType() == 0 && info.GetFileSize() == 0);
  }
  IRawFileAnalyser* walks[] = {&sqlite, &dwg};
  for (IRawFileAnalyser* a : walks) {
    CRawFileInfo info;
    const int matched = a->MatchHeader(sector.data(), &info);
    FuzzCheck(info.GetFileSize() == 0);
    // The SQLite analyser types every database it matches a plain one.
    const int type = a == &sqlite ? FileFCPEVENTAnalyser::kSqliteTypeId : a->GetTypeId();
    FuzzCheck(matched ? info.GetFileType() == type : info.GetFileType() == 0);
  }

  MemoryDevice dev(FuzzDiskBytes(in.file, in.fileSize, in.sectorSize, static_cast<size_t>(in.start) * in.sectorSize),
                   in.sectorSize);
  const uint64_t room = (dev.GetSectorCount() - in.start) * static_cast<uint64_t>(in.sectorSize);
  for (IRawFileAnalyser* a : walks) {
    CRawFileInfo info;
    info.SetStartSector(in.start);
    a->FindFileSize(&info, &dev);
    FuzzCheck(info.GetFileSize() <= room);
    // A sized database is a plain one or an event store.
    if (a == &sqlite && info.GetFileSize())
      FuzzCheck(info.GetFileType() == FileFCPEVENTAnalyser::kTypeId ||
                info.GetFileType() == FileFCPEVENTAnalyser::kSqliteTypeId);
    // R11/R12 drawings are never sized.
    if (a == &dwg && in.fileSize >= 6 && memcmp(in.file, "AC1009", 6) == 0) FuzzCheck(info.GetFileSize() == 0);
  }
  return 0;
}
