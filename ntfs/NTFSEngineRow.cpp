#include "ntfs/NTFSEngineRow.h"

#include "ntfs/CNTFSSearchController.h"
#include "scan/ScanEngineRegistry.h"

void RegisterNTFSEngineRow() {
  EngineRow row;
  row.kind = EPartitionKind::NTFS;
  row.types[0] = {EFileSystemType::NTFS, "NTFS", "NTFS", true};
  row.searchOrder = 0;
  // A file's runs list its sparse ranges.
  row.runsRecordHoles = true;
  // The quick search is the MFT scrub.
  row.quickSearchScrubs = true;
  RegisterEngineRow(row);
}

void RegisterNTFSEngine() {
  RegisterNTFSCompleteSearch();
}
