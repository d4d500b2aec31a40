#include "carving/RawEngineRow.h"

#include "carving/CRAWSearchController.h"
#include "scan/ScanEngineRegistry.h"

void RegisterRawEngineRow() {
  EngineRow row;
  row.kind = EPartitionKind::RAW;
  row.types[0] = {EFileSystemType::RAW, "RAW", "RAW"};
  // After every file-system search.
  row.searchOrder = 5;
  row.carver = true;
  RegisterEngineRow(row);
}

void RegisterRawEngine() {
  RegisterRawCompleteSearch();
}
