#include "ntfs/NTFSFileRecordProperties.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "include/ByteOrder.h"
#include "ntfs/CCommonFileRecordInfo.h"
#include "ntfs/CNTFSFileRecordDataRunsAttribute.h"
#include "ntfs/CNTFSFileRecordFileNameAttribute.h"
#include "ntfs/NTFSRecordNumber.h"
#include "ntfs/NTFSRecordRuns.h"
#include "ntfs/NTFSSystemFiles.h"
#include "ntfs/NTFSText.h"
#include "scan/CNoneResidentNTFSDataRunList.h"
#include "scan/CPackedDataRuns.h"
#include "scan/CResidentNTFSDataRunList.h"

namespace {

using A = CNTFSFileRecordDataRunsAttribute;
using N = CNTFSFileRecordFileNameAttribute;

constexpr int kWin32Namespace = 1;
constexpr uint32_t kStandardInformationMinValue = 40;
// The DOS flags the attribute word takes over: read-only, hidden, system,
// archive, reparse point, encrypted.
constexpr uint16_t kDosFlagMask = 0x1 | 0x2 | 0x4 | 0x20 | 0x400 | 0x4000;
static_assert(CNTFSFileRecordAttribute::kDosEncrypted == kFileAttributeEncrypted);

// UTF-16 to the program's 8-bit text; characters that have no form there
// (unpaired surrogates) become "_".
std::string NameToAnsi(std::u16string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) name[i] = u'_';
  }
  return NTFSNameToUtf8(name);
}

}  // namespace

bool ReadFileNameInformation(CNTFSExtendedFileRecord& record, NTFSFileFields& fields, int64_t* parent) {
  const uint8_t* first = record.FindAttribute(CNTFSFileRecordAttribute::kFileName, 0);
  const uint8_t* second = record.FindAttribute(CNTFSFileRecordAttribute::kFileName, 1);
  const uint8_t* used = second && N::GetNamespace(second) == kWin32Namespace ? second : first;
  if (!used) return false;
  int64_t found = GetFoundRecordParent(first, second);
  // Names in two folders are hard links, not a long and short pair: the
  // parent goes with the name taken.
  const int64_t usedParent = static_cast<int64_t>(N::GetParentReference(used));
  if (found < 0 || (second && N::GetParentReference(first) != N::GetParentReference(second) && usedParent >= 5))
    found = usedParent;
  if (parent && found != -1) *parent = found;

  // Read into this thread's own buffer: no block of its own for each record.
  thread_local std::u16string name;
  if (!N::GetName(used, name) || name.empty()) return false;
  if (N::GetNameFlags(used) & N::kDirectoryFlag) fields.common.attributes |= kFileAttributeDirectory;
  std::string text = NameToAnsi(name);
  if (text.empty()) return false;
  fields.common.name = std::move(text);
  fields.common.creation = N::GetCreationTime(used);
  fields.common.modification = N::GetModificationTime(used);
  fields.common.access = N::GetAccessTime(used);
  fields.common.size = static_cast<int64_t>(N::GetNameDataSize(used));
  return true;
}

void ReadStandardInformation(CNTFSExtendedFileRecord& record, NTFSFileFields& fields) {
  const uint8_t* header = record.FindAttribute(CNTFSFileRecordAttribute::kStandardInformation, 0);
  if (!header || !A::IsResident(header) || !A::IsValueInside(header) ||
      A::GetValueLength(header) < kStandardInformationMinValue)
    return;
  const uint8_t* value = A::GetValue(header);
  fields.common.creation = ReadLE64(value + 0);
  fields.common.modification = ReadLE64(value + 8);
  fields.common.access = ReadLE64(value + 24);
  fields.common.attributes |= static_cast<uint16_t>(ReadLE32(value + 32) & kDosFlagMask);
}

CNoneResidentNTFSDataRunList* MakeNoneResidentRunList(const CNTFSRunList& runs, uint64_t* totalClusters,
                                                      std::vector<NTFSRun>* gaps) {
  uint64_t total = 0;
  std::unique_ptr<CNoneResidentNTFSDataRunList> list;
  for (const NTFSRun& run : runs) {
    if (!list) list = std::make_unique<CNoneResidentNTFSDataRunList>();
    if (gaps && run.firstVCN > total && run.firstVCN <= static_cast<uint64_t>(INT64_MAX)) {
      const NTFSRun gap{kNTFSSparseLCN, total, run.firstVCN - total};
      gaps->push_back(gap);
      list->AddRun({DataRun::kSparseStart, gap.length});
      total += gap.length;
    }
    list->AddRun({run.firstLCN, run.length});
    total += run.length;
  }
  if (totalClusters) *totalClusters = total;
  return list.release();
}

