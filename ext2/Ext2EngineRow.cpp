#include "ext2/Ext2EngineRow.h"

#include "ext2/CEXT2SearchController.h"
#include "ext2/CExt2FileProperties.h"
#include "ext2/CExt2QuickSearch.h"
#include "scan/ScanEngineRegistry.h"

EngineRow Ext2EngineRow() {
  EngineRow row;
  row.kind = EPartitionKind::Ext2;
  // The probe lists Ext4 as Ext3.
  row.types[0] = {EFileSystemType::Ext2, "EXT2", "EXT2"};
  row.types[1] = {EFileSystemType::Ext3, "EXT3", "EXT3"};
  row.searchOrder = 3;
  row.searchReportsProgress = true;
  // Each node is found through its own file system's inode tables.
  row.nodesKnowTheirPartition = true;
  row.treePerFileSystem = true;
  // A hole is a hole out to the size, a trailing one too: the runs go as
  // far as the map says the file does.
  row.runsRecordHoles = true;
  return row;
}

void RegisterExt2EngineRow() {
  RegisterEngineRow(Ext2EngineRow());
}

void RegisterExt2Engine() {
  EngineRow row = Ext2EngineRow();
  row.completeSearch = CreateExt2CompleteSearch;
  // Inline data and fast symbolic links are read from their inodes.
  row.contentDecoder = DecodeExt2File;
  for (int i = 0; i < 2; ++i) {
    row.types[i].quickSearch = CreateExt2QuickSearch;
    row.types[i].folderProperties = CreateExt2FolderProperties;
  }
  RegisterEngineRow(row);
}
