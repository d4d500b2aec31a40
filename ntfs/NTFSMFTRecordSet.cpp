#include "ntfs/NTFSMFTRecordSet.h"

#include "scan/CFileNode.h"

NTFSMFTRecordSet::NTFSMFTRecordSet(CNTFSMFTRecordInfo* mftRecord) : m_mftRecord(mftRecord), m_root(CreateFileNode()) {}

NTFSMFTRecordSet::~NTFSMFTRecordSet() {
  m_records.clear();
  DeleteFileNode(m_root);
}
