// The archive analysers (TAR, LZH, gzip, RAR, cabinets, StuffIt): the
// input's first byte picks the sector size (512 or 4096), the file's start
// sector on a memory device and the maximum carved size; MatchHeader sees
// the input's first 4096 bytes, then each analyser sizes the file whether
// it matched or not. No size passes the device's end, no size proven is
// marked damaged, the StuffIt analyser keeps its type id, and the block
// and field helpers read only the bytes they are given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "storage/CScanOptions.h"
#include "carving/formats/archives/FileArchiveAnalysers.h"
#include "tests/fuzz/FuzzMemoryDevice.h"
#include "libs/runlog/RunLog.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = RunLogSetFile("/dev/null");
  (void)quiet;
  if (size < 2) return 0;
  const int ss = (data[0] & 1) ? 4096 : 512;
  const uint64_t start = (data[0] >> 1) & 3;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  // A small maximum carved size keeps the walks short and reaches their
  // bounds.
  GetScanOptions()->raw.maxCarvedSize = 1 + ((data[0] >> 3) & 31) * 4096;

  MemoryDevice dev(FuzzDiskBytes(file, fileSize, ss, static_cast<size_t>(start) * ss), ss);
  const uint64_t room = (dev.GetSectorCount() - start) * static_cast<uint64_t>(ss);

  static FileTARAnalyser tar;
  static FileLZHAnalyser lzh;
  static FileGZAnalyser gz;
  static FileRARAnalyser rar;
  static FileCABAnalyser cab;
  static FileSITAnalyser sit;
  IRawFileAnalyser* all[] = {&tar, &lzh, &gz, &rar, &cab, &sit};
  const std::vector<uint8_t> sector = FuzzFirstSector(file, fileSize);
  for (IRawFileAnalyser* a : all) {
    CRawFileInfo info;
    const int matched = a->MatchHeader(sector.data(), &info);
    if (matched && a != &cab) Check(info.GetFileSize() == 0 && info.GetFileType() != 0);
    info.SetStartSector(start);
    if (!matched || info.GetFileSize() == 0) {
      info.SetFileSize(0);
      a->FindFileSize(&info, &dev);
      Check(info.GetFileSize() <= room);
      // A size its structure proves is a whole file's.
      Check(!info.IsSizeProven() || (info.GetRecoveryMarks() & kRecoveryMarkDamaged) == 0);
    }
  }
  Check(sit.GetTypeId() == FileSITAnalyser::kTypeId);

  // The helpers on exactly the input's bytes (a copy of the right length,
  // so that a read past it shows).
  const std::vector<uint8_t> bytes(file, file + fileSize);
  uint64_t blockSize = 0;
  if (GetRarBlockSize(bytes.data(), bytes.size(), blockSize)) Check(blockSize >= 7);
  IsRarBlockHeader(bytes.data(), bytes.size());
  if (bytes.size() >= 12) ParseTarOctal(bytes.data(), 12);
  if (bytes.size() >= 512) HasTarChecksum(bytes.data());
  if (bytes.size() >= 10) IsGzipHeader(bytes.data());
  if (bytes.size() >= 4) ReadStuffItNumber(bytes.data(), 3 + (data[0] & 1), data[0] & 2);
  return 0;
}
