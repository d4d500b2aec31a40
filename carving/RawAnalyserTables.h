// The registry's tables, as views of the one list of formats
// (formats/RawFormats.def, each format's rows beside its analyser): the
// analyser classes (in the order of the full list), the signature keys and
// the analysers for formats without a fixed first word. The registry
// (CRawAnalyserRegistry) builds its lists and map from these; a class whose
// analyser does not exist is skipped wherever the tables name it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Every analyser class of the list: those of the full list in its order,
// and those found through their signatures only.
enum class ERawAnalyserClass : int {
#define VANTOREL_RAW_FORMAT(cls, analyser) cls,
#include "carving/formats/RawFormats.def"
#undef VANTOREL_RAW_FORMAT
};

constexpr size_t kRawAnalyserClassCount = 0
#define VANTOREL_RAW_FORMAT(cls, analyser) +1
#include "carving/formats/RawFormats.def"
#undef VANTOREL_RAW_FORMAT
    ;

struct RawAnalyserClassRow {
  const char* name;  // the class's name
  int typeId;        // the id its constructor sets (-1: none)
  // The file-type id a selection names to choose the class: its type id,
  // the APE type for the APE analyser, -1 (never) for the script analyser.
  int selectedBy;
  bool inFullList;
  // A second id that chooses it too (the SQLite analyser types plain
  // databases and Final Cut Pro events); 0 for none.
  int alsoSelectedBy = 0;
};

// A sector whose first four bytes are `bytes` is offered to `analyser`.
struct RawSignatureRow {
  uint8_t bytes[4];
  ERawAnalyserClass analyser;
};

// Selecting `typeId` adds `analyser` to the analysers offered every sector.
struct RawKeylessRow {
  int typeId;
  ERawAnalyserClass analyser;
};

// A table built from the format rows on first use.
template <class Row>
struct RawTableView {
  const std::vector<Row>& (*rows)();
  typename std::vector<Row>::const_iterator begin() const { return rows().begin(); }
  typename std::vector<Row>::const_iterator end() const { return rows().end(); }
  size_t size() const { return rows().size(); }
  const Row& operator[](size_t i) const { return rows()[i]; }
};

extern const RawTableView<RawAnalyserClassRow> kRawAnalyserClasses;
extern const RawTableView<RawSignatureRow> kRawSignatureRows;
extern const RawTableView<RawKeylessRow> kRawKeylessRows;
// The lengths of the full list, the signature table and the key-less table.
extern const size_t kRawFullListLength;
extern const size_t kRawSignatureCount;
extern const size_t kRawKeylessCount;

inline const RawAnalyserClassRow& RawAnalyserClass(ERawAnalyserClass c) {
  return kRawAnalyserClasses[static_cast<size_t>(c)];
}
// The signature key: a sector's first four bytes as a little-endian number.
uint32_t RawSignatureKey(const uint8_t* bytes);
