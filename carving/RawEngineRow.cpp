#include "carving/RawEngineRow.h"

#include "carving/CRAWFileProperties.h"
#include "carving/CRAWSearchController.h"
#include "scan/ScanEngineRegistry.h"

EngineRow RawEngineRow() {
  EngineRow row;
  row.kind = EPartitionKind::RAW;
  row.types[0] = {EFileSystemType::RAW, "RAW", "RAW"};
  // After every file-system search.
  row.searchOrder = 5;
  row.carver = true;
  return row;
}

void RegisterRawEngineRow() {
  RegisterEngineRow(RawEngineRow());
}

void RegisterRawEngine() {
  EngineRow row = RawEngineRow();
  row.completeSearch = CreateRawCompleteSearch;
  row.types[0].folderProperties = CreateRawFolderProperties;
  RegisterEngineRow(row);
}
