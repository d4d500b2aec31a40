#include "FileZIPAnalyser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ByteOrder.h"
#include "CRAWFileProperties.h"
#include "CRawFileInfo.h"
#include "CScanOptions.h"
#include "CarvingCaps.h"
#include "CSectorWindowReader.h"

namespace {

constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralHeader = 0x02014B50;
constexpr uint32_t kEndRecord = 0x06054B50;
constexpr size_t kLocalFixed = 30;
constexpr size_t kCentralFixed = 46;
constexpr size_t kEndFixed = 22;

uint32_t Signature(const uint8_t* record, size_t available) {
  return record && available >= 4 ? ReadLE32(record) : 0;
}

// The entry name of `nameBytes` bytes at `at` of the record: as much of it
// as the record holds (at most kLongestName bytes), up to a zero byte.
std::string NameAt(const uint8_t* record, size_t available, size_t at, size_t nameBytes) {
  if (at >= available) return std::string();
  const size_t n = std::min({nameBytes, available - at, FileZIPAnalyser::kLongestName});
  const uint8_t* p = record + at;
  const void* zero = memchr(p, 0, n);
  return std::string(reinterpret_cast<const char*>(p), zero ? static_cast<const uint8_t*>(zero) - p : n);
}

// The sub-type an Office package part's name tells, 0 for none.
int OfficeTypeOfPart(const std::string& name) {
  if (name == "word/_rels/document.xml.rels") return FileZIPAnalyser::kDocxTypeId;
  if (name == "xl/_rels/workbook.xml.rels") return FileZIPAnalyser::kXlsxTypeId;
  if (name == "ppt/_rels/presentation.xml.rels") return FileZIPAnalyser::kPptxTypeId;
  if (name.size() >= 5 && name.compare(0, 4, "word") == 0) return FileZIPAnalyser::kDocxTypeId;
  return 0;
}

// The record at `position`: a pointer into the reader's window when its
// first kRecordBytes lie there, else a copy in `copy`; `available` tells
// how many of its bytes hold data.
const uint8_t* RecordAt(CSectorWindowReader& reader, uint64_t position, uint8_t* copy, size_t& available) {
  size_t n = 0;
  const uint8_t* p = reader.GetData(position, n);
  if (p && n >= FileZIPAnalyser::kRecordBytes) {
    available = FileZIPAnalyser::kRecordBytes;
    return p;
  }
  available = reader.Read(position, copy, FileZIPAnalyser::kRecordBytes);
  return copy;
}

}  // namespace

bool FileZIPAnalyser::IsZipRecord(const uint8_t* record, size_t available) {
  switch (Signature(record, available)) {
    case kCentralHeader:
      return available >= kCentralFixed;
    case kEndRecord:
      return available >= kEndFixed;
    case kLocalHeader:
      return available >= kLocalFixed && ReadLE16(record + 8) <= kHighestMethod &&
             ReadLE16(record + 26) <= kLongestName;
    default:
      return false;
  }
}

bool FileZIPAnalyser::ReadZipRecord(const uint8_t* record, size_t available, uint64_t& size, bool office, int& type,
                                    std::string& name) {
  name.clear();
  switch (Signature(record, available)) {
    case kLocalHeader:
      if (available < kLocalFixed) return false;
      size = kLocalFixed + uint64_t{ReadLE16(record + 26)} + ReadLE16(record + 28) + ReadLE32(record + 18);
      name = NameAt(record, available, kLocalFixed, ReadLE16(record + 26));
      break;
    case kCentralHeader:
      if (available < kCentralFixed) return false;
      size = kCentralFixed + uint64_t{ReadLE16(record + 28)} + ReadLE16(record + 30) + ReadLE16(record + 32);
      name = NameAt(record, available, kCentralFixed, ReadLE16(record + 28));
      break;
    case kEndRecord:
      if (available < kEndFixed) return false;
      size = kEndFixed + uint64_t{ReadLE16(record + 20)};
      return true;
    default:
      return false;
  }
  if (office) {
    const int t = OfficeTypeOfPart(name);
    if (t) type = t;
  }
  return true;
}

void FileZIPAnalyser::DetectOfficeContainer(const uint8_t* record, size_t available) {
  m_office = m_corelDraw = false;
  if (Signature(record, available) != kLocalHeader || available < kLocalFixed) return;
  const std::string name = NameAt(record, available, kLocalFixed, ReadLE16(record + 26));
  m_office = name == "[Content_Types].xml" || name == "docProps/app.xml" || name.find("doc") != std::string::npos;
  m_corelDraw = name == "content/riffData.cdr";
}

int FileZIPAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  // A local file header: the caller hands 4096 bytes.
  if (!sector || Signature(sector, 4) != kLocalHeader || !IsZipRecord(sector, 4096)) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  return 1;
}

int FileZIPAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  m_office = m_corelDraw = false;
  m_namePrefix.clear();
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t copy[kRecordBytes];
  size_t available = 0;
  const uint8_t* record = RecordAt(reader, 0, copy, available);
  if (!IsZipRecord(record, available)) return 0;
  DetectOfficeContainer(record, available);
  int type = kTypeId;
  uint64_t size = 0;
  std::string firstName, name;
  if (!ReadZipRecord(record, available, size, m_office, type, firstName)) return 0;
  uint64_t position = size;
  const uint64_t most = GetScanOptions()->raw.maxCarvedSize;
  const uint64_t limit = most > UINT64_MAX / 20 ? UINT64_MAX : 20 * most;
  // Each step advances by a whole record (22 bytes at least); the end
  // record closes the archive.
  bool ended = Signature(record, available) == kEndRecord;
  while (!ended && position <= limit) {
    record = RecordAt(reader, position, copy, available);
    if (!IsZipRecord(record, available) || !ReadZipRecord(record, available, size, m_office, type, name)) break;
    ended = Signature(record, available) == kEndRecord;
    if (__builtin_add_overflow(position, size, &position)) return 0;
  }
  if (!ended && position > limit) NoteCarvingCap("ZIP files cut at the walk limit");
  if (m_corelDraw && !m_office) type = kCdrTypeId;
  info->SetFileType(type);
  info->SetFileSize(reader.ClipToDeviceEnd(position));
  info->SetNamePrefix(ClampUtf8(firstName, kPrefixBytes));
  m_namePrefix = info->GetNamePrefix();
  return 1;
}
