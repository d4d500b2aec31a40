#include "ntfs/NTFSEngineRow.h"

#include "ntfs/CNTFSFileProperties.h"
#include "ntfs/CNTFSSearchController.h"
#include "scan/ScanEngineRegistry.h"
#include "ntfs/CNTFSDataContent.h"

EngineRow NTFSEngineRow() {
  EngineRow row;
  row.kind = EPartitionKind::NTFS;
  row.types[0] = {EFileSystemType::NTFS, "NTFS", "NTFS", true};
  row.searchOrder = 0;
  // A file's runs list its sparse ranges.
  row.runsRecordHoles = true;
  // The quick search is the MFT scrub.
  row.quickSearchScrubs = true;
  return row;
}

void RegisterNTFSEngineRow() {
  RegisterEngineRow(NTFSEngineRow());
}

void RegisterNTFSEngine() {
  EngineRow row = NTFSEngineRow();
  row.completeSearch = [] { return static_cast<ICompleteFileSystemSearchController*>(new CNTFSSearchController); };
  row.types[0].folderProperties = CreateNTFSFolderProperties;
  // Compressed files, and those whose valid data ends before their size.
  row.contentDecoder = DecodeNTFSFile;
  RegisterEngineRow(row);
}
