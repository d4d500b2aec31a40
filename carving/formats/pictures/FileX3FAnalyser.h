// The carving analyser of Sigma's X3F raws (file type 108): a file that
// starts "FOVb" and ends shortly after its directory section, whose
// signature "SECd" the analyser looks for in the zero-padded last sector.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/IRawFileAnalyser.h"
#include "carving/formats/RawFormat.h"

class FileX3FAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 108;
  // The file ends this many bytes after its directory's signature.
  static constexpr uint64_t kBytesFromDirectory = 76;

  FileX3FAnalyser();
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  // Searches "SECd" in the sectors whose last four bytes are zero (with the
  // sector before them, for a signature across their boundary) or are the
  // signature itself, up to half the largest carved size; without it the
  // size is where the search stopped.
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;

 private:
  std::vector<uint8_t> m_pair;  // two sectors copied out for a search across their boundary
};
