#include "scan/CDeletedRecoveryController.h"

#include "scan/CFileNode.h"
#include "scan/CSearchedPartitionInfo.h"
#include "scan/EngineError.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "scan/IScanProgressSink.h"
#include "scan/ScanEngineRegistry.h"

CDeletedRecoveryController::~CDeletedRecoveryController() {
  // The builder's nodes may point into the searches: it goes first.
  if (m_builder) m_builder->Release();
  m_builder = nullptr;
  m_retired.clear();
  m_quick.reset();
}

int CDeletedRecoveryController::SetFilter(INodeFilter* filter) {
  if (!filter) return 0;
  m_filter = filter;
  return 1;
}

void CDeletedRecoveryController::SetFileSystem(EFileSystemType type, const char* volumeName) {
  m_type = type;
  if (volumeName) m_volumeName = volumeName;
}

bool CDeletedRecoveryController::CreateQuickController() {
  if (m_quick && m_builder) m_retired.push_back(std::move(m_quick));
  m_quick.reset(CreateQuickSearch(m_type));
  if (m_quick) m_quick->SetCancelFlag(&m_cancel);
  return m_quick != nullptr;
}

int CDeletedRecoveryController::RunQuickSearch(IStorageDevice* device, int deviceNumber, uint64_t startSector) {
  m_device = device;
  if (!CreateQuickController()) return engine_error::kQuickNoController;
  // Only a scrub runs here (the free-space wipe), and only on the types its
  // engine scrubs; any other quick search has nothing to do without a tree
  // builder.
  if (!EngineScrubsType(m_type)) return 0;
  m_quick->SetOptions(deviceNumber, startSector);
  return m_quick->QuickSearchFiles(device, nullptr);
}

int CDeletedRecoveryController::Recover(IStorageDevice* device, IScanProgressSink* sink, IRecoveryResultSink* results,
                                        const char* volumeName, int) {
  if (!device || !sink || !results) return engine_error::kDeletedBadArgument;
  // A quick search that is a deleted-record scrub: a recovery must never run
  // one (the scrub's registration registers its engine's row).
  if (GetEngineRowOfType(m_type).quickSearchScrubs) return engine_error::kDeletedScrubbingType;
  SendScanStatus(sink, EScanStatusKind::Progress, 1);
  if (volumeName) m_volumeName = volumeName;
  m_device = device;
  if (m_builder) m_builder->Release();
  m_builder = nullptr;
  // No node points into the earlier searches any more.
  m_retired.clear();
  m_quick.reset();
  m_builder = CreateDirectoryTreeBuilder();
  if (!m_builder) return engine_error::kDeletedNoBuilder;
  m_builder->SetProgressSink(sink);
  if (!m_builder->Init(m_volumeName.c_str(), results, m_filter, ETreeBuildMode::Quick, device, 0))
    return engine_error::kDeletedBuilderInit;
  // A fresh search: one kept from RunQuickSearch would still hold its write
  // target.
  if (!CreateQuickController()) {
    SendScanStatus(sink, EScanStatusKind::Finished, 1, 1);
    return engine_error::kDeletedNoController;
  }
  m_quick->SetTreeBuilder(m_builder);
  const int r = m_quick->QuickSearchFiles(device, sink);
  if (r == 0 && !m_cancel) {
    m_builder->FinishSearch();
    m_builder->FinishBuild();
  }
  SendScanStatus(sink, EScanStatusKind::Finished, 1, 1);
  return r;
}

int CDeletedRecoveryController::GetNodePartition(CFileNode* node, uint64_t& startSector, int& sectorsPerCluster) {
  if (!node) return 0;
  if (!m_quick) return node->GetPartitionGeometry(startSector, sectorsPerCluster);
  std::vector<CSearchedPartitionInfo*> partitions;
  m_quick->GetPartitions(partitions);
  if (partitions.empty() || !partitions.front()) return 0;
  startSector = partitions.front()->GetClusterStartSector();
  sectorsPerCluster = static_cast<int>(partitions.front()->GetSectorsPerCluster());
  return 1;
}
