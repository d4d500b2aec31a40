#include "fat/FatEngineRow.h"

#include "fat/CExFatCompleteSearch.h"
#include "fat/CExFatQuickSearch.h"
#include "fat/CFATFileProperties.h"
#include "fat/CFatCompleteSearch.h"
#include "scan/ScanEngineRegistry.h"

EngineRow FatEngineRow() {
  EngineRow row;
  row.kind = EPartitionKind::FAT;
  // The free-space wipe scrubs FAT16 and FAT32 volumes, not FAT12 ones.
  row.types[0] = {EFileSystemType::FAT12, "FAT12", "FAT12", false};
  row.types[1] = {EFileSystemType::FAT16, "FAT16", "FAT16", true};
  row.types[2] = {EFileSystemType::FAT32, "FAT32", "FAT32", true};
  row.searchOrder = 1;
  // A node's cluster chain is read from its partition's table when it is
  // located.
  row.runsFromPartition = true;
  // The quick search is the directory scrub.
  row.quickSearchScrubs = true;
  return row;
}

EngineRow ExFatEngineRow() {
  EngineRow row;
  row.kind = EPartitionKind::exFAT;
  // The engine gives its roots their properties.
  row.types[0] = {EFileSystemType::exFAT, "EXFAT", nullptr};
  row.searchOrder = 2;
  row.runsFromPartition = true;
  // The search hands over its root with the tree below it already linked.
  row.attachesRootOnly = true;
  // Files found after the walk may lie in the recycle bin's folders.
  row.deferredFilesInRecycleBin = true;
  return row;
}

void RegisterFatEngineRow() {
  RegisterEngineRow(FatEngineRow());
}

void RegisterExFatEngineRow() {
  RegisterEngineRow(ExFatEngineRow());
}

void RegisterFatEngine() {
  EngineRow row = FatEngineRow();
  row.completeSearch = CreateFatCompleteSearch;
  for (EngineTypeName& t : row.types) t.folderProperties = CreateFATFolderProperties;
  RegisterEngineRow(row);
}

void RegisterExFatEngine() {
  EngineRow row = ExFatEngineRow();
  row.completeSearch = CreateExFatCompleteSearch;
  row.types[0].quickSearch = CreateExFatQuickSearch;
  row.types[0].folderProperties = CreateExFatFolderProperties;
  RegisterEngineRow(row);
}
