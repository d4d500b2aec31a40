#include "carving/RawAnalyserTables.h"

#include <algorithm>

#include "include/ByteOrder.h"
#include "carving/formats/RawFormat.h"
#include "carving/formats/RawFormatList.h"

namespace {

const std::vector<RawAnalyserClassRow>& ClassRows() {
  static const std::vector<RawAnalyserClassRow> rows = [] {
    std::vector<RawAnalyserClassRow> built;
    for (const RawFormatEntry& e : RawFormats()) {
      const RawFormatRow& f = e.format();
      built.push_back({e.name, f.typeId, f.selectedBy, f.inFullList, f.alsoSelectedBy});
    }
    return built;
  }();
  return rows;
}

const std::vector<RawSignatureRow>& SignatureRows() {
  static const std::vector<RawSignatureRow> rows = [] {
    std::vector<RawSignatureRow> built;
    for (const RawFormatEntry& e : RawFormats())
      for (const RawFormatRow::KeyOf& k : e.format().keys)
        built.push_back({{k.bytes[0], k.bytes[1], k.bytes[2], k.bytes[3]}, e.cls});
    return built;
  }();
  return rows;
}

// By type id, and in list order for formats of one id.
const std::vector<RawKeylessRow>& KeylessRows() {
  static const std::vector<RawKeylessRow> rows = [] {
    std::vector<RawKeylessRow> built;
    for (const RawFormatEntry& e : RawFormats())
      if (e.format().keyless) built.push_back({e.format().selectedBy, e.cls});
    std::stable_sort(built.begin(), built.end(),
                     [](const RawKeylessRow& a, const RawKeylessRow& b) { return a.typeId < b.typeId; });
    return built;
  }();
  return rows;
}

size_t FullListLength() {
  return static_cast<size_t>(
      std::count_if(ClassRows().begin(), ClassRows().end(), [](const RawAnalyserClassRow& r) { return r.inFullList; }));
}

}  // namespace

const RawTableView<RawAnalyserClassRow> kRawAnalyserClasses{&ClassRows};
const RawTableView<RawSignatureRow> kRawSignatureRows{&SignatureRows};
const RawTableView<RawKeylessRow> kRawKeylessRows{&KeylessRows};
const size_t kRawFullListLength = FullListLength();
const size_t kRawSignatureCount = SignatureRows().size();
const size_t kRawKeylessCount = KeylessRows().size();

uint32_t RawSignatureKey(const uint8_t* bytes) {
  return ReadLE32(bytes);
}
