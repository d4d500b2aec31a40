#include "fat/FatEngineRow.h"

#include "fat/CExFatCompleteSearch.h"
#include "fat/CExFatQuickSearch.h"
#include "fat/CFatCompleteSearch.h"
#include "scan/ScanEngineRegistry.h"

void RegisterFatEngineRow() {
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
  RegisterEngineRow(row);
}

void RegisterExFatEngineRow() {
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
  RegisterEngineRow(row);
}

void RegisterFatEngine() {
  RegisterFatCompleteSearch();
}

void RegisterExFatEngine() {
  RegisterExFatQuickSearch();
  RegisterExFatCompleteSearch();
}
