#include "hfsplus/HFSPlusEngineRow.h"

#include "hfsplus/CHFSPlusCompleteFileSystemSearchController.h"
#include "hfsplus/CHFSPlusCompressedContent.h"
#include "hfsplus/CHFSPlusFileNode.h"
#include "hfsplus/CHFSPlusQuickFileSystemSearchController.h"
#include "scan/ScanEngineRegistry.h"

EngineRow HFSPlusEngineRow() {
  EngineRow row;
  row.kind = EPartitionKind::HFSPlus;
  // The engine gives its roots their properties and names.
  row.types[0] = {EFileSystemType::HFSPlus, nullptr, nullptr};
  row.searchOrder = 4;
  // The search builds its partitions' trees from the nodes it keeps.
  row.searchOwnsTree = true;
  row.lostFolderDeletedMark = 9;
  // A live record below the journal's copy of its folder (the folder's live
  // record could not be read) stays live.
  row.ownDeletedMarks = true;
  return row;
}

void RegisterHFSPlusEngineRow() {
  RegisterEngineRow(HFSPlusEngineRow());
}

void RegisterHFSPlusEngine() {
  EngineRow row = HFSPlusEngineRow();
  row.completeSearch = CreateHFSPlusCompleteSearch;
  // Compressed files are decoded as they are read.
  row.contentDecoder = DecodeHFSPlusFile;
  row.types[0].quickSearch = CreateHFSPlusQuickSearch;
  // The builder's lost-files folder among them.
  row.types[0].folderProperties = CreateHFSPlusFolderProperties;
  RegisterEngineRow(row);
}
