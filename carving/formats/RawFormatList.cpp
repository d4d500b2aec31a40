#include "carving/formats/RawFormatList.h"

#include "carving/CustomFileAnalyser.h"
#include "carving/formats/archives/FileArchiveAnalysers.h"
#include "carving/formats/pictures/FileCRWAnalyser.h"
#include "carving/formats/documents/FileDocumentAnalysers.h"
#include "carving/formats/media/FileFlashAnalysers.h"
#include "carving/formats/text/FileHTMAnalysers.h"
#include "carving/formats/documents/FileHeaderSizedAnalysers.h"
#include "carving/formats/pictures/FileJPGAnalyser.h"
#include "carving/formats/media/FileMP3Analyser.h"
#include "carving/formats/media/FileMP4Analyser.h"
#include "carving/formats/pictures/FileMRWAnalyser.h"
#include "carving/formats/documents/FileOLEAnalysers.h"
#include "carving/formats/pictures/FilePictureAnalysers.h"
#include "carving/formats/media/FileRIFFAnalysers.h"
#include "carving/formats/media/FileStreamAnalysers.h"
#include "carving/formats/pictures/FileTIFAnalyser.h"
#include "carving/formats/text/FileTextDocumentAnalysers.h"
#include "carving/formats/pictures/FileX3FAnalyser.h"
#include "carving/formats/archives/FileZIPAnalyser.h"
#include "carving/formats/RawFormat.h"

namespace {

template <class T>
IRawFileAnalyser* Make() {
  return new T();
}

}  // namespace

const std::vector<RawFormatEntry>& RawFormats() {
  static const std::vector<RawFormatEntry> formats = {
#define VANTOREL_RAW_FORMAT(cls, analyser) {ERawAnalyserClass::cls, #analyser, &analyser::Format, &Make<analyser>},
#include "carving/formats/RawFormats.def"
#undef VANTOREL_RAW_FORMAT
  };
  return formats;
}

const RawFormatRow* RawFormatOfType(int typeId) {
  if (typeId < 0) return nullptr;
  for (const RawFormatEntry& e : RawFormats())
    if (e.format().typeId == typeId) return &e.format();
  return nullptr;
}

const std::vector<RawTypeRow>& RawTypeRowsOfNoFormat() {
  static const std::vector<RawTypeRow> rows = {
      {0, "Raw", "Raw"},
      {22, "DLL", "DLL file"},
      {28, "EXE", "EXE file"},
      {79, "AAC", "AAC file"},
  };
  return rows;
}
