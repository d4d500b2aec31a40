#include "fat/scrub/CFATQuickSearch.h"

#include "fat/CFATFileProperties.h"
#include "scan/ScanEngineRegistry.h"
#include "fat/FatEngineRow.h"

void CFATQuickSearch::GetPartitions(std::vector<CSearchedPartitionInfo*>& partitions) {
  partitions.push_back(&m_partition);
}

void CFATQuickSearch::SetOptions(int deviceNumber, uint64_t partitionStartSector) {
  m_target.deviceNumber = deviceNumber;
  m_target.startSector = partitionStartSector;
  if (m_target.IsSet()) m_scrub.SetOptions(deviceNumber, partitionStartSector);
}

int CFATQuickSearch::QuickSearchFiles(IStorageDevice* volume, IScanProgressSink* sink) {
  m_device = volume;
  m_sink = sink;
  const int result = m_scrub.QuickSearchFiles(volume);
  m_partition.Assign(m_scrub.GetPartition());
  return result;
}

IQuickFileSystemSearchController* CreateFATQuickSearch() { return new CFATQuickSearch(); }

void RegisterFATQuickSearch() {
  EngineRow row = FatEngineRow();
  for (EngineTypeName& t : row.types) {
    t.quickSearch = CreateFATQuickSearch;
    t.folderProperties = CreateFATFolderProperties;
  }
  RegisterEngineRow(row);
}
