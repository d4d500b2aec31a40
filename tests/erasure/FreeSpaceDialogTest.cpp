// The free-space progress dialog over its run: the bus messages it follows,
// its size texts, and a run that cannot start.
#include <gtest/gtest.h>

#include <QLabel>

#include "tests/support/BusSpy.h"
#include "erasure/ui/CEraseFreeSpaceProgressDlg.h"
#include "shell/CProgressWidget.h"
#include "platform/DriveLetters.h"
#include "erasure/runs/EraseResult.h"
#include "tests/erasure/EraseUiTestSupport.h"
#include "tests/support/TestUtil.h"
#include "shell/UiHelpers.h"

using eraseui::UiEnv;

namespace {

// The status line of a pass: what the pass has written of the free space,
// both in the same units; a pass that has written nothing yet says 0 KB.
// The read-back of the last pass says what it has read of what that pass
// wrote.
TEST(FreeSpaceProgressDialog, StatusLineSizes) {
  UiEnv env;
  struct Case {
    uint64_t written, free;
    bool verifying;
    const char* status;
    const char* caption;
  } cases[] = {
      {0, 99614720ull, false, "Wiping free space of partition Q: 0 KB/95.00 MB", "Wiped 0% in 2 of 3 passes"},
      {512ull, 3221225472ull, false, "Wiping free space of partition Q: 0.50 KB/3.00 GB", "Wiped 0% in 2 of 3 passes"},
      {1048577ull, 1048577ull, false, "Wiping free space of partition Q: 1.00 MB/1.00 MB",
       "Wiped 100% in 2 of 3 passes"},
      {2097152ull, 4194304ull, true, "Verifying free space of Q: 2.00 MB/4.00 MB", "Wiped 50% in 2 of 3 passes"},
  };
  CUIPublic::instance()->SetErasePasses(3);
  for (const Case& c : cases) {
    CEraseFreeSpaceProgressDlg dlg(env.Window());
    dlg.SetPartition('Q', -1, 0);
    dlg.Run().SetPasses(3);
    dlg.ShowProgress(1, c.written, c.free, c.verifying);
    EXPECT_EQ(dlg.StatusLabel()->text().toStdString(), c.status);
    EXPECT_TRUE(dlg.Progress()->LeftCaption()->text().startsWith(QString::fromUtf8(c.caption)))
        << dlg.Progress()->LeftCaption()->text().toStdString();
  }
  CUIPublic::instance()->SetErasePasses(1);
}

// A volume that does not resolve ends the run at once: "Open volume
// failed.", one done message with value 100, and the dialog closes.
TEST(FreeSpaceProgressDialog, VolumeThatIsNotThereEndsTheRun) {
  UiEnv env;
  testutil::TempDir dir("nodisks");
  setenv("VANTOREL_DISKS", dir.file("absent.img").c_str(), 1);
  platform::ForgetDriveLettersForTest();
  testutil::BusSpy spy({MSG_WIPE_FREESPACE_DONE});
  {
    CEraseFreeSpaceProgressDlg dlg(env.Window());
    EXPECT_EQ(dlg.size(), QSize(460, 240));
    dlg.SetPartition('Q', -1, 0);
    dlg.SetFileSystem(EFileSystemType::NTFS);
    CUIPublic::instance()->SetErasePasses(3);
    dlg.StartWipe();
    EXPECT_EQ(dlg.StatusLabel()->text(), QStringLiteral("Ready to erase, please wait..."));
    // Progress as the run reports it (here on the GUI thread, before the
    // run's end has been delivered): 40 MiB of 1.5 GiB in the third pass.
    dlg.Observer().Progress(2, 40ull << 20, 1536ull << 20, false);
    EXPECT_EQ(dlg.StatusLabel()->text(),
              QStringLiteral("Wiping free space of partition Q: %1/1.50 GB").arg(FormatSizeText(40ull << 20)));
    EXPECT_EQ(dlg.Progress()->LeftCaption()->text(),
              QStringLiteral("Wiped 2% in 3 of 3 passes (%1)").arg(GetAlgorithmName(3)));
    EXPECT_EQ(dlg.Progress()->GetProgressBar()->value(), 2);
    dlg.exec();
    EXPECT_TRUE(dlg.IsDone());
    EXPECT_EQ(dlg.GetResult(), ERASE_FREESPACE_OPEN_FAILED);
  }
  EXPECT_EQ(spy.Values(MSG_WIPE_FREESPACE_DONE), (std::vector<int32_t>{100}));
  unsetenv("VANTOREL_DISKS");
}

}  // namespace
