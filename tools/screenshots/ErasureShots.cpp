// The erase dialogs and the file-selection page, for `make screenshots`.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "libs/tlmqt/CBPQtLabel.h"
#include "erasure/ui/CEraseFreeSpaceProgressDlg.h"
#include "erasure/ui/CEraseProgressDlg.h"
#include "erasure/ui/CErasePtProgressDlg.h"
#include "erasure/ui/CEraseRstDlg.h"
#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/ui/CHistoryLogDlg.h"
#include "shell/CMSGDlg.h"
#include "erasure/ui/CMethodDlg.h"
#include "erasure/ui/CSelectFileFolderPage.h"
#include "shell/CUIPublic.h"
#include "erasure/ui/CWipePartitionPage.h"
#include "erasure/runs/EraseResult.h"
#include "include/MsgDefine.h"
#include "erasure/ui/RunHistoryNote.h"

namespace {

bool RunTool(const QString& program, const QStringList& args, const QString& input = QString()) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(5000)) return false;
  if (!input.isEmpty()) p.write(input.toUtf8());
  p.closeWriteChannel();
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

// A 24 MiB disk image with a FAT and an ext2 partition; false when the
// tools are missing.
bool MakeDiskImage(const QString& dir, QString* image) {
  *image = dir + QStringLiteral("/disk.img");
  const QString fat = dir + QStringLiteral("/p1.img"), ext = dir + QStringLiteral("/p2.img");
  return RunTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("24M"), *image}) &&
         RunTool(QStringLiteral("sfdisk"), {QStringLiteral("-q"), *image},
                 QStringLiteral("label: dos\nstart=2048, size=16384, type=c\nstart=18432, size=30720, type=83\n")) &&
         RunTool(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("16"), QStringLiteral("-s"),
                                              QStringLiteral("1"), QStringLiteral("-n"), QStringLiteral("USB BACKUP"),
                                              QStringLiteral("-C"), fat, QStringLiteral("8192")}) &&
         RunTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("15M"), ext}) &&
         RunTool(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"),
                                            QStringLiteral("ext2"), QStringLiteral("-L"), QStringLiteral("Projects"), ext}) &&
         RunTool(QStringLiteral("dd"), {QStringLiteral("if=") + fat, QStringLiteral("of=") + *image,
                                        QStringLiteral("bs=512"), QStringLiteral("seek=2048"),
                                        QStringLiteral("conv=notrunc"), QStringLiteral("status=none")}) &&
         RunTool(QStringLiteral("dd"), {QStringLiteral("if=") + ext, QStringLiteral("of=") + *image,
                                        QStringLiteral("bs=512"), QStringLiteral("seek=18432"),
                                        QStringLiteral("conv=notrunc"), QStringLiteral("status=none")});
}

