#include "ntfs/CNTFSExtendedFileRecord.h"

#include <algorithm>

#include "include/ByteOrder.h"
#include "ntfs/CNTFSFileRecord.h"
#include "ntfs/CNTFSFileRecordAttribute.h"
#include "ntfs/NTFSAttributeList.h"

CNTFSExtendedFileRecord::CNTFSExtendedFileRecord(const uint8_t* record, int length, uint64_t sector,
                                                 IStorageDevice* device, const NTFSSegmentRefList* list, bool checked)
    : m_sector(sector), m_device(device) {
  if (!record || (!checked && !IsValidFileRecord(record, length))) return;
  const int used = std::min(length, kNTFSMaxRecordLength);
  std::copy(record, record + used, m_base);
  m_length = used;
  ApplyFileRecordFixups(m_base, used);  // a torn record is read as it stands
  if (!list || !device) return;
  m_listGiven = true;
  m_listComplete = list->IsComplete() && list->GetCount() <= kMaxExtensionRecords;
  for (const NTFSSegmentRef& ref : list->Refs()) {
    if (m_extensions.size() >= kMaxExtensionRecords) break;
    m_extensions.push_back(std::make_unique<CNTFSExtensionRecord>(ref, device));
  }
}

bool CNTFSExtendedFileRecord::IsInUse() const {
  return IsValid() && IsFileRecordInUse(m_base);
}

bool CNTFSExtendedFileRecord::IsDirectory() const {
  return IsValid() && IsDirectoryRecord(m_base);
}

uint32_t CNTFSExtendedFileRecord::GetRecordNumber() const {
  return IsValid() ? ReadLE32(m_base + 44) : 0;
}

bool CNTFSExtendedFileRecord::HasEveryRecord() {
  if (!IsValid()) return false;
  if (FindAttributeOffset(m_base, CNTFSFileRecordAttribute::kAttributeList, 0, GetLength()) < 0) return true;
  if (!m_listGiven || !m_listComplete) return false;
  for (auto& extension : m_extensions)
    if (!LoadValid(*extension)) return false;
  return true;
}

const uint8_t* CNTFSExtendedFileRecord::LoadValid(CNTFSExtensionRecord& extension) {
  const uint8_t* bytes = extension.Load();
  if (!bytes || !IsValidFileRecord(bytes, extension.GetLength())) return nullptr;
  return bytes;
}

const uint8_t* CNTFSExtendedFileRecord::FindAttribute(uint32_t type, int ordinal, int* offset, uint64_t* sector) {
  if (!IsValid() || ordinal < 0) return nullptr;
  const int baseOffset = FindAttributeOffset(m_base, type, ordinal, GetLength());
  if (baseOffset >= 0) {
    if (offset) *offset = baseOffset;
    if (sector) *sector = m_sector;
    return m_base + baseOffset;
  }
  int counted = CountAttributes(m_base, type, GetLength());
  for (auto& extension : m_extensions) {
    const uint8_t* bytes = LoadValid(*extension);
    if (!bytes) continue;
    const int length = extension->GetLength();
    const int more = counted + CountAttributes(bytes, type, length);
    if (ordinal < more) {
      const int at = FindAttributeOffset(bytes, type, ordinal - counted, length);
      if (at < 0) return nullptr;
      if (offset) *offset = at;
      if (sector) *sector = static_cast<uint64_t>(extension->GetSector());
      return bytes + at;
    }
    counted = more;
  }
  return nullptr;
}

void CNTFSExtendedFileRecord::ForEachAttribute(uint32_t type, const AttributeVisitor& visit) {
  if (!IsValid()) return;
  // Ordinals as FindAttribute counts them; each record is walked once.
  auto walk = [&](const uint8_t* bytes, int length, uint64_t sector) {
    const int count = CountAttributes(bytes, type, length);
    for (int k = 0; k < count; ++k) {
      const int at = FindAttributeOffset(bytes, type, k, length);
      if (at < 0) return true;  // counted past the end marker
      if (!visit(bytes + at, at, sector)) return false;
    }
    return true;
  };
  if (!walk(m_base, GetLength(), m_sector)) return;
  for (auto& extension : m_extensions) {
    const uint8_t* bytes = LoadValid(*extension);
    if (bytes && !walk(bytes, extension->GetLength(), static_cast<uint64_t>(extension->GetSector()))) return;
  }
}

std::unique_ptr<NTFSSegmentRefList> BuildSegmentRefList(const uint8_t* record, int length, uint64_t sector,
                                                        uint8_t sectorsPerCluster, uint64_t partitionStart,
                                                        IStorageDevice* device, const CNTFSRunList& mftRuns,
                                                        uint8_t sectorsPerRecord) {
  bool unread = false;
  std::unique_ptr<NTFSSegmentRefList> list =
      ParseAttributeList(record, length, partitionStart, sectorsPerCluster, device, &unread);
  if (!list) {
    if (!unread) return nullptr;
    // A list that did not read names records that are not known.
    list = std::make_unique<NTFSSegmentRefList>();
    list->SetIncomplete();
    return list;
  }
  for (NTFSSegmentRef& ref : list->Refs())
    ref.sector =
        GetRecordSectorFromRunList(ref.recordNumber, sectorsPerCluster, partitionStart, mftRuns, sectorsPerRecord);
  list->RemoveUnresolved(static_cast<int64_t>(sector), length >= 48 ? ReadLE32(record + 44) : 0);
  return list;
}
