#include "erasure/ui/WipePageRuns.h"

#include <cstring>

#include "erasure/runs/EraseResult.h"
#include "erasure/ui/CEraseFreeSpaceProgressDlg.h"
#include "erasure/ui/CErasePtProgressDlg.h"
#include "erasure/ui/RunHistoryNote.h"

namespace {

WipeRunner& RunnerOf(int mode) {
  static WipeRunner partition;
  static WipeRunner freeSpace;
  return mode == ERASE_MODE_FREESPACE ? freeSpace : partition;
}

std::string LabelOf(const VolumeRecord& record) { return std::string(record.label, strnlen(record.label, sizeof record.label)); }

}  // namespace

int StartPartitionWipe(const VolumeWipeTarget& target, QWidget* parent, RunHistoryNote* history) {
  CErasePtProgressDlg dlg(parent);
  dlg.ExpectIdentity(target.expect);
  dlg.SetParams(target.sectorsPerChunk, target.driveLetter, target.diskNumber, target.startSector, target.sectorCount,
                target.bytesPerSector, target.endSector);
  dlg.SetVolumeLabel(LabelOf(target.record));
  dlg.SetExtentCount(target.extentCount);
  dlg.StartWipe();
  dlg.exec();
  if (history) {
    *history = SettleRunHistory(dlg.Run(), parent);
    history->reason = RunReasonText(dlg.Run(), ERASE_MODE_PARTITION, dlg.GetResult());
  }
  return dlg.GetResult();
}

int StartFreeSpaceWipe(const VolumeWipeTarget& target, QWidget* parent, RunHistoryNote* history) {
  CEraseFreeSpaceProgressDlg dlg(parent);
  dlg.SetPartition(target.driveLetter, target.diskNumber, target.startSector);
  dlg.SetFileSystem(target.fileSystem, target.extentCount != 1);
  dlg.SetVolumeLabel(LabelOf(target.record));
  dlg.ExpectIdentity(target.expect);
  dlg.StartWipe();
  dlg.exec();
  if (history) {
    *history = SettleRunHistory(dlg.Run(), parent);
    history->reason = RunReasonText(dlg.Run(), ERASE_MODE_FREESPACE, dlg.GetResult());
  }
  return dlg.GetResult();
}

void SetWipeRunner(int mode, WipeRunner runner) { RunnerOf(mode) = std::move(runner); }

int RunWipe(int mode, const VolumeWipeTarget& target, QWidget* parent, RunHistoryNote* history) {
  if (const WipeRunner& runner = RunnerOf(mode)) return runner(target, parent);
  return mode == ERASE_MODE_FREESPACE ? StartFreeSpaceWipe(target, parent, history)
                                      : StartPartitionWipe(target, parent, history);
}