CResidentNTFSDataRunList* MakeResidentRunList(const uint8_t* header, uint64_t recordSector, int attributeOffset,
                                              uint64_t* valueLength) {
  if (!header || !A::IsResident(header) || !A::IsValueInside(header) || attributeOffset < 0) return nullptr;
  const int value = attributeOffset + A::GetValueOffset(header);
  if (value >= kNTFSMaxRecordLength) return nullptr;
  auto* list = new CResidentNTFSDataRunList;
  list->SetRun(recordSector, 1, value);
  if (valueLength) *valueLength = A::GetValueLength(header);
  return list;
}

bool ReadDataRunsInformation(CNTFSExtendedFileRecord& record, NTFSFileFields& fields, uint64_t bytesPerCluster) {
  uint16_t& attributes = fields.common.attributes;
  int64_t& size = fields.common.size;
  std::unique_ptr<IDataRunList> list;
  CNTFSRunList runs;
  bool nonResident = false;
  // The visitor holds one pointer to what it fills: small enough to be kept
  // inside the function object, without an allocation for every record.
  struct Walk {
    uint16_t& attributes;
    int64_t& size;
    std::unique_ptr<IDataRunList>& list;
    CNTFSRunList& runs;
    bool& nonResident;
    NTFSStoredForm& stored;
  } walk{attributes, size, list, runs, nonResident, fields.stored};
  record.ForEachAttribute(
      CNTFSFileRecordAttribute::kData, [w = &walk](const uint8_t* header, int offset, uint64_t sector) {
        if (A::HasName(header)) return true;
        if (A::IsCompressed(header)) w->attributes |= kFileAttributeCompressed;
        if (A::IsSparse(header)) w->attributes |= kNTFSAttributeSparse;
        if (A::IsEncrypted(header)) w->attributes |= kFileAttributeEncrypted;
        if (A::IsResident(header)) {
          uint64_t length = 0;
          w->list.reset(MakeResidentRunList(header, sector, offset, &length));
          if (w->list) w->size = static_cast<int64_t>(length);
          w->nonResident = false;
          w->stored = NTFSStoredForm();  // a value in the record is kept as it is
          return false;
        }
        uint64_t dataSize = 0, firstVCN = 0;
        if (!AppendAttributeRuns(header, &dataSize, &firstVCN, w->runs)) return true;  // damaged pairs add nothing
        w->nonResident = true;
        if (firstVCN == 0) {
          // The extent at VCN 0 tells how the content is kept.
          w->stored.compression = static_cast<uint8_t>(A::GetFlags(header) & A::kFlagCompressionMethod);
          w->stored.unitShift = w->stored.compression ? A::GetCompressionUnit(header) : 0;
          w->stored.initialized = A::GetInitializedSize(header);
        }
        if (firstVCN == 0 && dataSize <= static_cast<uint64_t>(INT64_MAX) &&
            (w->size <= 0 || w->size < static_cast<int64_t>(dataSize)))
          w->size = static_cast<int64_t>(dataSize);
        return true;
      });
  if (nonResident) {
    runs.Sort();
    uint64_t total = 0;
    std::vector<NTFSRun> gaps;
    auto* nonResidentList = MakeNoneResidentRunList(runs, &total, &gaps);
    list.reset(nonResidentList);
    if (size < 0) size = 0;
    if (bytesPerCluster != 0 && bytesPerCluster % 512 == 0 &&
        total <= static_cast<uint64_t>(INT64_MAX) / bytesPerCluster) {
      const int64_t limit = static_cast<int64_t>(total * bytesPerCluster);
      // Where records the attribute list names did not read (or are not
      // known), the runs they hold are missing: the size past the runs is
      // the file's, at no known place. Elsewhere the runs bound the size.
      const bool everyRecord = record.HasEveryRecord();
      if (!everyRecord && size > limit) {
        const uint64_t tail = static_cast<uint64_t>(size - limit);
        const uint64_t clusters = tail / bytesPerCluster + (tail % bytesPerCluster != 0);
        gaps.push_back({kNTFSSparseLCN, total, clusters});
        if (!nonResidentList) list.reset(nonResidentList = new CNoneResidentNTFSDataRunList);
        nonResidentList->AddRun({DataRun::kSparseStart, clusters});
      } else if (size > limit || size == 0) {
        size = limit;
      }
      // The bytes of the VCN ranges no run covers, up to the size.
      const uint64_t end = static_cast<uint64_t>(size);
      for (const NTFSRun& gap : gaps) {
        if (gap.firstVCN >= (end + bytesPerCluster - 1) / bytesPerCluster) continue;
        const uint64_t from = gap.firstVCN * bytesPerCluster;
        const uint64_t room = (end - from + bytesPerCluster - 1) / bytesPerCluster;
        fields.unplacedBytes += gap.length >= room ? end - from : gap.length * bytesPerCluster;
      }
    }
  }
  if (list) fields.packedRuns.reset(PackDataRunList(list.get()));
  if ((attributes & kFileAttributeCompressed) && (attributes & kNTFSAttributeSparse))
    attributes = static_cast<uint16_t>(attributes & ~kFileAttributeCompressed);
  return true;
}