void EraseScreens(void (*save)(QWidget*, const QString&)) {
  QTemporaryDir scratchDir;
  const QString scratch = scratchDir.path();
  struct Result {
    const char* name;
    int mode, code;
  } results[] = {
      {"erase_result_completed", ERASE_MODE_FILES, ERASE_COMPLETED},
      {"erase_result_cancelled", ERASE_MODE_FILES, ERASE_FILES_CANCELLED},
      {"erase_result_items_failed", ERASE_MODE_FILES, ERASE_FILES_ITEMS_FAILED},
      {"erase_result_partition_in_use", ERASE_MODE_PARTITION, ERASE_PARTITION_ACCESS_DENIED},
      {"erase_result_disk_changed", ERASE_MODE_PARTITION, ERASE_PARTITION_DISK_CHANGED},
      {"erase_result_format_refused_in_use", ERASE_MODE_PARTITION, ERASE_PARTITION_FORMAT_REFUSED_IN_USE},
  };
  for (const Result& r : results) {
    CEraseRstDlg dlg(460, 250, r.mode, r.code);
    // What held the partition when it was to be formatted.
    if (r.code == ERASE_PARTITION_FORMAT_REFUSED_IN_USE && r.mode == ERASE_MODE_PARTITION)
      dlg.SetReason(QStringLiteral("/dev/sdb1 is mounted at /media/ana/BACKUP-2024-external-drive in the mount "
                                   "namespace of process 1812 (gvfsd)"));
    dlg.InitUI();
    // The file page shows the failed items in place of the code's text.
    if (r.code == ERASE_FILES_ITEMS_FAILED && r.mode == ERASE_MODE_FILES) {
      dlg.SetTitleText(QString::fromLatin1(FailedItemsTitle(7)));
      dlg.SetBodyText(QString::fromStdString(FailedItemsText(
          7, 9, {{"locked.pdf", "Permission denied"}, {"photos", "it holds a mount point (/home/ana/photos/card)"}})));
    }
    save(&dlg, QString::fromLatin1(r.name));
  }

  // The progress dialogs with the longest lines their runs write, and the
  // question before a run is stopped.
  {
    CEraseProgressDlg files;
    files.Run().SetPasses(35);
    files.PrepareBody();
    files.ShowItem(17, 40,
                   QStringLiteral("framework agreement with all of its appendices and the signed and scanned annexes "
                                  "(final version).pdf"),
                   0.4);
    save(&files, QStringLiteral("erase_progress_files"));
    QTimer::singleShot(100, [save] {
      if (auto* box = qobject_cast<CMSGDlg*>(QApplication::activeModalWidget())) {
        save(box, QStringLiteral("erase_progress_stop_question"));
        box->CancelClicked();
      }
    });
    files.show();
    files.OnCancelWipe();
    files.hide();
  }
  {
    const uint64_t sectors = (1024ull << 30) / 512;
    CErasePtProgressDlg partition;
    partition.SetParams(0, 'E', 0, 2048, sectors, 512, 2048 + sectors);
    partition.Run().SetPasses(3);
    partition.PrepareBody();
    partition.ShowProgress(sectors, 2, true);
    save(&partition, QStringLiteral("erase_progress_partition"));
  }
  {
    CEraseFreeSpaceProgressDlg freeSpace;
    freeSpace.SetPartition('E', 0, 2048);
    freeSpace.Run().SetPasses(35);
    freeSpace.PrepareBody();
    freeSpace.ShowProgress(34, 61ull << 30, 95ull << 30, false);
    save(&freeSpace, QStringLiteral("erase_progress_free_space"));
  }

  {
    CUIPublic::instance()->SetErasePasses(7);
    CMethodDlg dlg;
    dlg.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dlg.InitUI();
    save(&dlg, QStringLiteral("erase_method"));
    CUIPublic::instance()->SetErasePasses(1);
  }

  {
    const std::string db = (scratch + QStringLiteral("/DataBase.db")).toStdString();
    QFile::remove(QString::fromStdString(db));
    CHistoryDataBase history(db);
    history.InsertBatch({{"/home/ana/Documents/report-2023.docx", 0, 0, 0},
                         {"/home/ana/Documents/taxes", 0, 1, 0},
                         {"/home/ana/Documents/locked.pdf", 0, 0, 5},
                         {"/home/ana/Documents/Projects/2024/Customer contracts/signed and scanned/"
                          "framework agreement with appendices (final version).pdf",
                          0, 0, 0}},
                        3, "2024-03-02 18-30-05");
    history.InsertBatch({{"/home/ana/Pictures/holiday.jpg", 0, 0, 0}}, 35, "2024-03-01 09-00-00");
    // A partition wiped but not formatted, and a system file refused: what
    // became of each, and why.
    history.InsertBatch({{"wipe partition E (/dev/sdb1, BACKUP)", 0, 0, ERASE_ROW_WIPED_NOT_FORMATTED,
                          "all passes completed, the partition holds no file system; the format was refused: the "
                          "volume is in use: /dev/sdb1 is held open exclusively by another program"},
                         {"/etc/hosts", 0, 0, ERASE_ITEM_ACCESS_DENIED, "it lies in a folder of the system (/etc)"}},
                        1, "2024-03-03 08-15-00");
    CHistoryLogDlg dlg;
    dlg.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dlg.SetDataBasePath(db);
    dlg.InitUI();
    QElapsedTimer waited;
    waited.start();
    while (!dlg.IsLoaded() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    save(&dlg, QStringLiteral("erase_history"));
    CHistoryLogDlg empty;
    empty.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    empty.SetDataBasePath((scratch + QStringLiteral("/none.db")).toStdString());
    empty.InitUI();
    waited.restart();
    while (!empty.IsLoaded() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    save(&empty, QStringLiteral("erase_history_empty"));
    // A history that cannot be read: a notice in place of the list.
    const std::string damagedPath = (scratch + QStringLiteral("/damaged.db")).toStdString();
    QFile damagedFile(QString::fromStdString(damagedPath));
    if (damagedFile.open(QIODevice::WriteOnly)) damagedFile.write(QByteArray(8192, '\x5a'));
    damagedFile.close();
    CHistoryLogDlg damaged;
    damaged.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    damaged.SetDataBasePath(damagedPath);
    damaged.InitUI();
    waited.restart();
    while (!damaged.IsLoaded() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    save(&damaged, QStringLiteral("erase_history_damaged"));
  }

  // A run whose damaged history could not take it: the question before a
  // new history, and the results of either answer.
  {
    RunHistory history;
    history.path = "/home/ana/.local/share/vantorel/DataBase.db";
    history.status.state = HistoryState::kDamaged;
    history.status.detail = "database disk image is malformed";
    save(NewHistoryQuestion(history, nullptr).get(), QStringLiteral("erase_history_new_question"));
    CEraseRstDlg notRecorded(460, 250, ERASE_MODE_FILES, ERASE_COMPLETED);
    notRecorded.SetHistoryNote(BreakablePathText(RunHistoryText(history)), false);
    notRecorded.InitUI();
    save(&notRecorded, QStringLiteral("erase_result_not_recorded"));
    history.status = HistoryStatus();
    history.keptAs = "/home/ana/.local/share/vantorel/DataBase-damaged-2024-03-02-18-30-05.db";
    CEraseRstDlg renewed(460, 250, ERASE_MODE_FILES, ERASE_COMPLETED);
    renewed.SetHistoryNote(BreakablePathText(RunHistoryText(history)), true);
    renewed.InitUI();
    save(&renewed, QStringLiteral("erase_result_new_history"));
  }
}
