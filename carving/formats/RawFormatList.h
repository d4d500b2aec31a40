// The one list of the carving formats (RawFormats.def, in the order of the
// registry's full list): each entry names its analyser class and reaches
// its facts (RawFormat.h) and a maker. The carver knows the formats through
// this header only.
#pragma once

#include <vector>

#include "carving/RawAnalyserTables.h"

class IRawFileAnalyser;
class RawFormatRow;
struct RawTypeRow;

struct RawFormatEntry {
  ERawAnalyserClass cls;
  const char* name;  // the analyser class's name
  const RawFormatRow& (*format)();
  // A new analyser (the registry makes the script analyser with the
  // scripts it loaded once instead).
  IRawFileAnalyser* (*make)();
};

// Every format, in ERawAnalyserClass order.
const std::vector<RawFormatEntry>& RawFormats();
inline const RawFormatEntry& RawFormatOf(ERawAnalyserClass c) {
  return RawFormats()[static_cast<size_t>(c)];
}
// The format whose analyser sets `typeId` (the first in the list), or null.
const RawFormatRow* RawFormatOfType(int typeId);
// The built-in type rows no format owns: 0 ("Raw", no known type) and ids
// kept for stored settings though no analyser writes them.
const std::vector<RawTypeRow>& RawTypeRowsOfNoFormat();