bool HasEncryptionStream(CNTFSExtendedFileRecord& record) {
  static const std::u16string kEfs = u"$EFS";
  bool found = false;
  record.ForEachAttribute(CNTFSFileRecordAttribute::kLoggedUtilityStream,
                          [&found](const uint8_t* header, int, uint64_t) {
                            found = CNTFSFileRecordAttribute::IsNamed(header, kEfs);
                            return !found;
                          });
  return found;
}

uint32_t ReadReparseTag(CNTFSExtendedFileRecord& record) {
  const uint8_t* header = record.FindAttribute(CNTFSFileRecordAttribute::kReparsePoint, 0);
  if (!header || !A::IsResident(header) || A::GetValueLength(header) < 4) return 0;
  const uint8_t* value = A::GetValue(header);
  return value ? ReadLE32(value) : 0;
}

bool ReadNTFSFileFields(uint64_t recordSector, CNTFSExtendedFileRecord& record, uint64_t bytesPerCluster,
                        int64_t* parent, NTFSFileFields& fields) {
  if (!record.IsValid()) return false;
  if (!ReadFileNameInformation(record, fields, parent)) return false;
  ReadStandardInformation(record, fields);
  fields.recordSector = recordSector;
  if (!record.IsInUse()) fields.common.deleted = 1;
  ReadDataRunsInformation(record, fields, bytesPerCluster);
  if (HasEncryptionStream(record)) fields.common.attributes |= kFileAttributeEncrypted;
  fields.stored.reparseTag = ReadReparseTag(record);
  fields.recordNumber = record.GetRecordNumber();
  return true;
}

CNTFSFileProperties* MakeNTFSFileProperties(uint64_t recordSector, CNTFSExtendedFileRecord& record,
                                            uint64_t bytesPerCluster, int64_t* parent) {
  NTFSFileFields fields;
  if (!ReadNTFSFileFields(recordSector, record, bytesPerCluster, parent, fields)) return nullptr;
  CNTFSFileProperties* properties = CreateNTFSFileProperties();
  properties->SetFromRecordInfo(fields);
  return properties;
}

void FixSizeFromRunList(IFileProperties* properties, uint8_t sectorsPerCluster) {
  auto* basic = dynamic_cast<CBasicFileProperties*>(properties);
  if (!basic || basic->GetFileSize() >= 0) return;
  std::unique_ptr<IDataRunList> list(basic->GetDataRunList());
  if (!list || list->IsResident()) return;
  uint64_t clusters = 0;
  for (const DataRun& run : list->Runs()) clusters += run.length;
  const uint64_t clusterBytes = static_cast<uint64_t>(sectorsPerCluster) * 512;
  if (clusterBytes != 0 && clusters > static_cast<uint64_t>(INT64_MAX) / clusterBytes) return;
  basic->SetFileSize(static_cast<int64_t>(clusters * clusterBytes));
}

bool IsSystemFileRecordBuffer(const uint8_t* buffer, int length) {
  if (!buffer || length < kNTFSMinRecordLength) return false;
  // The record at the size it states (4096 on 4096-byte-sector volumes).
  const int size = std::min(length, static_cast<int>(RecordSizeOf(buffer, length, kNTFSMinRecordLength)));
  CNTFSFileRecord record(buffer, size, false);
  return IsSystemFileRecord(record);
}
