// The carving analyser of ZIP archives, which also tells the ZIP-based
// documents apart: Office Open XML word processing, spreadsheet and
// presentation files (DOCX, XLSX, PPTX) and CorelDRAW drawings. The size is
// found by stepping from record to record (local file headers with their
// data, central directory headers, the end record) up to the end record;
// a record of another kind ends the walk early (a data descriptor, a
// Zip64 record, a method above 10). The first entry's name becomes the
// carved file's name prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "IRawFileAnalyser.h"

class FileZIPAnalyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 72;
  static constexpr int kDocxTypeId = 73;
  static constexpr int kXlsxTypeId = 74;
  static constexpr int kPptxTypeId = 75;
  static constexpr int kCdrTypeId = 13;
  // A local file header is taken with a method up to this and a name up
  // to this long.
  static constexpr unsigned kHighestMethod = 10;
  static constexpr size_t kLongestName = 1040;
  // The bytes of a record looked at: a central directory header's fixed
  // part and as much of its name as of a local header's.
  static constexpr size_t kRecordBytes = 46 + kLongestName;
  // The longest name prefix kept (bytes, cut at a character boundary).
  static constexpr size_t kPrefixBytes = 64;

  FileZIPAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  std::string GetNamePrefix() override { return m_namePrefix; }

  // `record` holds `available` bytes. A central directory header or an
  // end record by its signature; a local file header with a method up to
  // kHighestMethod and a name up to kLongestName bytes; each with its
  // fixed part whole.
  static bool IsZipRecord(const uint8_t* record, size_t available);
  // The record's total size and its entry's name (up to kLongestName
  // bytes, up to a zero byte); with `office`, the sub-type a part's name
  // tells goes to `type` (unchanged when none does). FALSE for an unknown
  // signature.
  static bool ReadZipRecord(const uint8_t* record, size_t available, uint64_t& size, bool office, int& type,
                            std::string& name);
  // Sets the Office and CorelDRAW flags from the first record.
  void DetectOfficeContainer(const uint8_t* record, size_t available);
  bool IsOfficeContainer() const { return m_office; }
  bool IsCorelDrawContainer() const { return m_corelDraw; }

 private:
  bool m_office = false;
  bool m_corelDraw = false;
  std::string m_namePrefix;
};
