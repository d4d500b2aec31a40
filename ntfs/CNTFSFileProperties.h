// The properties of a file found by the NTFS engine.
#pragma once

#include <memory>
#include <vector>

#include "scan/CBasicFileProperties.h"
#include "ntfs/NTFSSegmentRefList.h"

// How a file's unnamed $DATA keeps its content, as the header of its
// extent at VCN 0 tells it.
struct NTFSStoredForm {
  // The compression method (the attribute flags' low byte; 1 is LZNT1) and
  // log2 of the clusters in one compression unit; 0 when not compressed.
  uint8_t compression = 0;
  uint8_t unitShift = 0;
  // The valid data length: the content's bytes from there to the size are
  // zeros, whatever the clusters hold. UINT64_MAX: the whole size.
  uint64_t initialized = UINT64_MAX;
  // The tag of the file's reparse point (0: none).
  uint32_t reparseTag = 0;

  bool operator==(const NTFSStoredForm& o) const {
    return compression == o.compression && unitShift == o.unitShift && initialized == o.initialized &&
           reparseTag == o.reparseTag;
  }
};

// Reparse tags whose file keeps its content elsewhere than in its unnamed
// $DATA: Windows' compression of system files (WOF) and deduplication.
constexpr uint32_t kNTFSReparseTagWof = 0x80000017;
constexpr uint32_t kNTFSReparseTagDedup = 0x80000013;

// The field block the NTFS node builders fill on their own.
struct NTFSFileFields {
  FileCommonFields common;
  NTFSStoredForm stored;
  uint8_t status = 0;
  uint64_t recordSector = 0;
  std::unique_ptr<CPackedDataRuns> packedRuns;
  std::unique_ptr<NTFSSegmentRefList> recordList;
  uint64_t recordNumber = 0;
  // Its bytes whose runs lie in records that did not read (holes in the
  // runs): IFileProperties::SetUnplacedBytes.
  uint64_t unplacedBytes = 0;
};

class CNTFSFileProperties : public CBasicFileProperties {
 public:
  // The name length counts the terminating zero (0 without a name).
  int GetNameLength() const override;
  // Ignores null.
  void SetName(const char* name) override;
  int GetSupportedFields() const override { return 0x2FF; }
  EPartitionKind GetSearchKind() const override { return EPartitionKind::NTFS; }
  // Saved form: the common fields (the name with its terminator), the record
  // sector, the optional runs, the extension-record list (u64 count, then
  // sector and record number of each), the stored form (u8 compression, u8
  // unit shift, u64 valid data length, u32 reparse tag), the record number.
  bool Save(IScanStream* stream) const override;
  bool Load(IScanStream* stream) override;

  void SetRecordList(std::unique_ptr<NTFSSegmentRefList> list) { m_recordList = std::move(list); }
  const NTFSSegmentRefList* GetRecordList() const { return m_recordList.get(); }
  // Copies the kept list into `out` when there is one.
  void CopyRecordList(NTFSSegmentRefList& out) const;
  void SetRecordSector(uint64_t sector) { m_recordSector = sector; }
  uint64_t GetRecordSector() const { return m_recordSector; }
  uint64_t GetRecordNumber() const { return m_recordNumber; }
  void SetRecordNumber(uint64_t number) { m_recordNumber = number; }
  void SetDataRunList(const IDataRunList* list) { PackRuns(list); }
  const NTFSStoredForm& GetStoredForm() const { return m_stored; }
  void SetStoredForm(const NTFSStoredForm& form) { m_stored = form; }
  // Compressed, of valid data shorter than its size, or kept elsewhere
  // (WOF, deduplication): read through the engine's content decoder.
  bool IsContentEncoded() const override;
  // Encrypted with EFS (kFileAttributeEncrypted in its attribute word).
  bool IsContentEncrypted() const override { return (GetAttributes() & kFileAttributeEncrypted) != 0; }
  // Takes name, size, attributes, times, deleted flag, record sector, packed
  // runs, stored form and record number from the block (the name and runs
  // move here).
  void SetFromRecordInfo(NTFSFileFields& fields);

 private:
  uint64_t m_recordSector = 0;
  NTFSStoredForm m_stored;
  std::unique_ptr<NTFSSegmentRefList> m_recordList;
  uint64_t m_recordNumber = 0;
};

CNTFSFileProperties* CreateNTFSFileProperties();
// Null on a short or damaged stream.
CNTFSFileProperties* LoadNTFSFileProperties(IScanStream* stream);
// A folder's properties named `name`: the folders of NTFS trees (roots, lost
// files), registered by the engine's row.
IFileProperties* CreateNTFSFolderProperties(const char* name);
// Registers them alone with the scan framework (tests).
void RegisterNTFSFolderProperties();
