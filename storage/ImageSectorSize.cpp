#include "storage/ImageSectorSize.h"

#include <cstdint>
#include <vector>

#include "storage/CPartitionTableAnalyze.h"
#include "storage/IStorageDevice.h"
#include "storage/PartitionRecord.h"
#include "storage/VolumeAnalyserRegistry.h"

namespace {

bool IsImageSectorSize(uint32_t size) {
  for (int s : kImageSectorSizes)
    if (size == static_cast<uint32_t>(s)) return true;
  return false;
}

// The sector size the boot sector at `start` of `view` names; 0 for none.
uint32_t NamedAt(IStorageDevice& view, uint64_t start) {
  const int ss = view.GetSectorSize();
  if (ss < 512 || start >= view.GetSectorCount()) return 0;
  std::vector<uint8_t> sector(static_cast<size_t>(ss));
  if (!view.ReadSectors(sector.data(), start, 1)) return 0;
  return BootSectorSectorSize(sector.data());
}

// What the tables read in sectors of `view` say for its sector size.
struct Evidence {
  bool gpt = false;     // a GPT lies where this size puts it
  size_t agreeing = 0;  // listed partitions that start with a volume of this size
};

Evidence Look(IStorageDevice& view) {
  Evidence e;
  PartitionRecordList list;
  uint32_t problems = 0;
  AnalyzePartitionTable(&view, list, &problems);
  // The backup's bit is set only when neither copy of the GPT was read.
  e.gpt = IsGptProtectiveMbr(&view) && !(problems & kPartitionTableBadGptBackup);
  const uint32_t size = static_cast<uint32_t>(view.GetSectorSize());
  for (const PartitionRecord* r : list) {
    const uint32_t named = NamedAt(view, r->startSector);
    if (named ? named == size : r->fileSystem != EFileSystemType::Unknown) ++e.agreeing;
  }
  DeletePartitionRecords(list);
  return e;
}

}  // namespace

int SectorSizeFromContent(const SectorSizeView& viewOf) {
  std::unique_ptr<IStorageDevice> first = viewOf ? viewOf(512) : nullptr;
  if (!first) return 512;
  // A volume from its first byte on: its boot sector decides.
  if (const uint32_t named = NamedAt(*first, 0)) return IsImageSectorSize(named) ? static_cast<int>(named) : 512;
  int best = 512;
  size_t most = 0;
  for (int size : kImageSectorSizes) {
    std::unique_ptr<IStorageDevice> view = size == 512 ? std::move(first) : viewOf(size);
    if (!view || view->GetSectorSize() != size) continue;
    const Evidence e = Look(*view);
    if (e.gpt) return size;
    if (e.agreeing > most) {
      best = size;
      most = e.agreeing;
    }
  }
  return best;
}
