#include "hfsplus/CHFSPlusQuickFileSystemSearchController.h"

#include <new>

#include "scan/CFileSystemNode.h"
#include "hfsplus/CHFSPlusCompressedContent.h"
#include "hfsplus/CHFSPlusFileNode.h"
#include "hfsplus/CHFSPlusVolume.h"
#include "hfsplus/HFSPlusOutput.h"
#include "hfsplus/HFSPlusProgressReporter.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "storage/IStorageDevice.h"
#include "hfsplus/ReturnError.h"
#include "scan/ScanEngineRegistry.h"
#include "hfsplus/HFSPlusEngineRow.h"

// The tree builder hands back the nodes this search keeps only when it knows
// the engine's row: a search never runs without it.
CHFSPlusQuickFileSystemSearchController::CHFSPlusQuickFileSystemSearchController()
    : m_partition(std::make_unique<CSearchedPartitionInfo>(512)) {
  RegisterHFSPlusEngineRow();
}

CHFSPlusQuickFileSystemSearchController::~CHFSPlusQuickFileSystemSearchController() = default;

CHFSPlusQuickFileSystemSearchController* CHFSPlusQuickFileSystemSearchController::Create() {
  return new CHFSPlusQuickFileSystemSearchController();
}

void CHFSPlusQuickFileSystemSearchController::GetPartitions(std::vector<CSearchedPartitionInfo*>& partitions) {
  partitions.push_back(m_partition.get());
}

int CHFSPlusQuickFileSystemSearchController::QuickSearchFiles(IStorageDevice* device, IScanProgressSink* sink) {
  m_device = device;
  m_sink = sink;
  HFSPlusProgressReporter reporter(sink, false, m_cancel);
  if (!device) return HFS_RETURN_ERROR(kHFSBadArgument);
  if (!m_builder) return HFS_RETURN_ERROR(kHFSMissing);
  if (m_volume) m_earlierVolumes.push_back(std::move(m_volume));
  try {
    m_volume = std::make_unique<CHFSPlusVolume>(device);
  } catch (const std::bad_alloc&) {
    return HFS_RETURN_ERROR(kHFSNoMemory);
  }
  const int state = m_volume->GetState();
  const HFSPlusVolumeHeader* header = m_volume->GetVolumeHeader();
  m_blockSize = header ? header->blockSize : 0;
  const int sectorSize = device->GetSectorSize() > 0 ? device->GetSectorSize() : 512;
  // Its blocks are read at block x sectors per block: a block that is no
  // whole number of the device's sectors would be read elsewhere (the
  // recovery reads such a disk through its 512-byte view).
  if (state == kHFSOk && m_blockSize % uint32_t(sectorSize) != 0)
    return HFSPlusError(hfs_error::kBlocksBelowSectors, __func__,
                        "the volume's allocation blocks of %u bytes are no whole number of the device's %d-byte "
                        "sectors",
                        m_blockSize, sectorSize);
  const uint32_t perCluster = m_blockSize >= uint32_t(sectorSize) ? m_blockSize / uint32_t(sectorSize) : 1;
  m_partition = std::make_unique<CSearchedPartitionInfo>(sectorSize);
  m_partition->SetType(EFileSystemType::HFSPlus);
  m_partition->SetSectorsPerCluster(perCluster);
  m_partition->SetClusterStartSector(0);
  m_partition->SetStartSector(0);
  m_partition->SetSectorCount(device->GetSectorCount());
  m_partition->SetScore(1.0);

  CFileSystemNode* root = CreateHFSPlusRootNode(kHFSRootFolderID, 0, static_cast<int>(perCluster));
  if (!root) return HFS_RETURN_ERROR(kHFSNoMemory);
  if (!m_builder->AddFileSystemNode(root)) DestroyFileNode(root);
  int walk = kHFSOk;
  // A device without an HFS+ volume leaves the root alone in its tree.
  if (state == kHFSOk) walk = m_volume->QuickSearchFiles(m_builder, &reporter, nullptr);
  // The recovery that runs the search finishes the builder's search.
  return state != kHFSOk ? state : walk;
}

IQuickFileSystemSearchController* CreateHFSPlusQuickSearch() {
  return CHFSPlusQuickFileSystemSearchController::Create();
}

void RegisterHFSPlusFolderProperties() {
  RegisterHFSPlusEngineRow();
  RegisterFolderProperties(EFileSystemType::HFSPlus, CreateHFSPlusFolderProperties);
}

