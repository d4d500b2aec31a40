// The header-sized analysers (TrueType, metafiles, WordPerfect, Money,
// Access, bitmaps, 3D Studio): MatchHeader on the input's first 4096 bytes
// (a declined header leaves no size), then the Access page count over a
// memory device of 512- or 4096-byte sectors, never past its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scan/CRawFileInfo.h"
#include "carving/formats/documents/FileHeaderSizedAnalysers.h"
#include "tests/fuzz/FuzzMemoryDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int ss = (data[0] & 1) ? 4096 : 512;
  const uint64_t start = (data[0] >> 1) & 3;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;

  static FileTTFAnalyser ttf;
  static FileWMFAnalyser wmf;
  static FileWPDAnalyser wpd;
  static FileMNYAnalyser mny;
  static FileMDBAnalyser mdb;
  static FileEMFAnalyser emf;
  static FileBMPAnalyser bmp;
  static File3DSAnalyser mesh;
  IRawFileAnalyser* all[] = {&ttf, &wmf, &wpd, &mny, &mdb, &emf, &bmp, &mesh};
  const std::vector<uint8_t> sector = FuzzFirstSector(file, fileSize);
  for (IRawFileAnalyser* a : all) {
    CRawFileInfo info;
    const int matched = a->MatchHeader(sector.data(), &info);
    if (!matched && a != &bmp && a != &mesh && (info.GetFileSize() != 0 || info.GetFileType() != 0)) abort();
    if (matched && a != &mdb && info.GetFileSize() == 0) abort();
  }
  MemoryDevice dev(FuzzDiskBytes(file, fileSize, ss, static_cast<size_t>(start) * ss), ss);
  CRawFileInfo info;
  info.SetStartSector(start);
  mdb.FindFileSize(&info, &dev);
  if (info.GetFileSize() > (dev.GetSectorCount() - start) * static_cast<uint64_t>(ss)) abort();
  return 0;
}
