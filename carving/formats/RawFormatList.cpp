#include "RawFormatList.h"

#include "CustomFileAnalyser.h"
#include "FileArchiveAnalysers.h"
#include "FileCRWAnalyser.h"
#include "FileDocumentAnalysers.h"
#include "FileFlashAnalysers.h"
#include "FileHTMAnalysers.h"
#include "FileHeaderSizedAnalysers.h"
#include "FileJPGAnalyser.h"
#include "FileMP3Analyser.h"
#include "FileMP4Analyser.h"
#include "FileMRWAnalyser.h"
#include "FileOLEAnalysers.h"
#include "FilePictureAnalysers.h"
#include "FileRIFFAnalysers.h"
#include "FileStreamAnalysers.h"
#include "FileTIFAnalyser.h"
#include "FileTextDocumentAnalysers.h"
#include "FileX3FAnalyser.h"
#include "FileZIPAnalyser.h"
#include "RawFormat.h"

namespace {

template <class T>
IRawFileAnalyser* Make() {
  return new T();
}

}  // namespace

const std::vector<RawFormatEntry>& RawFormats() {
  static const std::vector<RawFormatEntry> formats = {
#define VANTOREL_RAW_FORMAT(cls, analyser) {ERawAnalyserClass::cls, #analyser, &analyser::Format, &Make<analyser>},
#include "RawFormats.def"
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
