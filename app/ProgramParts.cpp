#include "app/ProgramParts.h"

#include "storage/CDiskListService.h"
#include "fat/scrub/CFATQuickSearch.h"
#include "erasure/ui/CHistoryLogDlg.h"
#include "cleanup/CInternetGrabagePage.h"
#include "shell/CMainWin.h"
#include "erasure/ui/CMethodDlg.h"
#include "ntfs/scrub/CNTFSQuickSearch.h"
#include "erasure/ui/CSelectFileFolderPage.h"
#include "shell/CUIPublic.h"
#include "erasure/ui/CWipePartitionPage.h"
#include "shell/DialogOpeners.h"
#include "shell/DiskListSeam.h"
#include "shell/PageFactories.h"
#include "analysers/VolumeAnalysers.h"

// The pages and the method and history dialogs come from the libraries above
// the shell; they are registered here (RegisterPageFactory,
// SetMethodDialogOpener, SetHistoryDialogOpener) before the window is built,
// the volume analysers before the first disk listing, and the engines' quick
// searches the free-space scrub runs (the NTFS MFT wiper, the FAT directory
// scrub).
void RegisterProgramParts() {
  RegisterVolumeAnalysers();
  RegisterNTFSQuickSearch();
  RegisterFATQuickSearch();
  // The main window asks whether a disk listing runs and hears when one ends.
  DiskListSeam::instance()->SetRunningProbe([] { return CDiskListService::IsPassRunning(); });
  CDiskListService::SetPassListener([] { DiskListSeam::instance()->NotifyListingEnded(); });
  RegisterPageFactory(0, [] { return CreateSelectFileFolderPage(); });
  RegisterPageFactory(1, [] { return CreateWipePartitionPage(0); });
  RegisterPageFactory(2, [] { return CreateWipePartitionPage(1); });
  RegisterPageFactory(3, [] { return CreateInternetGrabagePage(); });
  SetMethodDialogOpener([] { OpenMethodDialog(static_cast<QWidget*>(nullptr)); });
  SetHistoryDialogOpener([] { OpenHistoryDialog(static_cast<QWidget*>(nullptr)); });
  // The file page takes what was dropped on the main window.
  SetDroppedPathsProvider([](QStringList* files, QStringList* folders) {
    auto* window = qobject_cast<CMainWin*>(CUIPublic::instance()->GetMainWindow());
    if (!window) return;
    if (files) *files = window->GetDroppedFiles();
    if (folders) *folders = window->GetDroppedFolders();
  });
}
