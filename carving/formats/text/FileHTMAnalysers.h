// Carving analysers of HTML pages (file type 33), offered every sector
// (they have no signature key): 8-bit text and UTF-16 little-endian text
// with a byte-order mark. Both size a page by its closing tag.
#pragma once

#include <cstdint>

#include "scan/IRawFileAnalyser.h"
#include "carving/formats/RawFormat.h"

// "<html" or "<!DOCTYPE html" (any case) at the sector's start, or an XML
// declaration whose first 2048 bytes open an <html> element before any
// <svg> one (an XHTML
// page). The end is the first "</html>" (all lower or all upper case) and
// the line end after it, whatever follows; a zero byte before it (the text
// ended) ends the page there; within 1 MiB.
class FileHTMAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 33;
  static constexpr uint64_t kScanLimit = 0x100000;

  FileHTMAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// FF FE "<" at the sector's start. The text must open with "<html>" or a
// "<!" declaration and hold "<html>" within its first 500 bytes; the end is
// the closing tag and one line end, or the first zero, FFFF or FEFF code
// unit, within 1 MiB.
class FileUnicodeHTMAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 33;
  static constexpr uint64_t kScanLimit = 0x100000;

  FileUnicodeHTMAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};
