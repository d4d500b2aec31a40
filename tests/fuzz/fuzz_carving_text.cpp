// The tail-marker scan and the analysers of text documents and HTML pages:
// the input's first byte picks the sector size (512 or 4096), the file's
// start sector on a memory device and the limits; MatchHeader sees the
// input's first 4096 bytes, then each analyser sizes the file (whether it
// matched or not). No size passes the device's end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scan/CRawFileInfo.h"
#include "storage/CScanOptions.h"
#include "carving/CSectorWindowReader.h"
#include "carving/formats/text/FileHTMAnalysers.h"
#include "carving/formats/text/FileTextDocumentAnalysers.h"
#include "tests/fuzz/FuzzMemoryDevice.h"
#include "carving/TextEndMarker.h"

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
  // A small maximum carved size keeps the walks short.
  GetScanOptions()->raw.maxCarvedSize = 1 + ((data[0] >> 3) & 31) * 8192;

  MemoryDevice dev(FuzzDiskBytes(file, fileSize, ss, static_cast<size_t>(start) * ss), ss);
  const uint64_t room = (dev.GetSectorCount() - start) * static_cast<uint64_t>(ss);
  {
    CSectorWindowReader reader(&dev, start);
    const size_t m = std::min<size_t>(fileSize, 1 + (data[0] >> 5));
    const TailMarkerHit hit = ScanForTailMarker(reader, file, m, 2 + (data[0] & 2), 65536, data[0] & 7);
    Check(!hit.found || hit.position + m <= room);
  }

  static FilePDFAnalyser pdf;
  static FileEPSAnalyser eps;
  static FileSVGAnalyser svg;
  static FileRTFAnalyser rtf;
  static FileDXFAnalyser dxf;
  static FileFH11Analyser fh11;
  static FileHTMAnalyser htm;
  static FileUnicodeHTMAnalyser uhtm;
  IRawFileAnalyser* all[] = {&pdf, &eps, &svg, &rtf, &dxf, &fh11, &htm, &uhtm};
  const std::vector<uint8_t> sector = FuzzFirstSector(file, fileSize);
  for (IRawFileAnalyser* a : all) {
    CRawFileInfo info;
    const int matched = a->MatchHeader(sector.data(), &info);
    info.SetStartSector(start);
    if (!matched) info.SetFileType(a->GetTypeId());
    if (!matched || info.GetFileSize() == 0) {
      info.SetFileSize(0);
      a->FindFileSize(&info, &dev);
      Check(info.GetFileSize() <= room);
    }
  }
  // The svg root on exactly the input's bytes (a copy of the right
  // length, so that a read past it shows).
  const std::vector<uint8_t> bytes(file, file + fileSize);
  const int root = SvgRootElement(bytes.data(), bytes.size());
  Check(root < 0 || static_cast<size_t>(root) + 4 <= bytes.size());
  // The text after an "%%EOF", as the walk hands it over: zero-terminated.
  const std::string text(reinterpret_cast<const char*>(file), std::min<size_t>(fileSize, 1024));
  pdf.HasIncrementalUpdate(text.c_str());
  return 0;
}
