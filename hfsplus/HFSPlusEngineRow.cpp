#include "hfsplus/HFSPlusEngineRow.h"

#include "hfsplus/CHFSPlusCompleteFileSystemSearchController.h"
#include "hfsplus/CHFSPlusQuickFileSystemSearchController.h"
#include "scan/ScanEngineRegistry.h"

void RegisterHFSPlusEngineRow() {
  EngineRow row;
  row.kind = EPartitionKind::HFSPlus;
  // The engine gives its roots their properties and names.
  row.types[0] = {EFileSystemType::HFSPlus, nullptr, nullptr};
  row.searchOrder = 4;
  // The search builds its partitions' trees from the nodes it keeps.
  row.searchOwnsTree = true;
  row.lostFolderDeletedMark = 9;
  RegisterEngineRow(row);
}

void RegisterHFSPlusEngine() {
  RegisterHFSPlusQuickSearch();
  RegisterHFSPlusCompleteSearch();
}
