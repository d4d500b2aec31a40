// The carving analyser of Canon's heap-structured CRW raws (file type 18).
// A CRW has no length field: its end is found by one of three 6-byte
// records that close its heap (07 28 A8, B2 or E4 and three zeros), each
// followed by a known number of bytes, searched in the sectors that end in
// zeros. Without a record within 50 MiB the file is taken as 50 MiB long.
#pragma once

#include <cstdint>

#include "scan/IRawFileAnalyser.h"
#include "carving/formats/RawFormat.h"

class FileCRWAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 18;
  // The scan's limit, and the size of a file without an end record.
  static constexpr uint64_t kSizeWithoutEnd = 52428800;

  FileCRWAnalyser();
  // "II" or "MM", 1A 00, 00 00 "HEAP" and "CCDR", "TIFP" or "ARCH" with
  // version byte 2.
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  // 1 when the last MatchHeader recognised the heap header.
  int HeapHeaderSeen() const { return m_heapHeaderSeen; }

 private:
  int m_heapHeaderSeen = 0;
};
